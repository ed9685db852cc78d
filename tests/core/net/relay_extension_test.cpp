// The relay's addressed extension over real loopback sockets: routing by recipient with the source
// stamped by the relay, admission (strangers hear nothing, say nothing, have their own slots and a
// deadline), sealed connections, the flooder dropped instead of its receivers, and the relay's own thread.
// The relay runs on its own thread here, as when the game hosts; the test thread pumps the peers and
// speaks for the host through the host port.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "core/net/address.h"
#include "core/net/game_server.h"
#include "core/net/host_link.h"
#include "core/net/net_test_support.h"
#include "core/net/seal.h"

namespace core {
namespace {

using nettest::Bytes;
using nettest::Peer;

// Little-endian fields written by hand, so the tests do not trust the code under test.
void put(Bytes& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
uint64_t get(const Bytes& in, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(in[at + size_t(i)]) << (8 * i);
    return v;
}

// An addressed body: recipient, a source the relay must replace, the message type, the message.
Bytes address(uint64_t recipient, uint32_t type, const Bytes& message, uint64_t claimedSource = 0xBAD) {
    Bytes body;
    put(body, recipient, 8);
    put(body, claimedSource, 8);
    put(body, type, 4);
    body.insert(body.end(), message.begin(), message.end());
    return body;
}

struct Received {
    uint32_t frameType = 0;
    Bytes body;
};

// Takes every complete frame out of what a peer has read.
std::vector<Received> takeFrames(Peer& peer) {
    std::vector<Received> frames;
    size_t at = 0;
    while (peer.in.size() - at >= 8) {
        const uint32_t type = uint32_t(get(peer.in, at, 4));
        const size_t size = size_t(get(peer.in, at + 4, 4));
        if (peer.in.size() - at - 8 < size) break;
        frames.push_back(
            {type, Bytes(peer.in.begin() + long(at + 8), peer.in.begin() + long(at + 8 + size))});
        at += 8 + size;
    }
    peer.in.erase(peer.in.begin(), peer.in.begin() + long(at));
    return frames;
}

class RelayExtensionTest : public ::testing::Test {
  protected:
    void start(ServerLimits limits = {}) {
        server = std::make_unique<GameServer>(uint16_t(0), std::move(limits));
        server->attachHost();
        server->startThread();
    }
    void TearDown() override {
        if (server) server->stopThread();
    }

    Peer& connect(int receiveBuffer = 0) {
        const size_t before = server->clientCount();
        peers.push_back(Peer::connect(server->port(), receiveBuffer));
        EXPECT_TRUE(until([&] { return server->clientCount() == before + 1; }));
        return *peers.back();
    }

    bool until(const std::function<bool()>& done, std::chrono::seconds timeout = nettest::TIMEOUT) {
        return nettest::until(
            [this] {
                for (auto& p : peers) p->pump();
                for (HostArrival& a : server->takeHostArrivals()) arrivals.push_back(std::move(a));
            },
            done, timeout);
    }

    // The peer greets the host; the host learns its connection number from the stamp.
    uint64_t numberOf(Peer& peer) {
        const size_t before = arrivals.size();
        peer.send(nettest::frame(ADDRESSED_FRAME_TYPE, address(HOST_PEER, 77, {'h', 'i'})));
        auto greeting = [&] {
            return std::find_if(arrivals.begin() + long(before), arrivals.end(),
                                [](const HostArrival& a) { return !a.departed && a.type == 77; });
        };
        EXPECT_TRUE(until([&] { return greeting() != arrivals.end(); }));
        return greeting() != arrivals.end() ? greeting()->source : 0;
    }

    // Binds a peer to `id` and waits until the relay has done so (a frame from it carries the id).
    void admit(Peer& peer, uint64_t id, std::optional<SealKeys> keys = std::nullopt) {
        server->admitPeer(numberOf(peer), id, keys);
        const size_t before = arrivals.size();
        const Bytes probe = nettest::frame(ADDRESSED_FRAME_TYPE, address(HOST_PEER, 78, {}));
        if (keys) {
            Sealer sealer(keys->fromPeer);
            const Bytes plain = address(HOST_PEER, 78, {});
            sealers.emplace(id, std::move(sealer));
            peer.send(nettest::frame(SEALED_FRAME_TYPE, sealers.at(id).seal(plain.data(), plain.size())));
        } else {
            peer.send(probe);
        }
        ASSERT_TRUE(until([&] {
            return std::any_of(arrivals.begin() + long(before), arrivals.end(), [&](const HostArrival& a) {
                return !a.departed && a.type == 78 && a.source == id;
            });
        }));
    }

    std::unique_ptr<GameServer> server;
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<HostArrival> arrivals;
    std::map<uint64_t, Sealer> sealers;
};

TEST_F(RelayExtensionTest, AddressedFramesReachOnlyTheirRecipientsStampedWithTheirSource) {
    start();
    Peer& a = connect();
    Peer& b = connect();
    Peer& stranger = connect();
    admit(a, 10);
    admit(b, 11);
    const uint64_t strangerNumber = numberOf(stranger);
    ASSERT_NE(strangerNumber & UNADMITTED_PEER_BIT, 0u);
    arrivals.clear();

    struct Row {
        const char* name;
        Peer* from;         // null: the host port
        uint64_t recipient; // as addressed
        bool toA, toB, toStranger, toHost;
        uint64_t source; // as stamped
    };
    const Row rows[] = {
        {"a to b", &a, 11, false, true, false, false, 10},
        {"a to everyone", &a, EVERY_PEER, false, true, false, true, 10},
        {"a to the host", &a, HOST_PEER, false, false, false, true, 10},
        {"a to the stranger's number", &a, strangerNumber, false, false, false, false, 10},
        {"stranger to everyone", &stranger, EVERY_PEER, false, false, false, false, strangerNumber},
        {"stranger to a", &stranger, 10, false, false, false, false, strangerNumber},
        {"stranger to the host", &stranger, HOST_PEER, false, false, false, true, strangerNumber},
        {"host to everyone", nullptr, EVERY_PEER, true, true, false, false, HOST_PEER},
        {"host to b", nullptr, 11, false, true, false, false, HOST_PEER},
        {"host to the stranger's number", nullptr, strangerNumber, false, false, true, false, HOST_PEER},
    };
    uint32_t type = 1000;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++type;
        const Bytes message = {uint8_t(type), 1, 2, 3};
        if (row.from) {
            // Read and routed before the markers below are sent.
            const uint64_t read = server->framesReceived();
            row.from->send(nettest::frame(ADDRESSED_FRAME_TYPE, address(row.recipient, type, message)));
            ASSERT_TRUE(until([&] { return server->framesReceived() > read; }));
        } else {
            server->hostSend(row.recipient, type, message);
        }
        // A marker from the host to every peer, its own number to the stranger: once each has it, the
        // row's frame has arrived wherever it went (frames to one peer keep their order).
        server->hostSend(EVERY_PEER, 1, {});
        server->hostSend(strangerNumber, 1, {});
        if (row.from && row.toHost) {
            ASSERT_TRUE(until([&] { return !arrivals.empty(); }));
        }
        std::map<Peer*, std::vector<Received>> got;
        ASSERT_TRUE(until([&] {
            for (Peer* p : {&a, &b, &stranger})
                for (Received& r : takeFrames(*p)) got[p].push_back(std::move(r));
            for (Peer* p : {&a, &b, &stranger})
                if (got[p].empty() || get(got[p].back().body, 16, 4) != 1) return false;
            return true;
        }));
        for (auto [peer, expected] : {std::pair{&a, row.toA}, {&b, row.toB}, {&stranger, row.toStranger}}) {
            std::vector<Received>& frames = got[peer];
            frames.pop_back(); // the marker
            ASSERT_EQ(frames.size(), expected ? 1u : 0u) << (peer == &a   ? "a"
                                                             : peer == &b ? "b"
                                                                          : "stranger");
            if (!expected) continue;
            EXPECT_EQ(frames[0].frameType, ADDRESSED_FRAME_TYPE);
            EXPECT_EQ(get(frames[0].body, 0, 8), row.recipient);
            EXPECT_EQ(get(frames[0].body, 8, 8), row.source) << "the relay's stamp, not the claim";
            EXPECT_EQ(get(frames[0].body, 16, 4), type);
            EXPECT_EQ(Bytes(frames[0].body.begin() + 20, frames[0].body.end()), message);
        }
        const auto ours = std::count_if(arrivals.begin(), arrivals.end(), [&](const HostArrival& h) {
            return h.type == type && h.source == row.source && h.body == message;
        });
        EXPECT_EQ(ours, row.toHost ? 1 : 0);
        arrivals.clear();
    }

    // Designed frames still go to every other client unchanged, whoever is admitted.
    const Bytes designed = nettest::frame(0xFFFFFFFF, {9, 9});
    a.send(designed);
    ASSERT_TRUE(until([&] { return b.in == designed && stranger.in == designed; }));

    // One id per connection, one connection per id: a second binding closes the connection asking.
    Peer& c = connect();
    server->admitPeer(numberOf(c), 10, std::nullopt);
    ASSERT_TRUE(until([&] { return c.endOfStream(); }));
    // A departure reaches the host under the id the connection had.
    arrivals.clear();
    a.close();
    ASSERT_TRUE(until([&] {
        return std::any_of(arrivals.begin(), arrivals.end(),
                           [](const HostArrival& h) { return h.departed && h.source == 10; });
    }));
}

TEST_F(RelayExtensionTest, StrangersHaveTheirOwnSlotsADeadlineAndAFewBytesToGreetWith) {
    ServerLimits limits;
    limits.admission = true;
    limits.admissionTimeout = std::chrono::milliseconds(600);
    limits.maxUnadmitted = 3;
    limits.maxUnadmittedBytes = 256;
    start(limits);
    Peer& player = connect();
    admit(player, 10);
    Peer& friendPeer = connect();
    admit(friendPeer, 11);
    // Three strangers fill the waiting slots; a fourth is closed at once, and the players keep theirs.
    std::vector<Peer*> strangers;
    for (int i = 0; i < 3; ++i) strangers.push_back(&connect());
    peers.push_back(Peer::connect(server->port()));
    Peer& fourth = *peers.back();
    ASSERT_TRUE(until([&] { return fourth.endOfStream(); }));
    // Nothing reaches a stranger, nothing of a stranger's is forwarded: designed or addressed.
    strangers[0]->send(nettest::frame(7, {1}));
    strangers[0]->send(nettest::frame(ADDRESSED_FRAME_TYPE, address(EVERY_PEER, 5, {1})));
    player.send(nettest::frame(7, {2}));
    player.send(nettest::frame(ADDRESSED_FRAME_TYPE, address(EVERY_PEER, 5, {2})));
    server->hostSend(EVERY_PEER, 5, {3});
    std::vector<Received> heard;
    ASSERT_TRUE(until([&] {
        for (Received& r : takeFrames(friendPeer)) heard.push_back(std::move(r));
        return heard.size() >= 3;
    }));
    server->hostSend(EVERY_PEER, 8, {});
    ASSERT_TRUE(until([&] {
        for (Received& r : takeFrames(friendPeer)) heard.push_back(std::move(r));
        return heard.back().frameType == ADDRESSED_FRAME_TYPE && get(heard.back().body, 16, 4) == 8;
    }));
    EXPECT_EQ(heard.size(), 4u) << "the player's two frames, the host's two";
    for (const Received& r : heard) EXPECT_TRUE(r.body.empty() || r.body.back() != 1) << "the stranger's";
    // A stranger that talks at length is closed before its deadline.
    strangers[1]->send(nettest::frame(ADDRESSED_FRAME_TYPE, address(HOST_PEER, 5, Bytes(300, 'x'))));
    ASSERT_TRUE(until([&] { return strangers[1]->endOfStream(); }));
    EXPECT_FALSE(strangers[2]->endOfStream());
    // The others are closed at their deadline; the players stay and still hear each other.
    ASSERT_TRUE(until([&] { return strangers[0]->endOfStream() && strangers[2]->endOfStream(); }));
    for (Peer* s : strangers) {
        EXPECT_TRUE(takeFrames(*s).empty()) << "a stranger received a frame";
    }
    EXPECT_FALSE(player.endOfStream());
    EXPECT_FALSE(friendPeer.endOfStream());
    takeFrames(friendPeer);
    player.send(nettest::frame(ADDRESSED_FRAME_TYPE, address(11, 6, {4})));
    ASSERT_TRUE(until([&] {
        const auto frames = takeFrames(friendPeer);
        return !frames.empty() && get(frames[0].body, 8, 8) == 10;
    }));
    // And a stranger arriving now finds a slot again.
    Peer& late = connect();
    EXPECT_NE(numberOf(late) & UNADMITTED_PEER_BIT, 0u);
}

// The hosting game's port hands what it sent over in batches, when the session flushes or polls, and
// every player hears its messages in the order they were sent.
TEST_F(RelayExtensionTest, TheHostPortHandsOverItsMessagesInOrder) {
    start();
    Peer& a = connect();
    Peer& b = connect();
    admit(a, 10);
    admit(b, 11);
    takeFrames(a);
    takeFrames(b);
    HostLink port(*server);
    for (uint8_t i = 0; i < 60; ++i) port.sendFrame(i % 3 == 0 ? EVERY_PEER : 10 + i % 2, 40, {i});
    port.flush();
    port.sendFrame(11, 41, {60});
    port.sendFrame(10, 41, {61});
    port.pollFrames([](const LinkFrame&) {}); // polling hands over what waits first
    std::map<uint64_t, Bytes> heard;
    ASSERT_TRUE(until([&] {
        for (auto* peer : {&a, &b})
            for (const Received& r : takeFrames(*peer)) heard[peer == &a ? 10 : 11].push_back(r.body.back());
        return heard[10].size() == 41 && heard[11].size() == 41;
    }));
    Bytes forA, forB;
    for (uint8_t i = 0; i < 60; ++i) {
        if (i % 3 == 0 || i % 2 == 0) forA.push_back(i);
        if (i % 3 == 0 || i % 2 == 1) forB.push_back(i);
    }
    forA.push_back(61);
    forB.push_back(60);
    EXPECT_EQ(heard[10], forA);
    EXPECT_EQ(heard[11], forB);
}

TEST_F(RelayExtensionTest, SealedConnectionsCarryNothingInTheClearAndCloseOnAnyForgery) {
    ServerLimits limits;
    limits.admission = true;
    start(limits);
    SealKeys aKeys, bKeys;
    for (size_t i = 0; i < SEAL_KEY_BYTES; ++i) {
        aKeys.fromPeer[i] = uint8_t(i);
        aKeys.toPeer[i] = uint8_t(100 + i);
        bKeys.fromPeer[i] = uint8_t(50 + i);
        bKeys.toPeer[i] = uint8_t(150 + i);
    }
    Peer& a = connect();
    Peer& b = connect();
    admit(a, 10, aKeys);
    admit(b, 11, bKeys);
    // a's sealed frame to b is opened, stamped and sealed again for b; the secret never shows on b's wire.
    const Bytes secret = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'c', 'e', 'l', 'l', 's'};
    const Bytes plain = address(11, 9, secret);
    a.send(nettest::frame(SEALED_FRAME_TYPE, sealers.at(10).seal(plain.data(), plain.size())));
    server->hostSend(11, 9, secret);
    Opener bOpens(bKeys.toPeer);
    std::vector<Bytes> opened;
    ASSERT_TRUE(until([&] {
        for (const Received& r : takeFrames(b)) {
            EXPECT_EQ(r.frameType, SEALED_FRAME_TYPE);
            EXPECT_EQ(std::search(r.body.begin(), r.body.end(), secret.begin(), secret.end()), r.body.end());
            auto o = bOpens.open(r.body.data(), r.body.size());
            EXPECT_TRUE(o);
            if (o) opened.push_back(*o);
        }
        return opened.size() >= 2;
    }));
    // From two connections, so in either order.
    if (get(opened[0], 8, 8) != 10) std::swap(opened[0], opened[1]);
    EXPECT_EQ(get(opened[0], 8, 8), 10u) << "stamped with a's id";
    EXPECT_EQ(get(opened[1], 8, 8), HOST_PEER);
    EXPECT_EQ(Bytes(opened[0].begin() + 20, opened[0].end()), secret);

