// Mob tests: spawning, the start-up mob landing on the terrain, the wander draws, gravity, collision with
// opaque cells on a random world (never inside one, hops onto steps, stays on loaded chunks), two runs
// alike, and the fixed-seed generator. Single-threaded; each test restarts the mob generator.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include <glm/geometric.hpp>

#include "world/block_registry.h"
#include "world/entities/mobs.h"
#include "world/entities/sample_random.h"
#include "world/world.h"

namespace {

using world::CAI;
using world::CPosition;
using world::CVelocity;
using world::Entity;
using world::Registry;

constexpr float DT = 0.05f;

constexpr uint16_t STONE = 1;

class MobTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        testing::internal::CaptureStdout(); // the registry reports its load
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
        testing::internal::GetCapturedStdout();
    }
    world::SampleRandom draws; // the mobs' generator, at its fixed seed in every test

    // Chunks -1..1 on both axes with stone up to y = 60 (the surface at y = 61), unless `fill` is off.
    static void loadFlatArea(world::World& w, bool fill = true) {
        for (int32_t cx = -1; cx <= 1; ++cx)
            for (int32_t cz = -1; cz <= 1; ++cz) {
                std::shared_ptr<world::Chunk> chunk = w.getOrCreateChunk(cx, cz);
                if (fill) chunk->fillLayers(0, 60, world::Block{STONE, 0, 0});
            }
    }

    world::World empty; // no chunk loaded: only the ground below y = 0 blocks
};

TEST_F(MobTest, SpawnGivesPositionVelocityHealthAndAi) {
    Registry registry;
    const Entity mob = world::spawnMob(registry, 0, glm::vec3(4.0f, 62.0f, 4.0f));
    const CPosition& p = registry.get<CPosition>(mob);
    EXPECT_EQ(p.x, 4.0f);
    EXPECT_EQ(p.y, 62.0f);
    EXPECT_EQ(p.z, 4.0f);
    const CVelocity& v = registry.get<CVelocity>(mob);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(registry.get<world::CMobType>(mob).type, 0);
    const CAI& ai = registry.get<CAI>(mob);
    EXPECT_EQ(ai.state, 0);
    EXPECT_EQ(ai.timer, 0.0f);
    EXPECT_EQ(ai.direction, glm::vec3(0.0f));

    const Entity other = world::spawnMob(registry, 3, glm::vec3(-1.0f, 2.0f, 3.5f));
    EXPECT_NE(mob, other);
    EXPECT_EQ(registry.get<CPosition>(other).z, 3.5f);
    EXPECT_EQ(registry.get<CPosition>(mob).z, 4.0f);
}

TEST_F(MobTest, HealthDependsOnTheKindCode) {
    struct Row {
        int32_t type;
        float health;
    };
    const Row rows[] = {{0, 10.0f}, {1, 10.0f},         {2, 20.0f},  {3, 20.0f},
                        {4, 10.0f}, {INT32_MAX, 10.0f}, {-1, 10.0f}, {INT32_MIN, 10.0f}};
    Registry registry;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const Entity mob = world::spawnMob(registry, row.type, glm::vec3(0.0f));
        EXPECT_EQ(registry.get<world::CMobType>(mob).type, row.type);
        EXPECT_EQ(registry.get<world::CHealth>(mob).current, row.health);
        EXPECT_EQ(registry.get<world::CHealth>(mob).max, row.health);
    }
}

