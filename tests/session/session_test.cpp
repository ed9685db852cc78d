// Host and join sessions over a real relay on loopback, all in this process: admission, chunk serving
// (the host streaming around every player, joiners streaming from the host), the host's checks of
// joiners' edits, announcements (the tick's changes too) reaching every joiner in order, mob poses,
// leaving and refusals. Each round polls the relay and steps every session and streamer on this thread;
// the streamers' loaders and the host's packer run on their own.
#include "session/session.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "core/net/game_server.h"
#include "core/net/net_test_support.h"
#include "core/stream/chunk_streamer.h"
#include "session/join_streaming.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"
#include "world/entities/mobs.h"

namespace session {
namespace {

using core::GameServer;

constexpr uint16_t STONE = 1;
constexpr uint16_t DIRT = 3;

constexpr int VIEW = stream::MIN_VIEW_DISTANCE;                 // the host's and the joiners' view distance
constexpr size_t VIEW_CHUNKS = (2 * VIEW + 3) * (2 * VIEW + 3); // what a joiner asks for: the view and a ring

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

world::ChunkKey chunkAt(const Pose& pose) {
    return {world::chunkCoord(int32_t(std::floor(pose.position[0]))),
            world::chunkCoord(int32_t(std::floor(pose.position[2])))};
}

struct Joiner {
    RelayLink link;
    world::World world;
    std::unique_ptr<JoinSession> session;
    std::unique_ptr<stream::ChunkStreamer> streamer; // after the session: it asks through it
    Pose pose{{8.5f, 62.62f, 8.5f}, 0, 0, "j"};
    ~Joiner() { streamer.reset(); }
};

class SessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Both tables, as the game loads them: the fluids and relays the tick moves are table blocks.
        world::BlockRegistry::instance().reset();
        world::loadBuiltinBlockTables(world::BlockRegistry::instance());
    }

    void startHost(HostConfig config = {}, core::ServerLimits limits = {}) {
        limits.admission = !config.secret.empty();
        server = std::make_unique<GameServer>(uint16_t(0), limits);
        hostLink = std::make_unique<core::HostLink>(*server);
        // As in the game: the relay forwards on its own thread while this one runs the sessions.
        server->startThread();
        hostWorld.generateStartArea();
        // The host's world streams like the game's: generated ground beyond the start area.
        // What it unloads is kept as its saves would keep it, and read back from there.
        hostStreamer = std::make_unique<stream::ChunkStreamer>(
            hostWorld, 1,
            [this](int32_t cx, int32_t cz, world::Chunk& chunk) {
                std::lock_guard<std::mutex> lock(savedMutex);
                auto it = saved.find(std::pair{cx, cz});
                if (it == saved.end()) {
                    world::generateFlatChunk(chunk);
                    return false;
                }
                fillFromWire(it->second, chunk);
                return true;
            },
            [this](int32_t cx, int32_t cz, const world::Chunk& chunk) {
                std::lock_guard<std::mutex> lock(savedMutex);
                saved[std::pair{cx, cz}] = chunkCells(chunk);
                return true;
            });
        hostStreamer->setViewDistance(VIEW);
        hostStreamer->replaceStartAreaRim(world::WorldGenerator::flat());
        // As in the game: light or an edit that reaches a chunk before it streamed in makes it first.
        hostWorld.setChunkIo({[this](int32_t cx, int32_t cz, world::Chunk& chunk) {
                                  return hostStreamer->loadNow(cx, cz, chunk);
                              },
                              nullptr, [](int32_t, int32_t) { return true; }});
        config.viewDistance = VIEW;
        // Most cases place their joiners where they like; the movement cases ask for the checks.
        if (!movementChecked) config.checkMovement = false;
        host = std::make_unique<HostSession>(*hostLink, hostWorld, config);
    }

    /// A joiner on the relay, or through `tap` (a listener on its path), greeting as `id` when given.
    Joiner& addJoiner(JoinConfig config = {}, nettest::Tap* tap = nullptr, uint64_t id = 0) {
        joiners.push_back(std::make_unique<Joiner>());
        Joiner& j = *joiners.back();
        EXPECT_TRUE(j.link.connect("127.0.0.1", tap ? tap->port() : server->port()));
        if (tap) {
            EXPECT_TRUE(tap->attach([] {}));
            taps.push_back(tap);
        }
        if (config.name == "player") config.name = "j" + std::to_string(joiners.size());
        j.pose.name = config.name;
        j.session = std::make_unique<JoinSession>(j.link, j.world, config, id != 0 ? id : makePeerId());
        j.streamer = std::make_unique<stream::ChunkStreamer>(j.world, 1, nullptr, nullptr);
        j.streamer->setViewDistance(VIEW);
        connectStreaming(*j.session, *j.streamer);
        return j;
    }

    void round() {
        server->poll();
        for (nettest::Tap* t : taps) t->pump();
        if (hostTicks) {
            tickRecording(hostWorld, tickWrites);
            host->noteWrites(tickWrites);
        }
        host->step(hostPose, 0.5f, hostMobs);
        if (hostStreaming) {
            std::vector<world::ChunkKey> centres{chunkAt(hostPose)};
            for (world::ChunkKey k : host->playerChunks()) centres.push_back(k);
            hostStreamer->update(centres);
        }
        for (auto& j : joiners) {
            j->session->step(j->pose);
            j->streamer->update(chunkAt(j->pose));
        }
    }

    // A deadline for failing only: admission costs a memory-hard key derivation per joiner, which takes
    // seconds under the sanitizers on a busy machine.
    bool until(const std::function<bool()>& done) {
        return nettest::until([this] { round(); }, done, std::chrono::seconds(120));
    }

    // Every joiner has linked all it asks for: its view and the ring around it.
    bool allHaveTheirArea() {
        for (auto& j : joiners)
            if (!j->streamer->areaLoaded(chunkAt(j->pose), VIEW + 1)) return false;
        return true;
    }

    void TearDown() override {
        joiners.clear();
        host.reset();
        hostStreamer.reset();
        if (server) server->stopThread();
    }

    std::unique_ptr<GameServer> server;
    std::unique_ptr<core::HostLink> hostLink;
    world::World hostWorld;
    std::unique_ptr<stream::ChunkStreamer> hostStreamer;
    bool hostStreaming = true;
    std::unique_ptr<HostSession> host;
    Pose hostPose{{0.5f, 62.62f, 0.5f}, 0, 0, "host"};
    bool movementChecked = false; // the host checks the joiners' moves
    bool hostTicks = false;       // the host's world ticks in every round, as in the game's fixed step
    std::vector<world::CellWrite> tickWrites;
    std::vector<MobPose> hostMobs; // sent every step
    std::vector<std::unique_ptr<Joiner>> joiners;
    std::vector<nettest::Tap*> taps; // pumped every round
    std::mutex savedMutex;           // the host streamer's loaders and writers run on its workers
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> saved;

    void captureAndSearch(const std::string& secret, bool readable);
    void checkNames(const std::string& secret, bool allowList);
};

TEST_F(SessionTest, JoinersReceiveTheWorldAroundThemAndEveryAnnouncedChange) {
    startHost();
    Joiner& a = addJoiner();
    Joiner& b = addJoiner();
    a.session->recordChanges(true);
    b.session->recordChanges(true);
    ASSERT_TRUE(until([&] {
        return a.session->state() == JoinSession::State::Playing &&
               b.session->state() == JoinSession::State::Playing;
    }));
    EXPECT_EQ(a.session->welcome().timeOfDay, 0.5f);
    // View distance 2 around chunk (0, 0) and the ring beyond: 49 chunks each, identical to the host's cells.
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    for (int32_t cx = -VIEW - 1; cx <= VIEW + 1; ++cx)
        for (int32_t cz = -VIEW - 1; cz <= VIEW + 1; ++cz) {
            const world::Chunk* mine = hostWorld.findChunk(cx, cz);
            const world::Chunk* theirs = a.world.findChunk(cx, cz);
            ASSERT_TRUE(mine && theirs) << cx << "," << cz;
            EXPECT_EQ(chunkCells(*mine), chunkCells(*theirs)) << cx << "," << cz;
        }
    for (int i = 0; i < 20; ++i) round();
    EXPECT_EQ(host->chunksServed(), 2 * VIEW_CHUNKS) << "nothing beyond what was asked for";
    EXPECT_EQ(a.session->chunksReceived(), VIEW_CHUNKS) << "nor taken: the others' chunks are not for it";
    EXPECT_EQ(a.world.getBlock(8, 70, 8).skyLight(), 15) << "light is computed from the received cells";

    // a digs the grass under it and places stone beside it; the host places dirt itself.
    ASSERT_EQ(a.world.getBlock(8, 60, 8).id, 2) << "grass";
    a.session->requestEdit({8, 60, 8, 0, 0});
    a.session->requestEdit({9, 61, 8, STONE, 0});
    hostWorld.setBlock(2, 61, 2, world::Block{DIRT, 0, 0});
    host->noteChange(2, 61, 2, world::Block{DIRT, 0, 0});
    ASSERT_TRUE(until(
        [&] { return b.session->appliedChanges().size() >= 3 && a.session->appliedChanges().size() >= 3; }));
    for (world::World* w : {&hostWorld, &a.world, &b.world}) {
        EXPECT_EQ(w->getBlock(8, 60, 8).id, 0);
        EXPECT_EQ(w->getBlock(9, 61, 8).id, STONE);
        EXPECT_EQ(w->getBlock(2, 61, 2).id, DIRT);
    }
    EXPECT_EQ(a.session->appliedChanges(), b.session->appliedChanges())
        << "the same changes in the same order";
    EXPECT_EQ(host->verdicts(EditVerdict::Applied), 2u);

    // Each sees the other players with their names and round-trip times.
    ASSERT_TRUE(until([&] {
        const auto& seen = a.session->players();
        auto other = seen.find(b.session->id());
        auto h = seen.find(host->id());
        return other != seen.end() && other->second.name == "j2" && h != seen.end() &&
               h->second.name == "host" && h->second.rttMilliseconds.has_value() &&
               host->players().count(a.session->id());
    }));
    EXPECT_NEAR(a.session->players().at(b.session->id()).pose.position[0], b.pose.position[0], 1e-4);

    // b leaves; then the host quits and a learns it.
    b.session->farewell();
    ASSERT_TRUE(until([&] { return !host->players().count(b.session->id()); }));
    host->farewell();
    ASSERT_TRUE(until([&] { return a.session->state() == JoinSession::State::Disconnected; }));
    EXPECT_EQ(a.session->reason(), "the host has left");
    EXPECT_EQ(host->received().faults(), 0u);
    EXPECT_EQ(a.session->received().faults(), 0u);
}