    // Anything that is not the next sealed frame under a's key closes a: in the clear, replayed, changed.
    struct Row {
        const char* name;
        std::function<Bytes(Sealer&)> frame;
    };
    Bytes replayed;
    const std::vector<Row> rows = {
        {"in the clear", [&](Sealer&) { return nettest::frame(ADDRESSED_FRAME_TYPE, plain); }},
        {"changed",
         [&](Sealer& s) {
             Bytes sealed = s.seal(plain.data(), plain.size());
             sealed[3] ^= 1;
             return nettest::frame(SEALED_FRAME_TYPE, sealed);
         }},
        {"replayed",
         [&](Sealer& s) {
             const Bytes first = nettest::frame(SEALED_FRAME_TYPE, s.seal(plain.data(), plain.size()));
             return nettest::concat({first, first});
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SealKeys keys;
        keys.fromPeer[0] = uint8_t(row.name[0]);
        keys.toPeer[0] = uint8_t(row.name[1]);
        Peer& p = connect();
        const uint64_t id = 20 + uint64_t(peers.size());
        admit(p, id, keys);
        p.send(row.frame(sealers.at(id)));
        ASSERT_TRUE(until([&] { return p.endOfStream(); }));
    }
    EXPECT_FALSE(b.endOfStream());
}

TEST_F(RelayExtensionTest, AFloodingSenderIsDroppedNotTheReceiverItFloods) {
    ServerLimits limits;
    limits.maxPendingBytes = 1u << 20;
    start(limits);
    Peer& flooder = connect();
    Peer& victim = connect(4096);
    Peer& other = connect();
    admit(flooder, 10);
    admit(victim, 11);
    admit(other, 12);
    victim.reading = false; // it reads later: for now everything for it queues at the relay
    const Bytes big = nettest::frame(ADDRESSED_FRAME_TYPE, address(11, 5, Bytes(64 << 10, 'f')));
    for (int i = 0; i < 400 && !flooder.endOfStream(); ++i) {
        flooder.send(big);
        until([&] { return flooder.unsent() == 0 || flooder.endOfStream(); });
    }
    ASSERT_TRUE(until([&] { return flooder.endOfStream(); }));
    // The host still reaches the victim, which now reads again.
    victim.reading = true;
    server->hostSend(11, 6, {1});
    ASSERT_TRUE(until([&] {
        const auto frames = takeFrames(victim);
        return std::any_of(frames.begin(), frames.end(),
                           [](const Received& r) { return get(r.body, 8, 8) == HOST_PEER; });
    }));
    EXPECT_FALSE(victim.endOfStream());
    EXPECT_FALSE(other.endOfStream());
}

TEST_F(RelayExtensionTest, TheRelayThreadForwardsWithoutPollsAndHandsBackToPolling) {
    start();
    Peer& a = connect();
    Peer& b = connect();
    const Bytes f = nettest::frame(3, {1, 2});
    a.send(f);
    ASSERT_TRUE(until([&] { return b.in == f; })) << "forwarded by the thread: nobody polls";
    EXPECT_EQ(server->framesReceived(), 1u);
    server->stopThread();
    b.in.clear();
    a.send(f);
    ASSERT_TRUE(nettest::until(
        [&] {
            server->poll();
            a.pump();
            b.pump();
        },
        [&] { return b.in == f; }));
}

} // namespace
} // namespace core