TEST_F(MobTest, StartUpMobLandsOnTheStartAreaAndWalksOnIt) {
    world::World w;
    w.generateStartArea(); // flat: the grass top layer is y = 60
    Registry registry;
    const Entity mob = world::spawnMob(registry, 0, glm::vec3(4.0f, 62.0f, 4.0f));
    const CPosition& p = registry.get<CPosition>(mob);
    const CVelocity& v = registry.get<CVelocity>(mob);

    world::updateMobs(registry, w, draws, DT);
    // Walks at once: the zero timer draws in the first step.
    EXPECT_NEAR(std::hypot(v.x, v.z), 2.0f, 1e-5f);
    for (int step = 2; step <= 200; ++step) {
        world::updateMobs(registry, w, draws, DT);
        ASSERT_GE(p.y, 61.0f) << "never sinks into the grass, step " << step;
    }
    // Standing on the surface: the feet exactly on the grass, at rest vertically, still walking.
    EXPECT_EQ(p.y, 61.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_NEAR(std::hypot(v.x, v.z), 2.0f, 1e-5f);
    EXPECT_GT(std::hypot(p.x - 4.0f, p.z - 4.0f), 1.0f) << "it has walked away from the spawn";
}

TEST_F(MobTest, NeverInsideAnOpaqueCellOnARandomWorld) {
    // Rough terrain: random column heights, floating blocks, overhangs and pits, over 3 x 3 chunks.
    world::World w;
    loadFlatArea(w, false);
    std::mt19937 random(20240517u);
    for (int32_t x = -16; x < 32; ++x)
        for (int32_t z = -16; z < 32; ++z) {
            const int32_t top = 56 + int32_t(random() % 6);
            for (int32_t y = 0; y <= top; ++y) w.setBlockRaw(x, y, z, world::Block{STONE, 0, 0});
            if (random() % 7 == 0)
                w.setBlockRaw(x, top + 2 + int32_t(random() % 2), z, world::Block{STONE, 0, 0});
            if (random() % 11 == 0) w.setBlockRaw(x, top, z, world::Block{}); // a pit
        }
    Registry registry;
    for (int i = 0; i < 12; ++i)
        world::spawnMob(registry, 0,
                        glm::vec3(float(int32_t(random() % 40) - 12) + 0.5f, 70.0f,
                                  float(int32_t(random() % 40) - 12) + 0.5f));
    float highest = 0.0f, lowest = 1000.0f;
    for (int step = 1; step <= 2000; ++step) {
        world::updateMobs(registry, w, draws, DT);
        registry.view<CPosition>().each([&](CPosition& p) {
            const glm::vec3 feet(p.x, p.y, p.z);
            ASSERT_FALSE(world::boxOverlapsBlocking(w, feet, world::MOB_BOX))
                << "step " << step << " at " << p.x << " " << p.y << " " << p.z;
            // The loaded chunks span x and z from -16 to 32: nothing walks off them (a box touching a
            // border may reach over it by the collision's contact tolerance).
            const float slack = world::BOX_CONTACT_EPSILON;
            ASSERT_GE(p.x, -16.0f + 0.3f - slack);
            ASSERT_LE(p.x, 32.0f - 0.3f + slack);
            ASSERT_GE(p.z, -16.0f + 0.3f - slack);
            ASSERT_LE(p.z, 32.0f - 0.3f + slack);
            if (step > 200) {
                highest = std::max(highest, p.y);
                lowest = std::min(lowest, p.y);
            }
        });
    }
    // They stand on the terrain (surfaces between y 57 and 64), not on the ground below the world.
    EXPECT_GE(lowest, 56.0f);
    EXPECT_LE(highest, 66.0f);
}

TEST_F(MobTest, HopsOntoAStepAndStopsAtAWall) {
    struct Row {
        const char* name;
        int32_t height; // blocks of stone on the surface from x = 8 on
        float endX;     // where the mob's x ends up after 15 s of walking along +x (-1: past x 12)
        float endY;
    };
    const Row rows[] = {
        {"one-block step", 1, -1.0f, 62.0f}, // climbed: x runs on to the chunk border
        {"two-block wall", 2, 8.0f - 0.3f, 61.0f},
        {"the edge of the loaded chunks", 0, 32.0f - 0.3f, 61.0f}, // no hop against it either
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        world::World w;
        loadFlatArea(w);
        for (int32_t x = 8; x < 32; ++x)
            for (int32_t z = -16; z < 32; ++z)
                for (int32_t y = 61; y < 61 + row.height; ++y)
                    w.setBlockRaw(x, y, z, world::Block{STONE, 0, 0});
        Registry registry;
        const Entity mob = world::spawnMob(registry, 0, glm::vec3(4.5f, 61.0f, 4.5f));
        CAI& ai = registry.get<CAI>(mob);
        ai.timer = 100.0f; // no new draw: walk along +x all the time
        ai.direction = glm::vec3(1.0f, 0.0f, 0.0f);
        for (int step = 0; step < 300; ++step) world::updateMobs(registry, w, draws, DT);
        const CPosition& p = registry.get<CPosition>(mob);
        if (row.endX < 0.0f)
            EXPECT_GT(p.x, 12.0f);
        else
            EXPECT_FLOAT_EQ(p.x, row.endX);
        EXPECT_EQ(p.y, row.endY);
        EXPECT_FLOAT_EQ(p.z, 4.5f);
    }
}

TEST_F(MobTest, TimerDrawsAtZeroAndBelowOnly) {
    struct Row {
        const char* name;
        float timer;
        bool draws;
    };
    const Row rows[] = {
        {"zero before the step", 0.0f, true},
        {"drops to exactly zero", DT, true},
        {"negative", -3.0f, true},
        {"stays above zero", 0.1f, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        draws.reset();
        Registry registry;
        const Entity mob = world::spawnMob(registry, 0, glm::vec3(0.0f, 10.0f, 0.0f));
        CAI& ai = registry.get<CAI>(mob);
        ai.timer = row.timer;
        ai.direction = glm::vec3(1.0f, 0.0f, 0.0f);
        registry.get<CVelocity>(mob).y = 7.0f;
        world::updateMobAI(registry, draws, DT);

        const CVelocity& v = registry.get<CVelocity>(mob);
        EXPECT_EQ(v.y, 7.0f); // the AI never touches the vertical velocity
        EXPECT_EQ(ai.state, 0);
        if (row.draws) {
            // The first two values of the sequence: 16838 for the angle, 5758 for the wait.
            const float angle = 16838.0f / 32767.0f * 6.2831855f;
            EXPECT_EQ(ai.direction, glm::vec3(std::cos(angle), 0.0f, std::sin(angle)));
            EXPECT_EQ(ai.timer, 5758.0f / 32767.0f * 3.0f + 2.0f);
            EXPECT_EQ(ai.direction.y, 0.0f);
            EXPECT_NEAR(std::hypot(v.x, v.z), 2.0f, 1e-5f);
            EXPECT_EQ(draws.next(), 10113); // exactly two values were drawn
        } else {
            EXPECT_EQ(ai.timer, 0.1f - DT);
            EXPECT_EQ(ai.direction, glm::vec3(1.0f, 0.0f, 0.0f));
            EXPECT_EQ(v.x, 2.0f);
            EXPECT_EQ(v.z, 0.0f);
            EXPECT_EQ(draws.next(), 16838); // nothing drawn
        }
    }
}

TEST_F(MobTest, WaitsStayWithinTwoToFiveSeconds) {
    Registry registry;
    for (int i = 0; i < 50; ++i) world::spawnMob(registry, 0, glm::vec3(0.0f));
    for (int step = 0; step < 400; ++step) {
        world::updateMobAI(registry, draws, DT);
        registry.view<CAI>().each([](CAI& ai) {
            ASSERT_GT(ai.timer, 0.0f);
            ASSERT_LE(ai.timer, 5.0f);
            ASSERT_EQ(ai.direction.y, 0.0f);
            ASSERT_NEAR(glm::length(ai.direction), 1.0f, 1e-5f);
        });
    }
}

TEST_F(MobTest, GravityReachesEveryVelocityAndOnlyPlacedMobsWalk) {
    Registry registry;
    const Entity floating = registry.create(); // velocity only: no position, no AI
    registry.emplace<CVelocity>(floating, 0.5f, -39.5f, 0.0f);
    const Entity noAi = registry.create(); // position and velocity, no AI
    registry.emplace<CPosition>(noAi, 1.0f, 100.0f, 1.0f);
    registry.emplace<CVelocity>(noAi, 0.0f, 0.0f, 0.0f);
    registry.emplace<CAI>(floating); // AI without position: the wander view skips it

    world::World air; // loaded chunks of air around the mob, so it is not frozen
    loadFlatArea(air, false);
    world::updateMobs(registry, air, draws, DT);
    EXPECT_EQ(registry.get<CVelocity>(floating).y, -40.0f); // -40.3 capped
    EXPECT_EQ(registry.get<CVelocity>(floating).x, 0.5f);   // never walked
    EXPECT_EQ(registry.get<CAI>(floating).timer, 0.0f);
    for (int step = 0; step < 100; ++step) world::updateMobs(registry, air, draws, DT);
    const CVelocity& v = registry.get<CVelocity>(noAi);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(registry.get<CPosition>(noAi).x, 1.0f);
    EXPECT_LT(registry.get<CPosition>(noAi).y, 100.0f);
    EXPECT_EQ(draws.next(), 16838); // no mob drew anything
}

// A mob whose ground is not loaded is not simulated: it neither draws, falls nor walks, whatever its
// velocity, until every chunk under its box is loaded; then it goes on from where it was.
TEST_F(MobTest, MobOverGroundNotLoadedIsFrozenUntilItIsLoaded) {
    world::World w;
    loadFlatArea(w); // chunks -1..1; x = 48 lies in chunk 3, not loaded
    struct Row {
        const char* name;
        glm::vec3 feet;
        bool frozen;
    };
    const Row rows[] = {{"on loaded ground", {8.5f, 61.0f, 8.5f}, false},
                        {"over a chunk not loaded", {48.5f, 61.0f, 8.5f}, true},
                        {"box reaching over the border", {31.9f, 61.0f, 8.5f}, true},
                        {"box just inside the border", {31.6f, 61.0f, 8.5f}, false},
                        {"high above a chunk not loaded", {8.5f, 300.0f, -20.5f}, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(world::mobFrozen(w, row.feet), row.frozen);
    }

    Registry registry;
    const Entity mob = world::spawnMob(registry, 0, {48.5f, 90.0f, 8.5f});
    registry.get<CVelocity>(mob) = {1.0f, -12.0f, 0.5f};
    for (int step = 0; step < 200; ++step) world::updateMobs(registry, w, draws, DT);
    const CPosition& p = registry.get<CPosition>(mob);
    EXPECT_EQ(glm::vec3(p.x, p.y, p.z), glm::vec3(48.5f, 90.0f, 8.5f));
    EXPECT_EQ(registry.get<CVelocity>(mob).y, -12.0f);
    EXPECT_EQ(registry.get<CAI>(mob).timer, 0.0f) << "no wander drawn";
    EXPECT_EQ(draws.next(), 16838) << "no draw taken from the generator";

    for (int32_t cz = -1; cz <= 1; ++cz)
        w.getOrCreateChunk(3, cz)->fillLayers(0, 60, world::Block{STONE, 0, 0});
    draws.reset();
    for (int step = 0; step < 100; ++step) world::updateMobs(registry, w, draws, DT);
    EXPECT_EQ(registry.get<CPosition>(mob).y, 61.0f) << "lands once its ground is there";
}

TEST_F(MobTest, FallSpeedCapAndFloorBoundaries) {
    struct CapRow {
        float before;
        float after;
    };
    // dt = 0 isolates the cap: gravity adds nothing, the comparison alone decides.
    const CapRow caps[] = {
        {-40.0f, -40.0f}, {-40.000004f, -40.0f}, {-39.999996f, -39.999996f}, {-1000.0f, -40.0f}};
    for (const CapRow& row : caps) {
        SCOPED_TRACE(row.before);
        Registry registry;
        const Entity e = registry.create();
        registry.emplace<CVelocity>(e, 0.0f, row.before, 0.0f);
        world::updateMobs(registry, empty, draws, 0.0f);
        EXPECT_EQ(registry.get<CVelocity>(e).y, row.after);
    }

    // Landing leaves the feet exactly on the surface, from any height the step crosses it from; a
    // step that ends above it keeps falling.
    world::World w;
    loadFlatArea(w);
    struct LandRow {
        float y0;
        float v0;
        bool lands;
    };
    const LandRow lands[] = {{61.3f, -10.0f, true},  {61.0f, 0.0f, true},   {61.6f, -10.0f, false},
                             {75.0f, -40.0f, false}, {62.5f, -40.0f, true}, {61.0f + 1e-4f, -0.1f, true}};
    for (const LandRow& row : lands) {
        SCOPED_TRACE(row.y0);
        Registry registry;
        const Entity e = registry.create();
        registry.emplace<CPosition>(e, 0.5f, row.y0, 0.5f);
        registry.emplace<CVelocity>(e, 0.0f, row.v0, 0.0f);
        world::updateMobs(registry, w, draws, DT);
        const float vy = std::max(row.v0 - DT * 16.0f, -40.0f);
        if (row.lands) {
            EXPECT_EQ(registry.get<CPosition>(e).y, 61.0f);
            EXPECT_EQ(registry.get<CVelocity>(e).y, 0.0f);
        } else {
            EXPECT_EQ(registry.get<CPosition>(e).y, row.y0 + DT * vy);
            EXPECT_EQ(registry.get<CVelocity>(e).y, vy);
        }
    }
}

TEST_F(MobTest, TwoRunsDrawTheSameWanders) {
    world::World w;
    w.generateStartArea();
    auto run = [&w, this] {
        draws.reset();
        Registry registry;
        const Entity mob = world::spawnMob(registry, 0, glm::vec3(4.0f, 62.0f, 4.0f));
        world::spawnMob(registry, 2, glm::vec3(0.0f, 5.0f, 0.0f));
        std::vector<float> trace;
        for (int step = 0; step < 600; ++step) {
            world::updateMobs(registry, w, draws, DT);
            const CAI& ai = registry.get<CAI>(mob);
            trace.push_back(ai.direction.x);
            trace.push_back(ai.direction.z);
            trace.push_back(ai.timer);
            const CPosition& p = registry.get<CPosition>(mob);
            trace.push_back(p.x);
            trace.push_back(p.y);
            trace.push_back(p.z);
        }
        return trace;
    };
    const std::vector<float> first = run();
    EXPECT_EQ(first, run());
}

TEST(SampleRandomTest, FollowsTheSampleRecurrenceFromSeedOne) {
    world::SampleRandom random;
    // The first values of the C standard's sample generator with seed 1.
    const int32_t firstValues[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    for (int32_t expected : firstValues) EXPECT_EQ(random.next(), expected);

    // Further on, against the recurrence written in 64-bit arithmetic reduced modulo 2^32.
    uint64_t state = 1;
    random.reset();
    for (int i = 0; i < 100000; ++i) {
        state = (state * 1103515245ull + 12345ull) % 4294967296ull;
        const int32_t value = random.next();
        ASSERT_EQ(value, int32_t((state / 65536) % 32768)) << i;
        ASSERT_GE(value, 0);
        ASSERT_LE(value, world::SampleRandom::MAX_VALUE);
    }
    world::SampleRandom seeded(12345);
    world::SampleRandom again(12345);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(seeded.next(), again.next());
}

} // namespace