// The first cell (id or state) where the joiner's chunks around the origin differ from the host's.
std::optional<std::string> firstDifference(const world::World& hostWorld, const world::World& joinWorld,
                                           int32_t radius) {
    for (int32_t cx = -radius; cx <= radius; ++cx)
        for (int32_t cz = -radius; cz <= radius; ++cz) {
            const world::Chunk* mine = hostWorld.findChunk(cx, cz);
            const world::Chunk* theirs = joinWorld.findChunk(cx, cz);
            if (!mine || !theirs)
                return "chunk " + std::to_string(cx) + "," + std::to_string(cz) + " missing";
            for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
                const world::Block a = mine->blocks[i], b = theirs->blocks[i];
                if (a.id == b.id && a.state == b.state) continue;
                return "cell " + std::to_string(cx * 16 + (i & 15)) + "," + std::to_string(i >> 8) + "," +
                       std::to_string(cz * 16 + ((i >> 4) & 15)) + ": host " + std::to_string(a.id) + "/" +
                       std::to_string(a.state) + ", joiner " + std::to_string(b.id) + "/" +
                       std::to_string(b.state);
            }
        }
    return std::nullopt;
}

TEST_F(SessionTest, TheTicksChangesReachJoinersCellForCell) {
    startHost();
    Joiner& a = addJoiner();
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    hostTicks = true;
    // The host's player pours water beside a pit and builds a torch, a relay (input -x, output +x) and
    // a line of dust; the game notes its player's edits right after it makes them.
    auto hostEdit = [&](int32_t x, int32_t y, int32_t z, world::Block block) {
        hostWorld.setBlock(x, y, z, block);
        host->noteChange(x, y, z, block);
    };
    for (int32_t y = 56; y <= 60; ++y)
        for (int32_t x = 8; x <= 10; ++x) hostEdit(x, y, 3, world::Block{});
    hostEdit(3, 61, 3, {world::FLUID_RUNNY, 0, 0});
    hostEdit(-12, 61, -8, {world::REDSTONE_TORCH, 0, 0});
    hostEdit(-11, 61, -8, {world::RELAY_OFF, 0, 3});
    for (int32_t x = -10; x <= -4; ++x) hostEdit(x, 61, -8, {world::REDSTONE_DUST, 0, 0});
    // While it flows, the joiner sets stone into its way and the host digs a cell it has filled.
    // The relay forwards on its own thread: the steps go on until the joiner's edit has landed too.
    for (int r = 0; r < 40 || (host->verdicts(EditVerdict::Applied) == 0 && r < 40000); ++r) {
        if (r == 2) a.session->requestEdit({4, 61, 6, STONE, 0});
        if (r == 6) hostEdit(5, 61, 3, world::Block{});
        round();
    }
    hostTicks = false;
    int water = 0;
    for (const auto& [key, chunk] : hostWorld.chunks())
        for (int i = 0; i < world::CHUNK_VOLUME; ++i) water += chunk->blocks[i].id == world::FLUID_RUNNY;
    ASSERT_GT(water, 100) << "the water spread and fell into the pit";
    ASSERT_EQ(hostWorld.getBlock(9, 56, 3).id, world::FLUID_RUNNY);
    ASSERT_EQ(hostWorld.getBlock(-11, 61, -8).id, world::RELAY_ON);
    ASSERT_GT(hostWorld.getBlock(-5, 61, -8).state & 15, 0) << "the dust carries power";
    ASSERT_EQ(host->verdicts(EditVerdict::Applied), 1u);

    ASSERT_TRUE(until([&] { return !firstDifference(hostWorld, a.world, 2); }))
        << *firstDifference(hostWorld, a.world, 2);
    EXPECT_EQ(a.world.getBlock(-11, 61, -8).skyLight(), 15) << "the joiner lights the cells it was sent";
}

// A joiner's world never ticks, so the changes its writes note for the signal pass must not pile up:
// thousands of announced dust, torch and relay cells later its queue holds no more than one round's,
// and its cells are still the host's.
TEST_F(SessionTest, AJoinersSignalQueueStaysBoundedOverManyEdits) {
    startHost();
    Joiner& a = addJoiner();
    a.session->recordChanges(true);
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    hostTicks = true;
    auto hostEdit = [&](int32_t x, int32_t y, int32_t z, world::Block block) {
        hostWorld.setBlock(x, y, z, block);
        host->noteChange(x, y, z, block);
    };
    // A torch feeding a line of dust through a relay; then the line is laid and lifted again and again.
    hostEdit(-12, 61, -8, {world::REDSTONE_TORCH, 0, 0});
    hostEdit(-11, 61, -8, {world::RELAY_OFF, 0, 3});
    size_t largest = 0;
    const int ROUNDS = 150;
    for (int r = 0; r < ROUNDS; ++r) {
        const bool lay = r % 2 == 0;
        for (int32_t x = -10; x <= 5; ++x)
            hostEdit(x, 61, -8, lay ? world::Block{world::REDSTONE_DUST, 0, 0} : world::Block{});
        // Fewer than the host's edit limit allows in a second, however they bunch up on the way.
        if (r % 10 == 5)
            a.session->requestEdit({4, 61, 6, uint16_t(r % 20 == 5 ? world::REDSTONE_DUST : 0), 0});
        round();
        largest = std::max(largest, a.world.pendingSignalChanges().size());
    }
    hostTicks = false;
    auto judged = [&] {
        uint64_t all = 0;
        for (EditVerdict v : {EditVerdict::Applied, EditVerdict::UnknownBlock, EditVerdict::OutOfReach,
                              EditVerdict::NotLoaded, EditVerdict::TooFast, EditVerdict::NotAPlayer,
                              EditVerdict::Unbreakable})
            all += host->verdicts(v);
        return all;
    };
    ASSERT_TRUE(until([&] { return judged() == ROUNDS / 10u && !firstDifference(hostWorld, a.world, 2); }))
        << *firstDifference(hostWorld, a.world, 2);
    size_t signalCells = 0;
    for (const auto& [step, change] : a.session->appliedChanges())
        signalCells += world::isSignalId(change.id);
    EXPECT_GT(signalCells, 1000u) << "the joiner applied that many announced signal cells";
    EXPECT_EQ(host->verdicts(EditVerdict::Applied), ROUNDS / 10u) << "and laid and lifted dust of its own";
    EXPECT_LE(largest, 64u) << "its pending signal changes are dropped, not kept";
    EXPECT_TRUE(a.world.pendingSignalChanges().empty());
}

TEST_F(SessionTest, JoinersSeeTheHostsMobs) {
    startHost();
    Joiner& a = addJoiner();
    ASSERT_TRUE(until([&] { return a.session->state() == JoinSession::State::Playing; }));
    // Three mobs fall onto the start area and wander; one is held still (it never draws a direction).
    world::Registry mobs;
    world::SampleRandom random;
    for (int i = 0; i < 3; ++i) world::spawnMob(mobs, i, glm::vec3(2.0f + 3.0f * float(i), 62.0f, 4.0f));
    mobs.get<world::CAI>(world::Entity(2)).timer = std::numeric_limits<float>::infinity();
    for (int s = 0; s < 30; ++s) world::updateMobs(mobs, hostWorld, random, 0.05f);
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE(turn == 0 ? "standing" : "moved on");
        const std::vector<world::MobView> want = world::mobViews(mobs);
        hostMobs = mobPoses(want);
        ASSERT_TRUE(until([&] {
            const std::vector<world::MobView> got = mobViews(a.session->mobs());
            return got.size() == want.size() &&
                   std::equal(got.begin(), got.end(), want.begin(),
                              [](const auto& g, const auto& w) { return g.position == w.position; });
        }));
        const std::vector<world::MobView> shown = mobViews(a.session->mobs());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE("mob " + std::to_string(i));
            EXPECT_EQ(shown[i].id, want[i].id);
            EXPECT_EQ(shown[i].position, want[i].position);
            // Drawn facing the same way: the same direction, or +x for the one that faces nowhere.
            const glm::vec3 facing = glm::length(want[i].facing) > 0.0f ? glm::normalize(want[i].facing)
                                                                        : glm::vec3(1.0f, 0.0f, 0.0f);
            EXPECT_NEAR(shown[i].facing.x, facing.x, 1e-5f);
            EXPECT_NEAR(shown[i].facing.y, 0.0f, 1e-5f);
            EXPECT_NEAR(shown[i].facing.z, facing.z, 1e-5f);
        }
        EXPECT_EQ(glm::length(want[2].facing), 0.0f) << "the held mob faces nowhere";
        EXPECT_GT(glm::length(want[0].facing), 0.0f) << "a wandering mob faces its way";
        for (int s = 0; s < 20; ++s) world::updateMobs(mobs, hostWorld, random, 0.05f);
    }
}

