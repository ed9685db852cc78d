// Host and join sessions over a real relay on loopback, all in this process: admission, chunk serving
// (the host streaming around every player, joiners streaming from the host), the host's checks of
// joiners' edits, announcements (the tick's changes too) reaching every joiner in order, mob poses,
// leaving and refusals. Each round polls the relay and steps every session and streamer on this thread;
// the streamers' loaders and the host's packer run on their own.
#include "session/session.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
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

constexpr uint16_t STONE = 1;
constexpr uint16_t DIRT = 3;

constexpr int VIEW = stream::MIN_VIEW_DISTANCE;                 // the host's and the joiners' view distance
constexpr size_t VIEW_CHUNKS = (2 * VIEW + 3) * (2 * VIEW + 3); // what a joiner asks for: the view and a ring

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
        world::BlockRegistry::instance().reset();
        world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    }

    void startHost(HostConfig config = {}) {
        server = std::make_unique<core::GameServer>(uint16_t(0));
        ASSERT_TRUE(hostLink.connect("127.0.0.1", server->port()));
        hostWorld.generateStartArea();
        // The host's world streams like the game's: generated ground beyond the start area.
        hostStreamer = std::make_unique<stream::ChunkStreamer>(
            hostWorld, 1,
            [](int32_t, int32_t, world::Chunk& chunk) {
                world::generateFlatChunk(chunk);
                return false;
            },
            [](int32_t, int32_t, const world::Chunk&) { return true; }); // the host's saves: not kept here
        hostStreamer->setViewDistance(VIEW);
        hostStreamer->replaceStartAreaRim();
        // As in the game: light or an edit that reaches a chunk before it streamed in makes it first.
        hostWorld.setChunkIo({[this](int32_t cx, int32_t cz, world::Chunk& chunk) {
                                  return hostStreamer->loadNow(cx, cz, chunk);
                              },
                              nullptr, [](int32_t, int32_t) { return true; }});
        config.viewDistance = VIEW;
        host = std::make_unique<HostSession>(hostLink, hostWorld, config);
    }

    Joiner& addJoiner(JoinConfig config = {}) {
        joiners.push_back(std::make_unique<Joiner>());
        Joiner& j = *joiners.back();
        EXPECT_TRUE(j.link.connect("127.0.0.1", server->port()));
        if (config.name == "player") config.name = "j" + std::to_string(joiners.size());
        j.pose.name = config.name;
        j.session = std::make_unique<JoinSession>(j.link, j.world, config);
        j.streamer = std::make_unique<stream::ChunkStreamer>(j.world, 1, nullptr, nullptr);
        j.streamer->setViewDistance(VIEW);
        connectStreaming(*j.session, *j.streamer);
        return j;
    }

    void round() {
        server->poll();
        if (hostTicks) host->tickWorld();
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

    bool until(const std::function<bool()>& done) {
        return nettest::until([this] { round(); }, done, std::chrono::seconds(20));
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
    }

    std::unique_ptr<core::GameServer> server;
    RelayLink hostLink;
    world::World hostWorld;
    std::unique_ptr<stream::ChunkStreamer> hostStreamer;
    bool hostStreaming = true;
    std::unique_ptr<HostSession> host;
    Pose hostPose{{0.5f, 62.62f, 0.5f}, 0, 0, "host"};
    bool hostTicks = false;        // the host's world ticks in every round, as in the game's fixed step
    std::vector<MobPose> hostMobs; // sent every step
    std::vector<std::unique_ptr<Joiner>> joiners;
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
    for (int r = 0; r < 40; ++r) {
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

TEST_F(SessionTest, JoinersSeeTheHostsMobs) {
    startHost();
    Joiner& a = addJoiner();
    ASSERT_TRUE(until([&] { return a.session->state() == JoinSession::State::Playing; }));
    // Three mobs fall onto the start area and wander; one is held still (it never draws a direction).
    world::Registry mobs;
    for (int i = 0; i < 3; ++i) world::spawnMob(mobs, i, glm::vec3(2.0f + 3.0f * float(i), 62.0f, 4.0f));
    mobs.get<world::CAI>(world::Entity(2)).timer = std::numeric_limits<float>::infinity();
    for (int s = 0; s < 30; ++s) world::updateMobs(mobs, hostWorld, 0.05f);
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
        for (int s = 0; s < 20; ++s) world::updateMobs(mobs, hostWorld, 0.05f);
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
    for (int i = 0; i < 10; ++i) round(); // the last announcements land
    const world::ChunkKey at = chunkAt(a.pose);
    ASSERT_GE(at.cx, 12);
    for (int32_t dz = -VIEW - 1; dz <= VIEW + 1; ++dz)
        for (int32_t dx = -VIEW - 1; dx <= VIEW + 1; ++dx) {
            SCOPED_TRACE(std::to_string(at.cx + dx) + "," + std::to_string(at.cz + dz));
            const world::Chunk* mine = hostWorld.findChunk(at.cx + dx, at.cz + dz);
            const world::Chunk* theirs = a.world.findChunk(at.cx + dx, at.cz + dz);
            ASSERT_TRUE(mine && theirs) << "the host keeps the world loaded around its joiner";
            EXPECT_EQ(chunkCells(*mine), chunkCells(*theirs));
        }
    EXPECT_EQ(a.world.getBlock(at.cx * 16 + 5, 60, 5).id, 2) << "generated ground, not air";
    EXPECT_EQ(a.world.getBlock(at.cx * 16 + 5, 70, 5).skyLight(), 15) << "lit from its own cells";
    EXPECT_EQ(a.world.findChunk(0, 0), nullptr) << "left behind beyond the view distance + 2";
    EXPECT_NE(hostWorld.findChunk(0, 0), nullptr) << "the host's own player stands there";
    EXPECT_EQ(hostWorld.findChunk(6, 8), nullptr) << "nor around anyone";
    EXPECT_EQ(a.session->received().faults(), 0u);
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
        {"a fluid id the tick owns", {8, 61, 6, 102, 0}, EditVerdict::UnknownBlock},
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
    raw.send(hello.type, hello.body);
    Inbox in(out.id());
    std::optional<Welcome> answer;
    ASSERT_TRUE(until([&] {
        raw.poll([&](uint32_t type, const std::vector<uint8_t>& body) {
            if (auto m = in.accept(type, body.data(), body.size()))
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
    // A peer on the relay that never joined reads the traffic, learns a's id, and sends an edit and a
    // farewell under it, far ahead in a's sequence.
    RelayLink stranger;
    ASSERT_TRUE(stranger.connect("127.0.0.1", server->port()));
    uint64_t victim = 0;
    ASSERT_TRUE(until([&] {
        stranger.poll([&](uint32_t type, const std::vector<uint8_t>& body) {
            if (type == uint32_t(MessageType::Pose) && body.size() >= 8) {
                uint64_t sender = 0;
                for (int i = 0; i < 8; ++i) sender |= uint64_t(body[size_t(i)]) << (8 * i);
                if (sender != host->id()) victim = sender;
            }
        });
        return victim != 0;
    }));
    ASSERT_EQ(victim, a.session->id());
    BlockEdit edit;
    edit.changes = {{8, 60, 8, 0, 0}};
    const uint64_t untaggedBefore = host->received().dropped(DropReason::Untagged);
    for (const Payload& p : {Payload(edit), Payload(Goodbye{})}) {
        Message forged{{victim, host->id(), 1'000'000}, p};
        const EncodedMessage m = encode(forged);
        stranger.send(m.type, m.body);
    }
    ASSERT_TRUE(until([&] {
        stranger.poll([](uint32_t, const std::vector<uint8_t>&) {});
        return host->received().dropped(DropReason::Untagged) >= untaggedBefore + 2;
    }));
    for (int i = 0; i < 10; ++i) round();
    EXPECT_EQ(hostWorld.getBlock(8, 60, 8).id, 2) << "the forged edit was not applied";
    EXPECT_TRUE(host->players().count(victim)) << "nor the forged farewell";
    // The forgeries did not move a's sequence either: its own edits still count.
    a.session->requestEdit({8, 60, 8, 0, 0});
    ASSERT_TRUE(
        until([&] { return hostWorld.getBlock(8, 60, 8).id == 0 && a.world.getBlock(8, 60, 8).id == 0; }));
    EXPECT_EQ(a.session->received().faults(), a.session->received().dropped(DropReason::Untagged))
        << "a dropped the forgeries it saw pass, and nothing of the host's";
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
    stranger.send(m.type, m.body);
    m = out.make(host->id(), ChunkRequest{{{0, 0}}});
    stranger.send(m.type, m.body);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        nettest::Bytes junk = nettest::randomBytes(seed * 13, seed);
        // Addressed to the host where it is long enough to be: junk for another peer is not even read.
        for (size_t i = 8; i < 16 && i < junk.size(); ++i) junk[i] = uint8_t(host->id() >> (8 * (i - 8)));
        stranger.send(uint32_t(MessageType::Hello) + seed % 9, junk);
    }
    auto leaving = nettest::Peer::connect(server->port());
    leaving->send(nettest::header(uint32_t(MessageType::ChunkData), 5000));
    leaving->close();
    const uint64_t servedBefore = host->chunksServed();
    ASSERT_TRUE(until([&] {
        stranger.poll([](uint32_t, const std::vector<uint8_t>&) {});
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
    ASSERT_TRUE(until([&] {
        for (auto& j : joiners)
            if (j->session->state() != JoinSession::State::Playing) return false;
        return true;
    }));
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

} // namespace
} // namespace session
