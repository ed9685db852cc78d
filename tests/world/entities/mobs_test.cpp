// Mob tests: spawning, the start-up mob's fall, the wander draws, gravity and the floor rule,
// and the fixed-seed generator. Single-threaded; each test restarts the mob generator.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include <glm/geometric.hpp>

#include "world/entities/mobs.h"
#include "world/entities/sample_random.h"

namespace {

using world::CAI;
using world::CPosition;
using world::CVelocity;
using world::Entity;
using world::Registry;

constexpr float DT = 0.05f;

class MobTest : public ::testing::Test {
  protected:
    void SetUp() override { world::resetMobRandom(); }
};

TEST_F(MobTest, SpawnGivesTheDesignedComponents) {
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

TEST_F(MobTest, StartUpMobFallsToTheFloorAndStaysThere) {
    Registry registry;
    const Entity mob = world::spawnMob(registry, 0, glm::vec3(4.0f, 62.0f, 4.0f));
    const CPosition& p = registry.get<CPosition>(mob);
    const CVelocity& v = registry.get<CVelocity>(mob);

    world::updateMobs(registry, DT);
    // Walks at once: the zero timer draws in the first step.
    EXPECT_NEAR(std::hypot(v.x, v.z), 2.0f, 1e-5f);
    for (int step = 2; step <= 50; ++step) world::updateMobs(registry, DT);
    EXPECT_NEAR(v.y, -39.99998f, 2e-5f);
    EXPECT_GT(v.y, -40.0f); // float rounding leaves it just short of the cap
    EXPECT_NEAR(p.y, 11.0f, 0.01f);
    world::updateMobs(registry, DT); // step 51
    EXPECT_EQ(v.y, -40.0f);
    EXPECT_NEAR(p.y, 9.0f, 0.01f);
    for (int step = 52; step <= 55; ++step) world::updateMobs(registry, DT);
    EXPECT_GT(p.y, 0.0f);
    EXPECT_EQ(v.y, -40.0f);
    world::updateMobs(registry, DT); // step 56: floor contact
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    for (int step = 57; step <= 400; ++step) {
        world::updateMobs(registry, DT);
        ASSERT_EQ(p.y, 0.0f) << step;
        ASSERT_EQ(v.y, 0.0f) << step;
        ASSERT_NEAR(std::hypot(v.x, v.z), 2.0f, 1e-5f) << step;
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
        world::resetMobRandom();
        Registry registry;
        const Entity mob = world::spawnMob(registry, 0, glm::vec3(0.0f, 10.0f, 0.0f));
        CAI& ai = registry.get<CAI>(mob);
        ai.timer = row.timer;
        ai.direction = glm::vec3(1.0f, 0.0f, 0.0f);
        registry.get<CVelocity>(mob).y = 7.0f;
        world::updateMobAI(registry, DT);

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
            EXPECT_EQ(world::mobRandom().next(), 10113); // exactly two values were drawn
        } else {
            EXPECT_EQ(ai.timer, 0.1f - DT);
            EXPECT_EQ(ai.direction, glm::vec3(1.0f, 0.0f, 0.0f));
            EXPECT_EQ(v.x, 2.0f);
            EXPECT_EQ(v.z, 0.0f);
            EXPECT_EQ(world::mobRandom().next(), 16838); // nothing drawn
        }
    }
}

TEST_F(MobTest, WaitsStayWithinTwoToFiveSeconds) {
    Registry registry;
    for (int i = 0; i < 50; ++i) world::spawnMob(registry, 0, glm::vec3(0.0f));
    for (int step = 0; step < 400; ++step) {
        world::updateMobAI(registry, DT);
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

    world::updateMobs(registry, DT);
    EXPECT_EQ(registry.get<CVelocity>(floating).y, -40.0f); // -40.3 capped
    EXPECT_EQ(registry.get<CVelocity>(floating).x, 0.5f);   // never walked
    EXPECT_EQ(registry.get<CAI>(floating).timer, 0.0f);
    for (int step = 0; step < 100; ++step) world::updateMobs(registry, DT);
    const CVelocity& v = registry.get<CVelocity>(noAi);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.z, 0.0f);
    EXPECT_EQ(registry.get<CPosition>(noAi).x, 1.0f);
    EXPECT_LT(registry.get<CPosition>(noAi).y, 100.0f);
    EXPECT_EQ(world::mobRandom().next(), 16838); // no mob drew anything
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
        world::updateMobs(registry, 0.0f);
        EXPECT_EQ(registry.get<CVelocity>(e).y, row.after);
    }

    // A step that lands exactly on y = 0 is no floor contact; one just below is.
    for (bool below : {false, true}) {
        SCOPED_TRACE(below ? "just below" : "exactly zero");
        Registry registry;
        const Entity e = registry.create();
        const float v0 = -10.0f;
        const float vy = v0 - DT * 16.0f;
        float y0 = -(DT * vy);
        if (below) y0 = std::nextafter(y0, 0.0f);
        registry.emplace<CPosition>(e, 0.0f, y0, 0.0f);
        registry.emplace<CVelocity>(e, 0.0f, v0, 0.0f);
        world::updateMobs(registry, DT);
        EXPECT_EQ(registry.get<CPosition>(e).y, 0.0f);
        EXPECT_EQ(registry.get<CVelocity>(e).y, below ? 0.0f : vy);
    }
}

TEST_F(MobTest, TwoRunsDrawTheSameWanders) {
    auto run = [] {
        world::resetMobRandom();
        Registry registry;
        const Entity mob = world::spawnMob(registry, 0, glm::vec3(4.0f, 62.0f, 4.0f));
        world::spawnMob(registry, 2, glm::vec3(0.0f, 5.0f, 0.0f));
        std::vector<float> trace;
        for (int step = 0; step < 600; ++step) {
            world::updateMobs(registry, DT);
            const CAI& ai = registry.get<CAI>(mob);
            trace.push_back(ai.direction.x);
            trace.push_back(ai.direction.z);
            trace.push_back(ai.timer);
        }
        const CPosition& p = registry.get<CPosition>(mob);
        trace.push_back(p.x);
        trace.push_back(p.z);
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