TEST_F(SessionTest, AWalkingJoinerStreamsTheHostsWorldWithTheChangesMadeWhileChunksTravel) {
    startHost();
    Joiner& a = addJoiner();
    ASSERT_TRUE(until([&] { return a.session->state() == JoinSession::State::Playing; }));
    // a walks east far past the start area while the host changes a cell in every chunk around a on
    // every step: many changes land after the host copied a chunk and before a linked it.
    int32_t written = 0;
    auto hostBuilds = [&] {
        const world::ChunkKey at = chunkAt(a.pose);
        for (int32_t dz = -VIEW - 1; dz <= VIEW + 1; ++dz)
            for (int32_t dx = -VIEW - 1; dx <= VIEW + 1; ++dx) {
                const int32_t cx = at.cx + dx, cz = at.cz + dz;
                if (!hostWorld.findChunk(cx, cz)) continue;
                const int32_t x = cx * 16 + written % 16, y = 61 + (written / 16) % 8, z = cz * 16 + 3;
                const world::Block block{uint16_t(written % 2 ? STONE : DIRT), 0, 0};
                hostWorld.setBlock(x, y, z, block);
                host->noteChange(x, y, z, block);
            }
        ++written;
    };
    for (int step = 0; step < 200; ++step) {
        a.pose.position[0] = 8.5f + 1.0f * float(step); // 20 blocks per second
        hostBuilds();
        round();
    }
    ASSERT_TRUE(until([&] {
        hostBuilds();
        return allHaveTheirArea();
    }));
    const world::ChunkKey at = chunkAt(a.pose);
    ASSERT_GE(at.cx, 12);
    // The last announcements land.
    auto same = [&] {
        for (int32_t dz = -VIEW - 1; dz <= VIEW + 1; ++dz)
            for (int32_t dx = -VIEW - 1; dx <= VIEW + 1; ++dx) {
                const world::Chunk* mine = hostWorld.findChunk(at.cx + dx, at.cz + dz);
                const world::Chunk* theirs = a.world.findChunk(at.cx + dx, at.cz + dz);
                if (!mine || !theirs || chunkCells(*mine) != chunkCells(*theirs)) return false;
            }
        return true;
    };
    until(same);
    for (int32_t dz = -VIEW - 1; dz <= VIEW + 1; ++dz)
        for (int32_t dx = -VIEW - 1; dx <= VIEW + 1; ++dx) {
            SCOPED_TRACE(std::to_string(at.cx + dx) + "," + std::to_string(at.cz + dz));
            const world::Chunk* mine = hostWorld.findChunk(at.cx + dx, at.cz + dz);
            const world::Chunk* theirs = a.world.findChunk(at.cx + dx, at.cz + dz);
            ASSERT_TRUE(mine && theirs) << "the host keeps the world loaded around its joiner";
            const bool equal = chunkCells(*mine) == chunkCells(*theirs);
            EXPECT_TRUE(equal);
            if (!equal)
                for (int i = 0; i < world::CHUNK_VOLUME; ++i)
                    if (mine->blocks[i].id != theirs->blocks[i].id) {
                        ADD_FAILURE() << "cell y " << (i >> 8) << " x " << (i & 15) << " z "
                                      << ((i >> 4) & 15) << ": host " << mine->blocks[i].id << ", joiner "
                                      << theirs->blocks[i].id << " (written " << written << ")";
                        break;
                    }
        }
    EXPECT_EQ(a.world.getBlock(at.cx * 16 + 5, 60, 5).id, 2) << "generated ground, not air";
    EXPECT_EQ(a.world.getBlock(at.cx * 16 + 5, 70, 5).skyLight(), 15) << "lit from its own cells";
    EXPECT_EQ(a.world.findChunk(0, 0), nullptr) << "left behind beyond the view distance + 2";
    EXPECT_NE(hostWorld.findChunk(0, 0), nullptr) << "the host's own player stands there";
    EXPECT_EQ(hostWorld.findChunk(6, 8), nullptr) << "nor around anyone";
    EXPECT_EQ(a.session->received().faults(), 0u);
}

// Announcements go to the players that hold the chunk changed (or asked for it): one far away hears
// nothing of it, one that walked off and dropped a chunk hears nothing more of it, and one that comes
// back gets the chunk again with every change in it.
TEST_F(SessionTest, PlayersHearOnlyOfTheChunksTheyHoldOrAskedFor) {
    startHost();
    Joiner& a = addJoiner();
    Joiner& b = addJoiner();
    b.pose.position[2] = 8.5f + 16.0f * 12; // twelve chunks south: beyond a's view and margin
    a.session->recordChanges(true);
    b.session->recordChanges(true);
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    auto hostEdit = [&](int32_t x, int32_t y, int32_t z, uint16_t id) {
        hostWorld.setBlock(x, y, z, world::Block{id, 0, 0});
        host->noteChange(x, y, z, world::Block{id, 0, 0});
        return BlockChange{x, y, z, id, 0};
    };
    const BlockChange nearA = hostEdit(3, 61, 3, STONE), nearB = hostEdit(3, 61, 16 * 12 + 3, DIRT);
    hostEdit(3, 61, 16 * 6 + 3, STONE); // in neither's area
    ASSERT_TRUE(until(
        [&] { return a.session->appliedChanges().size() == 1 && b.session->appliedChanges().size() == 1; }));
    for (int i = 0; i < 10; ++i) round();
    ASSERT_EQ(a.session->appliedChanges().size(), 1u);
    EXPECT_EQ(a.session->appliedChanges()[0].second, nearA);
    ASSERT_EQ(b.session->appliedChanges().size(), 1u);
    EXPECT_EQ(b.session->appliedChanges()[0].second, nearB);

    // a walks east until chunk (0, 0) is far behind it and dropped; the host changes it meanwhile.
    a.pose.position[0] = 8.5f + 16.0f * 8;
    ASSERT_TRUE(until([&] { return allHaveTheirArea() && !a.world.findChunk(0, 0); }));
    for (int i = 0; i < 10; ++i) round(); // its give-back reaches the host
    const size_t heard = a.session->appliedChanges().size();
    const BlockChange behind = hostEdit(5, 61, 5, DIRT);
    const BlockChange ahead = hostEdit(16 * 8 + 5, 61, 5, DIRT);
    ASSERT_TRUE(until([&] { return a.session->appliedChanges().size() > heard; }));
    for (int i = 0; i < 10; ++i) round();
    ASSERT_EQ(a.session->appliedChanges().size(), heard + 1) << "nothing of the chunk it gave back";
    EXPECT_EQ(a.session->appliedChanges().back().second, ahead);

    // Back at the start: (0, 0) comes again with both of the host's changes in it.
    a.pose.position[0] = 8.5f;
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    EXPECT_EQ(a.world.getBlock(behind.x, behind.y, behind.z).id, DIRT);
    EXPECT_EQ(a.world.getBlock(nearA.x, nearA.y, nearA.z).id, STONE);
    ASSERT_TRUE(until([&] { return !firstDifference(hostWorld, a.world, VIEW); }))
        << *firstDifference(hostWorld, a.world, VIEW);
    EXPECT_EQ(a.session->received().faults(), 0u);
    EXPECT_EQ(b.session->received().faults(), 0u);
}

TEST_F(SessionTest, HostChecksEveryEditOfAJoiner) {
    startHost();
    Joiner& a = addJoiner();
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    const world::World& w = hostWorld;
    struct Row {
        const char* name;
        BlockChange change;
        EditVerdict verdict;
    };
    const std::vector<Row> rows = {
        {"stone in reach", {8, 61, 9, STONE, 0}, EditVerdict::Applied},
        {"digging in reach", {8, 60, 7, 0, 0}, EditVerdict::Applied},
        {"an id the table does not define", {8, 61, 7, 5000, 0}, EditVerdict::UnknownBlock},
        {"an id beyond the table", {8, 61, 6, 60000, 0}, EditVerdict::UnknownBlock},
        {"seven blocks away", {15, 61, 8, STONE, 0}, EditVerdict::OutOfReach},
        {"far away", {8000, 61, 8, STONE, 0}, EditVerdict::OutOfReach},
        {"digging bedrock", {8, 61, 5, 0, 0}, EditVerdict::Unbreakable},
    };
    hostWorld.setBlock(8, 61, 5, world::Block{7, 0, 0});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const uint64_t before = host->verdicts(row.verdict);
        const world::Block old = w.getBlock(row.change.x, row.change.y, row.change.z);
        // The joiner shows its edit at once, as the game does; the host's answer settles the cell.
        const bool shown =
            a.world.findChunk(world::chunkCoord(row.change.x), world::chunkCoord(row.change.z));
        if (shown) a.world.setBlock(row.change.x, row.change.y, row.change.z, {row.change.id, 0, 0});
        a.session->requestEdit(row.change);
        ASSERT_TRUE(until([&] { return host->verdicts(row.verdict) == before + 1; }));
        const world::Block now = w.getBlock(row.change.x, row.change.y, row.change.z);
        if (row.verdict == EditVerdict::Applied)
            EXPECT_EQ(now.id, row.change.id);
        else
            EXPECT_EQ(now, old) << "a refused edit changes nothing";
        if (shown) {
            EXPECT_TRUE(until([&] {
                return a.world.getBlock(row.change.x, row.change.y, row.change.z).id == now.id;
            })) << "the joiner's cell follows the host's";
        }
    }

    // Unloaded: a joiner standing at the edge of the loaded world reaching just past it, before the host's
    // world has streamed in around it.
    hostStreaming = false;
    a.pose.position[0] = 16 * 4 + 15.5f; // chunk 4 is kept (the view distance + 2); chunk 5 is not loaded
    ASSERT_TRUE(until([&] {
        return std::fabs(host->players().at(a.session->id()).pose.position[0] - a.pose.position[0]) < 1e-3f;
    }));
    ASSERT_EQ(w.findChunk(5, 0), nullptr);
    a.session->requestEdit({16 * 5, 61, 8, STONE, 0});
    ASSERT_TRUE(until([&] { return host->verdicts(EditVerdict::NotLoaded) == 1; }));
    hostStreaming = true;
    a.pose.position[0] = 8.5f;
    ASSERT_TRUE(until([&] {
        return std::fabs(host->players().at(a.session->id()).pose.position[0] - a.pose.position[0]) < 1e-3f;
    }));

    // At most 20 edits in any second: a burst of 30 gets 20 through (the earlier ones are long past).
    for (int i = 0; i < 30; ++i) a.session->requestEdit({5 + i % 6, 62, 5 + i / 6, STONE, 0});
    ASSERT_TRUE(until([&] { return host->verdicts(EditVerdict::TooFast) >= 10; }));
    EXPECT_EQ(host->verdicts(EditVerdict::TooFast), 10u);
    EXPECT_EQ(host->verdicts(EditVerdict::Applied), 2u + 20u);
}

TEST_F(SessionTest, AdmissionNeedsTheVersionAndThePassphrase) {
    HostConfig config;
    config.secret = "shared words";
    startHost(config);
    struct Row {
        const char* name;
        std::string secret;
        JoinSession::State state;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"right passphrase", "shared words", JoinSession::State::Playing, ""},
        {"wrong passphrase", "other words", JoinSession::State::Refused, "wrong net.secret"},
        {"no passphrase", "", JoinSession::State::Refused, "the host requires a passphrase (net.secret)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JoinConfig jc;
        jc.secret = row.secret;
        Joiner& j = addJoiner(jc);
        ASSERT_TRUE(until([&] { return j.session->state() != JoinSession::State::Greeting; }));
        EXPECT_EQ(j.session->state(), row.state);
        EXPECT_EQ(j.session->reason(), row.reason);
        EXPECT_EQ(host->players().count(j.session->id()) == 1, row.state == JoinSession::State::Playing);
    }

    // A peer of another protocol version: its hello is refused with both versions named.
    RelayLink raw;
    ASSERT_TRUE(raw.connect("127.0.0.1", server->port()));
    Outbox out(makePeerId());
    Hello old;
    old.version = PROTOCOL_VERSION + 1;
    old.name = "future";
    const EncodedMessage hello = out.make(EVERYONE, old);
    raw.send(core::HOST_PEER, hello.type, hello.body);
    Inbox in(out.id());
    std::optional<Welcome> answer;
    ASSERT_TRUE(until([&] {
        raw.poll([&](const core::LinkFrame& f) {
            if (auto m = in.accept(f.source, f.type, f.data, f.size, f.sealed))
                if (auto* w = std::get_if<Welcome>(&m->payload)) answer = *w;
        });
        return answer.has_value();
    }));
    EXPECT_EQ(answer->status, Welcome::Status::Refused);
    EXPECT_EQ(answer->reason, "protocol version " + std::to_string(PROTOCOL_VERSION + 1) +
                                  " is not the host's version " + std::to_string(PROTOCOL_VERSION));
}

TEST_F(SessionTest, WithAPassphraseNoPeerCanSpeakUnderAPlayersId) {
    HostConfig config;
    config.secret = "shared words";
    startHost(config);
    JoinConfig jc;
    jc.secret = "shared words";
    Joiner& a = addJoiner(jc);
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    // A peer on the relay that never joined hears nothing of the play; it sends an edit and a farewell
    // under a's id, far ahead in a's sequence, to the host and to everyone.
    RelayLink stranger;
    ASSERT_TRUE(stranger.connect("127.0.0.1", server->port()));
    const uint64_t victim = a.session->id();
    BlockEdit edit;
    edit.changes = {{8, 60, 8, 0, 0}};
    const uint64_t strangeBefore = host->received().dropped(DropReason::Stranger);
    for (const Payload& p : {Payload(edit), Payload(Goodbye{})}) {
        Message forged{{victim, host->id(), 1'000'000}, p};
        const EncodedMessage m = encode(forged);
        stranger.send(core::HOST_PEER, m.type, m.body);
        stranger.send(core::EVERY_PEER, m.type, m.body);
    }
    size_t heard = 0;
    ASSERT_TRUE(until([&] {
        stranger.poll([&](const core::LinkFrame&) { ++heard; });
        return host->received().dropped(DropReason::Stranger) >= strangeBefore + 2;
    }));
    for (int i = 0; i < 10; ++i) {
        round();
        stranger.poll([&](const core::LinkFrame&) { ++heard; });
    }
    EXPECT_EQ(heard, 0u) << "the stranger received nothing";
    EXPECT_EQ(hostWorld.getBlock(8, 60, 8).id, 2) << "the forged edit was not applied";
    EXPECT_TRUE(host->players().count(victim)) << "nor the forged farewell";
    // The forgeries did not move a's sequence either: its own edits still count.
    a.session->requestEdit({8, 60, 8, 0, 0});
    ASSERT_TRUE(
        until([&] { return hostWorld.getBlock(8, 60, 8).id == 0 && a.world.getBlock(8, 60, 8).id == 0; }));
    EXPECT_EQ(a.session->received().faults(), 0u) << "nothing of the stranger's reached a";
}

TEST_F(SessionTest, HostiblePeersCannotChangeTheWorldOrStopTheHost) {
    startHost();
    Joiner& a = addJoiner();
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    // A stranger that never said hello asks for edits and chunks, and sends junk; a joiner vanishes
    // mid-frame.
    RelayLink stranger;
    ASSERT_TRUE(stranger.connect("127.0.0.1", server->port()));
    Outbox out(makePeerId());
    BlockEdit edit;
    edit.changes = {{8, 60, 8, 0, 0}};
    EncodedMessage m = out.make(host->id(), edit);
    stranger.send(core::HOST_PEER, m.type, m.body);
    m = out.make(host->id(), ChunkRequest{{{0, 0}}, {}});
    stranger.send(core::HOST_PEER, m.type, m.body);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        nettest::Bytes junk = nettest::randomBytes(seed * 13, seed);
        // Addressed to the host where it is long enough to be: junk for another peer is not even read.
        for (size_t i = 8; i < 16 && i < junk.size(); ++i) junk[i] = uint8_t(host->id() >> (8 * (i - 8)));
        stranger.send(core::HOST_PEER, uint32_t(MessageType::Hello) + seed % 9, junk);
    }
    auto leaving = nettest::Peer::connect(server->port());
    leaving->send(nettest::header(uint32_t(MessageType::ChunkData), 5000));
    leaving->close();
    const uint64_t servedBefore = host->chunksServed();
    ASSERT_TRUE(until([&] {
        stranger.poll([](const core::LinkFrame&) {});
        return host->received().faults() >= 15;
    }));
    for (int i = 0; i < 20; ++i) round();
    EXPECT_EQ(hostWorld.getBlock(8, 60, 8).id, 2) << "the stranger's edit was not applied";
    EXPECT_EQ(host->chunksServed(), servedBefore) << "nor its chunk request served";
    // The joiner plays on.
    a.session->requestEdit({8, 60, 8, 0, 0});
    ASSERT_TRUE(until([&] { return a.world.getBlock(8, 60, 8).id == 0; }));
    EXPECT_EQ(a.session->state(), JoinSession::State::Playing);
}

TEST_F(SessionTest, EightJoinersWalkingSeeEveryAnnouncementInOrder) {
    // The headless test peer: eight joiners walking while the host builds a wall, one block per step,
    // and each joiner asks for blocks of its own. Every joiner must see the same announcements, in order.
    startHost();
    for (int i = 0; i < 8; ++i) {
        Joiner& j = addJoiner();
        j.session->recordChanges(true);
        j.pose.position[2] = 8.5f + float(i) * 0.1f;
    }
    // Each hears the changes of the chunks it holds or asked for: all of them here, once each has its area.
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    std::vector<BlockChange> hostChanges;
    const int STEPS = 100;
    for (int step = 0; step < STEPS; ++step) {
        const BlockChange c{step % 32 - 16, 61 + step / 32, -8, STONE, 0};
        hostWorld.setBlock(c.x, c.y, c.z, {c.id, 0, 0});
        host->noteChange(c.x, c.y, c.z, {c.id, 0, 0});
        hostChanges.push_back(c);
        for (size_t i = 0; i < joiners.size(); ++i) {
            Joiner& j = *joiners[i];
            j.pose.position[0] = 8.5f + 4.3f * float(step) / 20.0f; // walking along +x at 4.3 blocks/s
            if (step % 10 == int(i))
                j.session->requestEdit({int32_t(j.pose.position[0]), 61, 8 + int32_t(i % 3), DIRT, 0});
        }
        round();
    }
    // Everything has arrived once every joiner holds the host's changes and all the joiners' edits.
    const size_t expected = size_t(STEPS) + 8u * size_t(STEPS / 10);
    ASSERT_TRUE(until([&] {
        for (auto& j : joiners)
            if (j->session->appliedChanges().size() < expected) return false;
        return true;
    })) << "the host applied "
        << host->verdicts(EditVerdict::Applied) << " joiners' edits";
    const auto& reference = joiners.front()->session->appliedChanges();
    for (size_t i = 0; i < joiners.size(); ++i) {
        SCOPED_TRACE("joiner " + std::to_string(i));
        const auto& got = joiners[i]->session->appliedChanges();
        EXPECT_EQ(got.size(), reference.size());
        for (size_t k = 0; k < std::min(got.size(), reference.size()); ++k) {
            ASSERT_EQ(got[k].first, reference[k].first) << "change " << k;
            ASSERT_EQ(got[k].second, reference[k].second) << "change " << k;
        }
        // The host's own changes appear in the order it made them; steps never go back.
        size_t next = 0;
        for (size_t k = 0; k < got.size(); ++k) {
            if (k > 0) {
                EXPECT_LE(got[k - 1].first, got[k].first);
            }
            if (next < hostChanges.size() && got[k].second == hostChanges[next]) ++next;
        }
        EXPECT_EQ(next, hostChanges.size());
        EXPECT_EQ(joiners[i]->session->received().faults(), 0u);
    }
    EXPECT_EQ(host->verdicts(EditVerdict::Applied), 8u * (STEPS / 10));
}

// The host passes every player's pose on to every other, a few per step: with more players than the
// budget each still reaches everyone, with the latest position it sent.
TEST_F(SessionTest, EveryPlayersPoseReachesEveryOtherThroughTheHostWithinItsBudget) {
    HostConfig config;
    config.posesPerStep = 2;
    startHost(config);
    for (int i = 0; i < 5; ++i) addJoiner().pose.position[2] = 8.5f + 40.0f * float(i);
    ASSERT_TRUE(until([&] {
        for (auto& j : joiners)
            if (j->session->state() != JoinSession::State::Playing) return false;
        return true;
    }));
    hostPose.position[0] = 3.25f;
    for (auto& j : joiners) j->pose.position[0] = 5.5f;
    auto everyoneSeesEveryone = [&] {
        for (auto& j : joiners) {
            const auto& seen = j->session->players();
            auto sees = [&](uint64_t id, float x) {
                return seen.count(id) && seen.at(id).pose.position[0] == x;
            };
            if (!sees(host->id(), 3.25f)) return false;
            for (auto& other : joiners)
                if (other != j && !sees(other->session->id(), 5.5f)) return false;
        }
        return true;
    };
    ASSERT_TRUE(until(everyoneSeesEveryone));
    for (auto& j : joiners) EXPECT_EQ(j->session->players().size(), 5u) << "the host and four others";
}

// --- Attacks ---

// A message with any envelope, sent through `link` as its connection would send it.
void sendForged(RelayLink& link, uint64_t recipient, Envelope envelope, Payload payload) {
    const EncodedMessage m = encode({envelope, std::move(payload)});
    link.send(recipient, m.type, m.body);
}

// The security review's attacks, each by a stranger on the relay or by a player who knows the
// passphrase (b), against a player (a) and a joiner arriving (c). Each must fail and leave the game as
// it was: checked after each row by a real edit of a's reaching the host and b.
TEST_F(SessionTest, TheReviewsAttacksAllFail) {
    HostConfig config;
    config.secret = "shared words";
    startHost(config);
    JoinConfig jc;
    jc.secret = "shared words";
    nettest::Tap tap(server->port()); // what a's connection carries, for the replay
    Joiner& a = addJoiner(jc, &tap);
    Joiner& b = addJoiner(jc);
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    const uint64_t aId = a.session->id();
    std::vector<std::unique_ptr<RelayLink>> strangers;
    auto stranger = [&]() -> RelayLink& {
        strangers.push_back(std::make_unique<RelayLink>());
        EXPECT_TRUE(strangers.back()->connect("127.0.0.1", server->port()));
        return *strangers.back();
    };
    // A stranger hears at most the host's answer to its own hello.
    auto pumpStrangers = [&] {
        for (auto& st : strangers)
            st->poll([](const core::LinkFrame& f) {
                EXPECT_TRUE(f.source == core::HOST_PEER && f.type == uint32_t(MessageType::Welcome));
            });
    };
    BlockEdit farDig; // beyond b's reach, within a's
    farDig.changes = {
        {int32_t(std::floor(a.pose.position[0])), 60, int32_t(std::floor(a.pose.position[2])), 0, 0}};
    const world::ChunkKey home = chunkAt(a.pose);
    const int32_t digX = farDig.changes[0].x, digZ = farDig.changes[0].z;
    b.pose.position[0] += 40; // b walks away, and its view with it
    std::unique_ptr<Joiner> unused;
    uint64_t cId = 0;

    struct Row {
        const char* name;
        std::function<void()> attack;
        std::function<bool()> failed; // the attack left no trace (waited for)
    };
    const std::vector<Row> rows = {
        {"a faked hello poisons a's sequence",
         [&] {
             Message hello{{aId, core::HOST_PEER, UINT32_MAX}, Hello{PROTOCOL_VERSION, "a", false, {}, {}}};
             for (RelayLink* l : {&stranger(), &b.link})
                 sendForged(*l, core::HOST_PEER, hello.envelope, hello.payload);
         },
         [&] { return host->received().dropped(DropReason::Forged) >= 1; }},
        {"a welcome race and a faked refusal before the host's challenge",
         [&] {
             cId = makePeerId();
             RelayLink& st = stranger();
             Welcome accepted, refused;
             refused.status = Welcome::Status::Refused;
             refused.reason = "go away";
             for (const Welcome& w : {accepted, refused}) {
                 sendForged(st, cId, {core::HOST_PEER, cId, 1}, w);
                 sendForged(b.link, cId, {core::HOST_PEER, cId, 1}, w);
                 sendForged(b.link, core::EVERY_PEER, {core::HOST_PEER, cId, 1}, w);
             }
             addJoiner(jc, nullptr, cId);
         },
         [&] {
             const JoinSession& c = *joiners.back()->session;
             return c.state() == JoinSession::State::Playing && c.reason().empty() &&
                    c.welcome().viewDistance == VIEW && c.received().faults() == 0;
         }},
        {"a host announcement under the host's id",
         [&] {
             BlockEdit edit;
             edit.step = uint64_t(1) << 63;
             edit.changes = {{digX, 61, digZ, STONE, 0}};
             sendForged(b.link, core::EVERY_PEER, {core::HOST_PEER, core::EVERY_PEER, UINT32_MAX}, edit);
         },
         [&] {
             return a.session->received().dropped(DropReason::Forged) >= 1 &&
                    a.world.getBlock(digX, 61, digZ).id == 0;
         }},
        {"a pose under a's id",
         [&] {
             sendForged(b.link, core::EVERY_PEER, {aId, core::EVERY_PEER, UINT32_MAX},
                        Pose{{500, 70, 500}, 0, 0, "a"});
         },
         [&] {
             return host->received().dropped(DropReason::Forged) >= 2 &&
                    host->players().at(aId).pose.position[0] < 100 &&
                    b.session->received().dropped(DropReason::Forged) == 0;
         }},
        {"a dig under a's id",
         [&] {
             sendForged(b.link, core::HOST_PEER, {aId, core::HOST_PEER, UINT32_MAX}, farDig);
         },
         [&] {
             return host->received().dropped(DropReason::Forged) >= 3 &&
                    hostWorld.getBlock(digX, 60, digZ).id != 0;
         }},
        {"a goodbye under a's id",
         [&] {
             sendForged(b.link, core::HOST_PEER, {aId, core::HOST_PEER, UINT32_MAX}, Goodbye{});
         },
         [&] {
             return host->received().dropped(DropReason::Forged) >= 4 && host->players().count(aId) == 1;
         }},
        {"31 ids on one connection",
         [&] {
             for (int n = 0; n < 30; ++n) {
                 Outbox other(makePeerId());
                 Hello hello;
                 hello.name = "extra";
                 const EncodedMessage m = other.make(core::HOST_PEER, hello);
                 b.link.send(core::HOST_PEER, m.type, m.body);
             }
         },
         [&] { return host->received().dropped(DropReason::Forged) >= 34 && host->players().size() == 3; }},
        {"a replay of a's edit after flooding the sequence table",
         [&] {
             RelayLink& st = stranger();
             for (uint32_t n = 0; n < 832; ++n)
                 sendForged(st, core::HOST_PEER, {makePeerId(), core::HOST_PEER, n},
                            Hello{PROTOCOL_VERSION, "x", false, {}, {}});
             auto replayer = nettest::Peer::connect(server->port());
             replayer->send(tap.upstream); // every byte a sent, its sealed edits too
             for (int n = 0; n < 50; ++n) replayer->pump();
         },
         [&] { return host->players().count(aId) == 1 && hostWorld.getBlock(digX, 59, digZ).id != 0; }},
    };
    uint16_t id = STONE;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // a builds for real first, so the replay has an edit to replay.
        id = id == STONE ? DIRT : STONE;
        a.session->requestEdit({digX + 1, 59, digZ, id, 0});
        ASSERT_TRUE(until([&] { return hostWorld.getBlock(digX + 1, 59, digZ).id == id; }));
        row.attack();
        ASSERT_TRUE(until([&] {
            pumpStrangers();
            return row.failed();
        }));
        for (int i = 0; i < 5; ++i) round();
        EXPECT_TRUE(row.failed());
        // The game goes on as before: a's next edit reaches the host.
        a.session->requestEdit({digX + 2, 62, digZ, id, 0});
        ASSERT_TRUE(until([&] { return hostWorld.getBlock(digX + 2, 62, digZ).id == id; }));
        EXPECT_EQ(a.session->state(), JoinSession::State::Playing);
        EXPECT_EQ(b.session->state(), JoinSession::State::Playing);
        EXPECT_EQ(a.session->received().dropped(DropReason::OutOfOrder), 0u);
    }
    (void)home;
}

// Strangers without the passphrase on the same relay as admitted joiners: whatever they do, they hear no
// message, change no cell and push no joiner off; the joiners' edits keep going round.
TEST_F(SessionTest, StrangersWithoutThePassphraseGetNothingAndChangeNothing) {
    HostConfig config;
    config.secret = "shared words";
    core::ServerLimits limits;
    limits.admissionTimeout = std::chrono::seconds(2);
    startHost(config, limits);
    JoinConfig jc;
    jc.secret = "shared words";
    nettest::Tap tap(server->port());
    Joiner& a = addJoiner(jc, &tap);
    Joiner& b = addJoiner(jc);
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    const std::vector<uint8_t> before = chunkCells(*hostWorld.findChunk(0, 0));
    std::vector<std::unique_ptr<nettest::Peer>> peers;
    auto open = [&](size_t n) {
        for (size_t i = 0; i < n; ++i) peers.push_back(nettest::Peer::connect(server->port()));
    };
    auto addressed = [](uint64_t recipient, const EncodedMessage& m) {
        nettest::Bytes body(20, 0);
        for (int i = 0; i < 8; ++i) body[size_t(i)] = uint8_t(recipient >> (8 * i));
        for (int i = 0; i < 4; ++i) body[16 + size_t(i)] = uint8_t(m.type >> (8 * i));
        body.insert(body.end(), m.body.begin(), m.body.end());
        return nettest::frame(core::ADDRESSED_FRAME_TYPE, body);
    };
    BlockEdit dig;
    dig.changes = {{8, 60, 8, 0, 0}};
    struct Row {
        const char* name;
        std::function<void()> attack;
    };
    const std::vector<Row> rows = {
        {"listen", [&] { open(1); }},
        {"flood",
         [&] {
             open(2);
             const nettest::Bytes big = nettest::frame(7, nettest::Bytes(1 << 20, 'f'));
             for (int i = 0; i < 8; ++i) peers.back()->send(big);
             for (int i = 0; i < 200; ++i)
                 peers[peers.size() - 2]->send(addressed(core::EVERY_PEER, Outbox(5).make(EVERYONE, dig)));
         }},
        {"hold slots", [&] { open(40); }},
        {"replay captured frames",
         [&] {
             open(1);
             peers.back()->send(tap.upstream);
         }},
        {"forge a sender id",
         [&] {
             open(1);
             Message m{{a.session->id(), core::HOST_PEER, UINT32_MAX}, dig};
             peers.back()->send(addressed(core::HOST_PEER, encode(m)));
             peers.back()->send(addressed(b.session->id(), encode(m)));
         }},
    };
    uint16_t id = STONE;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.attack();
        // While the strangers are at it, a's edits reach b.
        for (int n = 0; n < 3; ++n) {
            id = id == STONE ? DIRT : STONE;
            a.session->requestEdit({9, 62, 9, id, 0});
            ASSERT_TRUE(until([&] {
                for (auto& p : peers) p->pump();
                return b.world.getBlock(9, 62, 9).id == id;
            }));
        }
        for (auto& p : peers) {
            p->pump();
            EXPECT_TRUE(p->in.empty()) << "a stranger received " << p->in.size() << " bytes";
        }
        EXPECT_EQ(a.session->state(), JoinSession::State::Playing);
        EXPECT_EQ(b.session->state(), JoinSession::State::Playing);
        EXPECT_EQ(host->players().size(), 2u);
    }
    // The strangers are gone at their deadline (or earlier), and no cell of theirs landed.
    ASSERT_TRUE(until([&] {
        for (auto& p : peers) p->pump();
        return std::all_of(peers.begin(), peers.end(), [](const auto& p) { return p->endOfStream(); });
    }));
    std::vector<uint8_t> after = chunkCells(*hostWorld.findChunk(0, 0));
    const size_t at = size_t(world::chunkIndex(9, 62, 9)) * 3;
    after[at] = after[at + 1] = after[at + 2] = 0; // a's own edit
    EXPECT_TRUE(after == before) << "a stranger changed a cell";
}

// What a listener on the path of a joiner's connection records: the names, chunk cells and edits that
// crossed it are found (`readable`) or not.
void SessionTest::captureAndSearch(const std::string& secret, bool readable) {
    HostConfig config;
    config.secret = secret;
    config.name = "Hostessa";
    startHost(config);
    JoinConfig jc;
    jc.secret = secret;
    jc.name = "Zebulon";
    nettest::Tap tap(server->port());
    Joiner& a = addJoiner(jc, &tap);
    jc.name = "Yvonne"; // names are unique while connected
    Joiner& b = addJoiner(jc);
    ASSERT_TRUE(until([&] { return allHaveTheirArea(); }));
    a.session->requestEdit({5, 62, 5, STONE, 0});
    ASSERT_TRUE(until([&] { return b.world.getBlock(5, 62, 5).id == STONE; }));
    for (int i = 0; i < 10; ++i) round();
    const nettest::Bytes wire = nettest::concat({tap.upstream, tap.downstream});
    ASSERT_GT(a.session->chunksReceived(), 0u);
    // A chunk a received and nobody changed, as the host compresses it for the wire.
    const std::vector<uint8_t> packed = compressCells(chunkCells(*hostWorld.findChunk(-1, -1)));
    const std::vector<std::pair<const char*, nettest::Bytes>> secrets = {
        {"the joiner's name", nettest::Bytes{'Z', 'e', 'b', 'u', 'l', 'o', 'n'}},
        {"the host's name", nettest::Bytes{'H', 'o', 's', 't', 'e', 's', 's', 'a'}},
        {"chunk cells", nettest::Bytes(packed.begin() + 2, packed.begin() + 34)},
        {"an edit", nettest::Bytes{5, 0, 0, 0, 62, 0, 0, 0, 5, 0, 0, 0, STONE, 0}}, // x y z id
    };
    for (const auto& [what, needle] : secrets) EXPECT_EQ(nettest::contains(wire, needle), readable) << what;
}

TEST_F(SessionTest, ACapturedSessionsBytesHoldNoNamesCellsOrEditsWithAPassphrase) {
    captureAndSearch("shared words", false);
}

// Without a passphrase (loopback only) everything is in the clear, which shows the search finds it.
TEST_F(SessionTest, ACapturedSessionsBytesShowEverythingWithoutOne) {
    captureAndSearch("", true);
}

// --- Chat, names, kept players, movement ---

// All of one kind the session `s` shows, in order.
std::vector<ChatEntry> entriesOf(std::vector<ChatEntry>& seen, SessionBase& s, ChatEntry::Kind kind) {
    for (ChatEntry& e : s.takeChat()) seen.push_back(std::move(e));
    std::vector<ChatEntry> of;
    for (const ChatEntry& e : seen)
        if (e.kind == kind) of.push_back(e);
    return of;
}

TEST_F(SessionTest, ChatReachesEveryPlayerAndCommandsAnswerTheirSender) {
    HostConfig config;
    config.name = "Wirt";
    startHost(config);
    JoinConfig alba, bert;
    alba.name = "Alba";
    bert.name = "Bert";
    Joiner& a = addJoiner(alba);
    Joiner& b = addJoiner(bert);
    ASSERT_TRUE(until([&] {
        return a.session->state() == JoinSession::State::Playing &&
               b.session->state() == JoinSession::State::Playing;
    }));
    std::vector<ChatEntry> seenA, seenB, seenHost;
    // Everyone knows everyone at once, from the presence messages (not only after a pose passed on).
    ASSERT_TRUE(until([&] { return a.session->players().size() == 2 && b.session->players().size() == 2; }));
    EXPECT_EQ(a.session->players().at(core::HOST_PEER).name, "Wirt");
    EXPECT_EQ(a.session->players().at(b.session->id()).name, "Bert");

    EXPECT_EQ(a.session->say("Hallo zusammen"), ChatCode::None);
    EXPECT_EQ(a.session->say("/me winkt"), ChatCode::None);
    EXPECT_EQ(a.session->say("/msg bert nur f\xC3\xBCr dich"), ChatCode::None); // names ignore ASCII case
    EXPECT_EQ(a.session->say("/list"), ChatCode::None);
    EXPECT_EQ(a.session->say("/kick Bert"), ChatCode::None); // not an operator
    EXPECT_EQ(a.session->say("/fly"), ChatCode::None);
    EXPECT_EQ(a.session->say("a\nb"), ChatCode::BadText);
    EXPECT_EQ(a.session->say(std::string(257, 'x')), ChatCode::TooLong);
    // Relayed on the relay's own thread: everything has arrived when the last of each kind has.
    ASSERT_TRUE(until([&] {
        return entriesOf(seenA, *a.session, ChatEntry::Kind::Refused).size() == 2 &&
               entriesOf(seenA, *a.session, ChatEntry::Kind::Notice).size() == 1 &&
               entriesOf(seenA, *a.session, ChatEntry::Kind::WhisperSent).size() == 1 &&
               entriesOf(seenB, *b.session, ChatEntry::Kind::Chat).size() == 1 &&
               entriesOf(seenB, *b.session, ChatEntry::Kind::Emote).size() == 1 &&
               entriesOf(seenB, *b.session, ChatEntry::Kind::Whisper).size() == 1 &&
               entriesOf(seenHost, *host, ChatEntry::Kind::Chat).size() == 1;
    }));
    for (int i = 0; i < 5; ++i) round();
    const auto chatB = entriesOf(seenB, *b.session, ChatEntry::Kind::Chat);
    ASSERT_EQ(chatB.size(), 1u);
    EXPECT_EQ(chatB[0].name, "Alba");
    EXPECT_EQ(chatB[0].text, "Hallo zusammen");
    EXPECT_EQ(entriesOf(seenB, *b.session, ChatEntry::Kind::Emote).at(0).text, "winkt");
    const auto whisper = entriesOf(seenB, *b.session, ChatEntry::Kind::Whisper);
    ASSERT_EQ(whisper.size(), 1u);
    EXPECT_EQ(whisper[0].name, "Alba");
    EXPECT_EQ(whisper[0].text, "nur f\xC3\xBCr dich");
    EXPECT_EQ(entriesOf(seenA, *a.session, ChatEntry::Kind::WhisperSent).at(0).name, "Bert");
    EXPECT_TRUE(entriesOf(seenHost, *host, ChatEntry::Kind::Whisper).empty()) << "a whisper is private";
    EXPECT_EQ(entriesOf(seenHost, *host, ChatEntry::Kind::Chat).size(), 1u)
        << "the host's player reads along";
    const auto notices = entriesOf(seenA, *a.session, ChatEntry::Kind::Notice);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].text.find("Wirt, Alba, Bert"), std::string::npos) << notices[0].text;
    EXPECT_TRUE(entriesOf(seenB, *b.session, ChatEntry::Kind::Notice).empty()) << "answers go to the asker";
    const auto refusals = entriesOf(seenA, *a.session, ChatEntry::Kind::Refused);
    EXPECT_EQ(refusals[0].code, ChatCode::NotOperator);
    EXPECT_EQ(refusals[1].code, ChatCode::UnknownCommand);
    EXPECT_EQ(b.session->state(), JoinSession::State::Playing) << "a's /kick did nothing";

    // A flood is cut: a burst gets through, the rest is dropped, and the sender is told once a second
    // at most, not once a line.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.session->say("flood " + std::to_string(i)), ChatCode::None);
    const auto flooded = SessionClock::now();
    // Until every line was either passed on or dropped.
    ASSERT_TRUE(until([&] {
        return host->chatDropped() + entriesOf(seenB, *b.session, ChatEntry::Kind::Chat).size() - 1 >= 1000;
    }));
    for (int i = 0; i < 5; ++i) round();
    const size_t through = entriesOf(seenB, *b.session, ChatEntry::Kind::Chat).size() - 1;
    EXPECT_LE(through, size_t(config.chatBurst));
    EXPECT_EQ(host->chatDropped(), 1000u - through);
    size_t told = 0;
    for (const ChatEntry& e : entriesOf(seenA, *a.session, ChatEntry::Kind::Refused))
        told += e.code == ChatCode::RateLimited ? 1 : 0;
    const double seconds = std::chrono::duration<double>(SessionClock::now() - flooded).count();
    EXPECT_GE(told, 1u);
    EXPECT_LE(double(told), 1.0 + seconds);

    // A leaver is gone for everyone at once, with a notice.
    b.session->farewell();
    ASSERT_TRUE(until([&] { return !a.session->players().count(b.session->id()); }));
    const auto left = entriesOf(seenA, *a.session, ChatEntry::Kind::Left);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "Bert");
    EXPECT_EQ(left[0].leaveReason, Goodbye::Reason::Quit);
}

// Names as a host judges them, with the lists of its world folder: unique while connected (the host's
// own among them, ASCII case aside), valid, not banned, and on the allow-list when there is one.
void SessionTest::checkNames(const std::string& secret, bool allowList) {
    const std::filesystem::path folder =
        std::filesystem::path(testing::TempDir()) /
        ("quaderra-names-" + std::to_string(secret.size()) + (allowList ? "a" : ""));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "banned.txt") << "Mallory\n# a comment\n\nnot a name!\n"; }
    if (allowList) {
        std::ofstream(folder / "allow.txt") << "Alba\nBert\n";
        std::ofstream(folder / "ops.txt") << "Otto\n";
    }
    HostConfig config;
    config.name = "Wirt";
    config.secret = secret;
    config.worldDirectory = folder.string();
    startHost(config);
    JoinConfig jc;
    jc.secret = secret;
    jc.name = "Alba";
    Joiner& first = addJoiner(jc);
    ASSERT_TRUE(until([&] { return first.session->state() == JoinSession::State::Playing; }));
    struct Row {
        const char* name;
        std::string joiner;
        Refusal refusal;
    };
    std::vector<Row> rows = {
        {"a second Alba", "Alba", Refusal::NameTaken},
        {"Alba in other case", "ALBA", Refusal::NameTaken},
        {"the host's name", "wirt", Refusal::NameTaken},
        {"a banned name", "mallory", Refusal::Banned},
        {"a name with a space", "Al ba", Refusal::NameInvalid},
        {"a path", "../../x", Refusal::NameInvalid},
    };
    if (allowList) {
        rows.push_back({"a name not on the allow-list", "Carl", Refusal::NotAllowed});
        rows.push_back({"a name on it", "Bert", Refusal::None});
        rows.push_back({"an operator", "Otto", Refusal::None});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        jc.name = row.joiner;
        Joiner& j = addJoiner(jc);
        ASSERT_TRUE(until([&] { return j.session->state() != JoinSession::State::Greeting; }));
        EXPECT_EQ(j.session->state(),
                  row.refusal == Refusal::None ? JoinSession::State::Playing : JoinSession::State::Refused);
        EXPECT_EQ(j.session->refusal(), row.refusal) << j.session->reason();
        if (row.refusal != Refusal::None) {
            EXPECT_NE(j.session->reason().find(row.joiner), std::string::npos) << j.session->reason();
        }
    }
    EXPECT_EQ(first.session->state(), JoinSession::State::Playing);
    EXPECT_EQ(host->playerNames().at(0), "Wirt");
    EXPECT_EQ(host->playerNames().at(1), "Alba");
}

TEST_F(SessionTest, NamesAreUniqueValidAndNotBannedWithoutAPassphrase) {
    checkNames("", false);
}

TEST_F(SessionTest, NamesAreUniqueValidAndNotBannedWithAPassphraseAndAnAllowList) {
    checkNames("shared words", true);
}

TEST_F(SessionTest, OperatorsKickBanAndNameOperatorsAndTheListsAreWrittenAtOnce) {
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "quaderra-ops";
    std::filesystem::remove_all(folder);
    HostConfig config;
    config.name = "Wirt";
    config.worldDirectory = folder.string();
    startHost(config);
    JoinConfig jc;
    jc.name = "Alba";
    Joiner& a = addJoiner(jc);
    jc.name = "Bert";
    Joiner& b = addJoiner(jc);
    ASSERT_TRUE(until([&] {
        return b.session->state() == JoinSession::State::Playing && a.session->players().size() == 2;
    }));
    // The host's own player is an operator: it names Alba one, the file says so at once.
    host->sayAsHost("/op Alba");
    EXPECT_EQ(readAll(folder / "ops.txt"), "Alba\n");
    ASSERT_TRUE(host->operators().contains("alba"));
    EXPECT_EQ(a.session->say("/kick Bert griefing"), ChatCode::None);
    ASSERT_TRUE(until([&] { return b.session->state() == JoinSession::State::Disconnected; }));
    EXPECT_EQ(b.session->endedBy(), Goodbye::Reason::Kicked);
    EXPECT_NE(b.session->reason().find("griefing"), std::string::npos) << b.session->reason();
    ASSERT_TRUE(until([&] { return !a.session->players().count(b.session->id()); }));
    // Banned from the console: a rejoin is refused, an unban lets it in again.
    const std::vector<std::string> answer = host->consoleCommand("/ban Bert");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(readAll(folder / "banned.txt"), "Bert\n");
    jc.name = "Bert";
    Joiner& again = addJoiner(jc);
    ASSERT_TRUE(until([&] { return again.session->state() == JoinSession::State::Refused; }));
    EXPECT_EQ(again.session->refusal(), Refusal::Banned);
    host->consoleCommand("/unban Bert");
    EXPECT_EQ(readAll(folder / "banned.txt"), "");
    Joiner& third = addJoiner(jc);
    ASSERT_TRUE(until([&] { return third.session->state() == JoinSession::State::Playing; }));
    // /tp moves a player: it is corrected to the new place, and the host holds it there.
    EXPECT_EQ(host->consoleCommand("/tp Bert 20 70 -4").size(), 1u);
    std::optional<Correction> moved;
    ASSERT_TRUE(until([&] { return bool(moved = third.session->takeCorrection()); }));
    EXPECT_FLOAT_EQ(moved->position[0], 20.0f);
    EXPECT_FLOAT_EQ(moved->position[1], 70.0f + 1.62f);
    // The console's other answers: usage and unknown players.
    EXPECT_NE(host->consoleCommand("/tp").at(0).find("/tp"), std::string::npos);
    EXPECT_EQ(host->consoleCommand("/kick Niemand").size(), 1u);
    // /deop takes the rights again; the host stays one.
    host->consoleCommand("/deop Alba");
    EXPECT_EQ(readAll(folder / "ops.txt"), "");
    EXPECT_FALSE(host->operators().contains("Alba"));
}

TEST_F(SessionTest, AReturningNameStartsWhereItLeftWithItsInventory) {
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "quaderra-records";
    std::filesystem::remove_all(folder);
    HostConfig config;
    config.worldDirectory = folder.string();
    startHost(config);
    JoinConfig jc;
    jc.name = "Jörg";
    Joiner& a = addJoiner(jc);
    ASSERT_TRUE(until([&] { return a.session->state() == JoinSession::State::Playing; }));
    EXPECT_FALSE(a.session->takeRecord()) << "a new name has no record";
    a.pose = Pose{{12.25f, 64.5f, -7.75f}, 33.0f, -12.0f, "Jörg"};
    PlayerRecord mine{{0, 0, 0}, 0, 0, true, {}};
    for (int i = 0; i < 36; ++i)
        mine.slots.emplace_back(uint16_t(i % 5 == 0 ? 0 : 1 + i % 3), uint8_t(i % 5 == 0 ? 0 : 1 + i));
    a.session->keepRecord(mine);
    for (int i = 0; i < 10; ++i) round();
    a.session->farewell();
    ASSERT_TRUE(until([&] { return host->playerNames().empty() || host->playerNames().size() == 1; }));
    // Kept under the name, escaped: no name reaches outside players/.
    EXPECT_TRUE(std::filesystem::exists(folder / "players" / "j%C3%B6rg.dat"));
    EXPECT_EQ(std::filesystem::file_size(folder / "players" / "j%C3%B6rg.dat"), 144u);
    joiners.clear();
    Joiner& back = addJoiner(jc);
    ASSERT_TRUE(until([&] { return back.session->state() == JoinSession::State::Playing; }));
    const Welcome& w = back.session->welcome();
    EXPECT_NEAR(w.spawn[0], 12.25f, 0.01f);
    EXPECT_NEAR(w.spawn[1], 64.5f, 0.01f);
    EXPECT_NEAR(w.spawn[2], -7.75f, 0.01f);
    std::optional<PlayerRecord> kept;
    ASSERT_TRUE(until([&] { return bool(kept = back.session->takeRecord()); }));
    EXPECT_EQ(kept->slots, mine.slots);
    EXPECT_TRUE(kept->flying);
    EXPECT_NEAR(kept->yaw, 33.0f, 0.01f);
    EXPECT_NEAR(kept->pitch, -12.0f, 0.01f);
    // A new name never starts inside another player.
    jc.name = "Neu";
    Joiner& fresh = addJoiner(jc);
    jc.name = "Neuer";
    Joiner& fresher = addJoiner(jc);
    ASSERT_TRUE(until([&] {
        return fresh.session->state() == JoinSession::State::Playing &&
               fresher.session->state() == JoinSession::State::Playing;
    }));
    const float* p = fresh.session->welcome().spawn;
    const float* q = fresher.session->welcome().spawn;
    EXPECT_TRUE(std::fabs(p[0] - q[0]) >= 0.6f || std::fabs(p[2] - q[2]) >= 0.6f);
    EXPECT_TRUE(std::fabs(p[0] - hostPose.position[0]) >= 0.6f ||
                std::fabs(p[2] - hostPose.position[2]) >= 0.6f);
}

TEST_F(SessionTest, ATeleportingJoinerIsSetBackEveryTimeAndItsFarEditsNeverLand) {
    movementChecked = true;
    HostConfig config;
    config.allowFlight = false;
    startHost(config);
    JoinConfig jc;
    jc.name = "Springer";
    Joiner& j = addJoiner(jc);
    ASSERT_TRUE(until([&] { return j.session->state() == JoinSession::State::Playing; }));
    const Welcome w = j.session->welcome();
    std::copy(w.spawn, w.spawn + 3, j.pose.position);
    ASSERT_TRUE(until([&] { return j.streamer->areaLoaded(chunkAt(j.pose), 1); }));
    // Its first poses came from elsewhere: set back where the host holds it.
    while (const std::optional<Correction> c = j.session->takeCorrection())
        std::copy(c->position, c->position + 3, j.pose.position);
    for (int i = 0; i < 5; ++i) round();
    auto refused = [&] {
        return host->moveVerdicts(MoveVerdict::TooFar) + host->moveVerdicts(MoveVerdict::TooHigh) +
               host->moveVerdicts(MoveVerdict::TooFast);
    };
    const uint64_t refusedBefore = refused(), acceptedBefore = host->moveVerdicts(MoveVerdict::Accepted);
    // Walking is fine: a little each step.
    for (int i = 0; i < 20; ++i) {
        j.pose.position[0] += 4.0f / 20.0f;
        round();
    }
    EXPECT_TRUE(until([&] { return host->moveVerdicts(MoveVerdict::Accepted) >= acceptedBefore + 20; }));
    EXPECT_EQ(refused(), refusedBefore);
    const std::array<float, 3> honest{j.pose.position[0], j.pose.position[1], j.pose.position[2]};
    const uint64_t stone = host->verdicts(EditVerdict::Applied);
    // Ten jumps far away, each with an edit where it claims to be: each is set back, no edit lands.
    for (int attempt = 1; attempt <= 10; ++attempt) {
        SCOPED_TRACE(attempt);
        j.pose.position[0] = honest[0] + 40.0f * float(attempt);
        j.pose.position[1] = attempt % 2 ? honest[1] : honest[1] + 30.0f; // far, or high up without flight
        round();
        j.session->requestEdit(
            {int32_t(std::floor(j.pose.position[0])), 61, int32_t(std::floor(j.pose.position[2])), STONE, 0});
        std::optional<Correction> back;
        ASSERT_TRUE(until([&] { return bool(back = j.session->takeCorrection()); }));
        EXPECT_NEAR(back->position[0], honest[0], 0.01f);
        EXPECT_NEAR(back->position[1], honest[1], 0.01f);
        EXPECT_GT(back->number, 0u);
        j.pose.position[0] = back->position[0];
        j.pose.position[1] = back->position[1];
        j.pose.position[2] = back->position[2];
        for (int i = 0; i < 3; ++i) round();
    }
    EXPECT_EQ(refused(), refusedBefore + 10);
    EXPECT_EQ(host->verdicts(EditVerdict::Applied), stone);
    EXPECT_TRUE(until([&] { return host->verdicts(EditVerdict::OutOfReach) >= 10u; }));
    for (int attempt = 1; attempt <= 10; ++attempt)
        EXPECT_NE(hostWorld
                      .getBlock(int32_t(std::floor(honest[0] + 40.0f * float(attempt))), 61,
                                int32_t(std::floor(honest[2])))
                      .id,
                  STONE);
    // Back where it is, its edits land again.
    j.session->requestEdit(
        {int32_t(std::floor(honest[0])), 61, int32_t(std::floor(honest[2])) + 1, STONE, 0});
    ASSERT_TRUE(until([&] { return host->verdicts(EditVerdict::Applied) == stone + 1; }));
}

} // namespace
} // namespace session
