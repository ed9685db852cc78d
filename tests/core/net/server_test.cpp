// The relay over real loopback sockets: forwarding, removal, split and coalesced frames, and the
// hardening bounds. Single-threaded: the test polls the server between pumping its peers.
#include "core/net/game_server.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/game_client.h"
#include "core/net/net_test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NET_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NET_SANITIZED 1
#endif
#endif

namespace core {
namespace {

using nettest::Bytes;
using nettest::Peer;

class RelayTest : public ::testing::Test {
  protected:
    void start(ServerLimits limits = {}) {
        server = std::make_unique<GameServer>(uint16_t(0), std::move(limits));
    }

    /// Connects a new peer and waits until the server has listed it.
    Peer& join(int receiveBuffer = 0) {
        const size_t before = server->clientCount();
        peers.push_back(Peer::connect(server->port(), receiveBuffer));
        EXPECT_TRUE(nettest::until(step(), [&] { return server->clientCount() == before + 1; }));
        return *peers.back();
    }

    std::function<void()> step() {
        return [this] {
            server->poll();
            for (auto& p : peers) p->pump();
        };
    }

    bool until(const std::function<bool()>& done) { return nettest::until(step(), done); }

    /// Lets every peer exchange a marker frame with `marker`'s receivers, so whatever the server still
    /// had to forward has arrived (frames to one peer keep their order).
    void settle(Peer& from, std::initializer_list<Peer*> receivers, const Bytes& markerFrame) {
        std::vector<size_t> wanted;
        for (Peer* r : receivers) wanted.push_back(r->in.size() + markerFrame.size());
        from.send(markerFrame);
        ASSERT_TRUE(until([&] {
            size_t i = 0;
            for (Peer* r : receivers)
                if (r->in.size() < wanted[i++]) return false;
            return true;
        }));
    }

    nettest::LogCapture log; // before the server: it captures the start line too
    std::unique_ptr<GameServer> server;
    std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(RelayTest, ForwardsEveryFrameToEveryOtherClientUnchanged) {
    start();
    Peer& a = join();
    Peer& b = join();
    Peer& c = join();
    EXPECT_EQ(log.count("New client connected!"), 3u);
    EXPECT_EQ(log.count("Server started on port " + std::to_string(server->port())), 1u);

    const Bytes fromA =
        nettest::concat({nettest::frame(0, nettest::randomBytes(100, 1)), nettest::frame(0xFFFFFFFFu, {}),
                         nettest::frame(0x12345678u, nettest::randomBytes(70000, 2))});
    a.send(fromA);
    ASSERT_TRUE(until([&] { return b.in.size() >= fromA.size() && c.in.size() >= fromA.size(); }));
    const Bytes fromB = nettest::frame(5, nettest::randomBytes(10, 3));
    b.send(fromB);
    ASSERT_TRUE(
        until([&] { return a.in.size() >= fromB.size() && c.in.size() >= fromA.size() + fromB.size(); }));
    settle(c, {&a, &b}, nettest::frame(6, {}));

    EXPECT_EQ(a.in, nettest::concat({fromB, nettest::frame(6, {})})) << "a sender never gets its own frames";
    EXPECT_EQ(b.in, nettest::concat({fromA, nettest::frame(6, {})}));
    EXPECT_EQ(c.in, nettest::concat({fromA, fromB}));
    EXPECT_EQ(server->framesReceived(), 5u);
    EXPECT_EQ(log.count("New client connected!"), 3u);
}

TEST_F(RelayTest, LoneFrameGoesNowhereAndLateJoinersGetOnlyLaterFrames) {
    start();
    Peer& a = join();
    const Bytes first = nettest::frame(1, nettest::randomBytes(50, 1));
    a.send(first);
    ASSERT_TRUE(until([&] { return server->framesReceived() == 1; }));

    Peer& b = join();
    const Bytes second = nettest::frame(2, nettest::randomBytes(60, 2));
    a.send(second); // the lone client's next header was read: this one is forwarded
    ASSERT_TRUE(until([&] { return b.in.size() >= second.size(); }));

    Peer& c = join();
    const Bytes third = nettest::frame(3, nettest::randomBytes(70, 3));
    a.send(third);
    ASSERT_TRUE(
        until([&] { return b.in.size() >= second.size() + third.size() && c.in.size() >= third.size(); }));
    settle(b, {&a, &c}, nettest::frame(4, {}));

    EXPECT_EQ(b.in, nettest::concat({second, third}));
    EXPECT_EQ(c.in, nettest::concat({third, nettest::frame(4, {})}));
    EXPECT_EQ(a.in, nettest::frame(4, {}));
}

TEST_F(RelayTest, PeersThatGoAwayAreRemoved) {
    struct Row {
        const char* name;
        Bytes sentBeforeClosing;
        bool forwarded; // whether the bytes form a complete frame the others receive
    };
    const Bytes whole = nettest::frame(8, nettest::randomBytes(40, 1));
    Bytes midBody = nettest::frame(8, nettest::randomBytes(100, 2));
    midBody.resize(8 + 40);
    const Bytes partialHeader = {1, 2, 3, 4, 5};
    const std::vector<Row> rows = {{"closes between frames", whole, true},
                                   {"closes mid-body", midBody, false},
                                   {"closes after 5 of 8 header bytes", partialHeader, false},
                                   {"closes before sending anything", {}, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        peers.clear();
        start();
        Peer& a = join();
        Peer& b = join();
        Peer& c = join();
        b.send(row.sentBeforeClosing);
        ASSERT_TRUE(until([&] { return b.unsent() == 0; }));
        if (row.forwarded) {
            ASSERT_TRUE(until([&] { return c.in.size() >= row.sentBeforeClosing.size(); }));
        }
        b.close();
        ASSERT_TRUE(until([&] { return server->clientCount() == 2; }));

        const Bytes later = nettest::frame(9, nettest::randomBytes(30, 3));
        a.send(later);
        ASSERT_TRUE(until([&] { return c.in.size() >= later.size() + (row.forwarded ? whole.size() : 0); }));
        settle(c, {&a}, nettest::frame(10, {}));
        EXPECT_EQ(c.in, row.forwarded ? nettest::concat({whole, later}) : later);
        EXPECT_EQ(a.in,
                  row.forwarded ? nettest::concat({whole, nettest::frame(10, {})}) : nettest::frame(10, {}));
        EXPECT_EQ(server->clientCount(), 2u);
    }
    EXPECT_EQ(log.count("[error]"), 0u) << "disconnects are silent";
    EXPECT_EQ(log.count("[warning]"), 0u) << "disconnects are silent";
}

TEST_F(RelayTest, SplitAndCoalescedWritesArriveIdentically) {
    start();
    Peer& a = join();
    Peer& b = join();
    const Bytes split =
        nettest::concat({nettest::frame(1, nettest::randomBytes(20, 1)), nettest::frame(2, {}),
                         nettest::frame(3, nettest::randomBytes(9, 2))});
    a.sendByteByByte(split, step());
    Bytes coalesced;
    for (uint32_t i = 0; i < 200; ++i) {
        Bytes f = nettest::frame(i, nettest::randomBytes(i * 37 % 300, i));
        coalesced.insert(coalesced.end(), f.begin(), f.end());
    }
    a.send(coalesced);
    const Bytes expected = nettest::concat({split, coalesced});
    ASSERT_TRUE(until([&] { return b.in.size() >= expected.size(); }));
    EXPECT_EQ(b.in, expected);
    EXPECT_EQ(server->framesReceived(), 203u);
}

// --- Hardening ---

TEST_F(RelayTest, HostileBytesCostOnlyTheConnectionThatSentThem) {
    // Announcements beyond the frame bound (one past it, the largest sizes a header holds) are closed
    // by the relay without allocating the body; noise costs its sender at most its connection. After
    // each, the others go on: what of the hostile bytes reached them are whole frames from their
    // start (none of an oversized announcement), then the next frame of a well-behaved peer.
    struct Row {
        std::string name;
        Bytes bytes;
        bool oversized; // the relay closes the sender itself and passes none of its bytes on
    };
    std::vector<Row> rows;
    for (uint32_t size : {4097u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        rows.push_back({"announces " + std::to_string(size) + " bytes",
                        nettest::concat({nettest::header(7, size), nettest::randomBytes(1000, 2)}), true});
    for (uint32_t seed = 1; seed <= 8; ++seed)
        rows.push_back({"noise of seed " + std::to_string(seed), nettest::randomBytes(20000, seed), false});

    ServerLimits limits;
    limits.maxFrameBytes = 4096;
    start(limits);
    Peer& a = join();
    Peer& b = join();
    const Bytes atLimit = nettest::frame(1, nettest::randomBytes(4096, 1));
    a.send(atLimit);
    ASSERT_TRUE(until([&] { return b.in.size() >= atLimit.size(); }));
    EXPECT_EQ(b.in, atLimit);

    uint32_t markerSeed = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Peer& hostile = join();
        const size_t residentBefore = nettest::residentBytes();
        const size_t had = b.in.size();
        hostile.send(row.bytes);
        if (row.oversized) {
            ASSERT_TRUE(until([&] { return hostile.endOfStream() && server->clientCount() == 2; }));
        } else {
            ASSERT_TRUE(until([&] { return hostile.unsent() == 0 || hostile.endOfStream(); }));
            hostile.close();
            ASSERT_TRUE(until([&] { return server->clientCount() == 2; }));
        }
        EXPECT_LT(nettest::residentBytes(), residentBefore + (32u << 20)) << "no body was allocated";
        EXPECT_TRUE(hostile.in.empty());

        const Bytes marker = nettest::frame(0xABCDu, nettest::randomBytes(10, ++markerSeed));
        a.send(marker);
        ASSERT_TRUE(until([&] { return b.in.size() >= had + marker.size(); }));
        const Bytes got(b.in.begin() + long(had), b.in.end());
        ASSERT_GE(got.size(), marker.size());
        const size_t fromHostile = got.size() - marker.size();
        if (row.oversized) {
            EXPECT_EQ(fromHostile, 0u);
        }
        ASSERT_LE(fromHostile, row.bytes.size());
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(fromHostile), row.bytes.begin()));
        EXPECT_TRUE(std::equal(marker.begin(), marker.end(), got.begin() + long(fromHostile)));
    }
    EXPECT_TRUE(a.in.empty());
}

TEST_F(RelayTest, ReceiverThatNeverReadsIsDroppedAtThePendingBound) {
    ServerLimits limits;
    limits.maxPendingBytes = 1u << 20;
    start(limits);
    Peer& a = join();
    Peer& b = join();
    Peer& stuck = join(4096);
    stuck.reading = false;
    Bytes all;
    // Sent in batches of 8 frames (512 KiB), each once b has everything before it: a reader that keeps
    // up stays below the bound however slowly the test gets to read, while the stuck peer's backlog
    // grows past it.
    size_t sent = 0;
    for (uint32_t i = 0; i < 300; ++i) {
        Bytes f = nettest::frame(i, nettest::randomBytes(65536, i));
        all.insert(all.end(), f.begin(), f.end());
        if (i % 8 == 7 || i == 299) {
            a.send(Bytes(all.begin() + long(sent), all.end()));
            sent = all.size();
            ASSERT_TRUE(until([&] { return b.in.size() >= all.size(); })) << "after frame " << i;
        }
    }
    EXPECT_EQ(b.in, all) << "the others keep receiving everything, in order";
    EXPECT_EQ(server->clientCount(), 2u) << "the stuck peer was dropped";
    // The dropped peer sees its stream end once it reads what the kernel still held for it.
    stuck.reading = true;
    ASSERT_TRUE(until([&] { return stuck.endOfStream(); }));
    EXPECT_LT(stuck.in.size(), all.size());
}

// How a game that quits makes sure its own relay has passed on its last frames: the client's count of
// frames written, the relay's count of frames read from that client, and whether the relay still has
// frames to write.
TEST_F(RelayTest, CountsFramesPerClientAndTellsWhileFramesWaitToBeWritten) {
    start();
    Peer& other = join();
    Peer& slow = join(4096);
    slow.reading = false;
    GameClient client;
    client.connect("127.0.0.1", server->port());
    const auto stepAll = [&] {
        step()();
        client.poll();
    };
    ASSERT_TRUE(nettest::until(stepAll, [&] { return server->clientCount() == 3; }));
    EXPECT_EQ(server->framesReceivedFrom(client.localEndpoint()), 0u);
    EXPECT_FALSE(server->sending());

    other.send(nettest::concat({nettest::frame(1, {}), nettest::frame(2, {})}));
    // 6 MiB: more than the kernel buffers the slow peer's connection (4 MiB at most here), less than
    // the relay's pending bound.
    constexpr uint32_t FRAMES = 12;
    for (uint32_t i = 0; i < FRAMES; ++i) client.sendFrame(10 + i, nettest::randomBytes(512 << 10, i));
    ASSERT_TRUE(nettest::until(stepAll,
                               [&] {
                                   return client.framesSent() == FRAMES &&
                                          server->framesReceivedFrom(client.localEndpoint()) == FRAMES &&
                                          server->framesReceived() == FRAMES + 2;
                               }))
        << "sent " << client.framesSent() << ", read " << server->framesReceivedFrom(client.localEndpoint());
    EXPECT_EQ(server->framesReceivedFrom(asio::ip::tcp::endpoint{}), 0u) << "no client there";
    // The relay holds what the slow peer's connection cannot take until it reads.
    EXPECT_TRUE(server->sending());
    slow.reading = true;
    ASSERT_TRUE(nettest::until(stepAll, [&] { return !server->sending(); }));
    EXPECT_EQ(server->clientCount(), 3u);
}

TEST_F(RelayTest, SlowSendersLoseTheirSlotsAtTheFrameDeadline) {
    ServerLimits limits;
    limits.frameTimeout = std::chrono::milliseconds(400);
    start(limits);
    // An idle connection between frames keeps its slot however long the others take.
    Peer& idle = join();
    idle.send(nettest::frame(1, nettest::randomBytes(20, 1)));
    ASSERT_TRUE(until([&] { return server->framesReceived() == 1; }));

    // Ways to start a frame and stall: a 1 MiB announcement and 10 bytes of it, the header alone, part
    // of a header.
    const std::vector<Bytes> stalls = {
        nettest::concat({nettest::header(2, 1u << 20), nettest::randomBytes(10, 2)}),
        nettest::header(2, 1u << 20), Bytes{1, 2, 3, 4, 5}};
    struct Slow {
        Peer* peer;
        nettest::Clock::time_point sent;
    };
    std::vector<Slow> slow;
    for (size_t i = 0; i < 40; ++i) {
        peers.push_back(Peer::connect(server->port()));
        slow.push_back({peers.back().get(), nettest::Clock::now()});
        peers.back()->send(stalls[i % stalls.size()]);
        server->poll();
    }
    // 31 take the free slots, the rest are refused; after the deadline every slot is free again.
    ASSERT_TRUE(until([&] {
        for (const Slow& s : slow)
            if (!s.peer->endOfStream()) return false;
        return true;
    }));
    const auto closed = nettest::Clock::now();
    EXPECT_EQ(server->clientCount(), 1u);
    EXPECT_FALSE(idle.endOfStream());
    EXPECT_GE(closed - slow.front().sent, limits.frameTimeout)
        << "the first slot was held until its deadline";

    std::vector<Peer*> fresh;
    for (int i = 0; i < 31; ++i) fresh.push_back(&join());
    const Bytes f = nettest::frame(3, nettest::randomBytes(30, 3));
    idle.send(f);
    ASSERT_TRUE(until([&] {
        for (Peer* p : fresh)
            if (p->in.size() < f.size()) return false;
        return true;
    }));
    for (Peer* p : fresh) EXPECT_EQ(p->in, f);
}

TEST_F(RelayTest, FrameDeadlineClosesOnlyStalledFrames) {
    ServerLimits limits;
    limits.frameTimeout = std::chrono::milliseconds(300);
    start(limits);
    Peer& a = join();
    Peer& b = join();
    // A frame that trickles in but completes before its deadline is relayed; the sender stays.
    const Bytes body = nettest::randomBytes(200000, 4);
    const Bytes whole = nettest::frame(4, body);
    a.send(Bytes(whole.begin(), whole.begin() + 1000));
    ASSERT_TRUE(until([&] { return a.unsent() == 0; }));
    a.send(Bytes(whole.begin() + 1000, whole.end()));
    ASSERT_TRUE(until([&] { return b.in.size() >= whole.size(); }));
    EXPECT_EQ(b.in, whole);
    // Then idle for longer than the deadline, and a later frame still goes through.
    const auto idleSince = nettest::Clock::now();
    ASSERT_TRUE(until([&] { return nettest::Clock::now() - idleSince > 2 * limits.frameTimeout; }));
    EXPECT_EQ(server->clientCount(), 2u);
    const Bytes later = nettest::frame(5, {9});
    a.send(later);
    ASSERT_TRUE(until([&] { return b.in.size() >= whole.size() + later.size(); }));
    EXPECT_FALSE(a.endOfStream());
}

TEST_F(RelayTest, FloodOfEmptyFramesKeepsMemoryWithinThePendingBound) {
    const ServerLimits limits; // the shipped bound: 8 MiB per receiver
    start(limits);
    Peer& sender = join();
    constexpr size_t READERS = 8;
    for (size_t i = 0; i < READERS; ++i) join(4096).reading = false;
    const size_t startResident = nettest::residentBytes();
#ifdef NET_SANITIZED
    // The sanitizer's allocator keeps freed memory in a quarantine of its own (up to 256 MiB) and adds red
    // zones to every allocation: resident memory says nothing about the relay there, only the drops do.
    constexpr bool CHECK_RESIDENT = false;
#else
    constexpr bool CHECK_RESIDENT = true;
#endif
    const size_t allowed = limits.maxPendingBytes * READERS + (32u << 20);

    Bytes batch;
    for (int i = 0; i < 8192; ++i) {
        const Bytes f = nettest::frame(uint32_t(i), {});
        batch.insert(batch.end(), f.begin(), f.end());
    }
    size_t peak = startResident;
    const bool allDropped = until([&] {
        if (sender.unsent() == 0) sender.send(batch);
        peak = std::max(peak, nettest::residentBytes());
        // Past the bound the outcome is known; flooding on would only take time.
        return server->clientCount() == 1 || (CHECK_RESIDENT && peak > startResident + allowed);
    });
    ASSERT_TRUE(allDropped);
    if (CHECK_RESIDENT) {
        EXPECT_LE(peak - startResident, allowed)
            << "resident memory grew by " << ((peak - startResident) >> 20) << " MiB during the flood";
    }
    EXPECT_EQ(server->clientCount(), 1u) << "every reader that never reads was dropped";
    EXPECT_FALSE(sender.endOfStream());
}

TEST_F(RelayTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    ServerLimits limits;
    limits.maxClients = 2;
    start(limits);
    Peer& a = join();
    Peer& b = join();
    peers.push_back(Peer::connect(server->port()));
    Peer& refused = *peers.back();
    ASSERT_TRUE(until([&] { return refused.endOfStream(); }));
    EXPECT_EQ(server->clientCount(), 2u);
    EXPECT_EQ(log.count("New client connected!"), 2u);

    const Bytes f = nettest::frame(1, nettest::randomBytes(10, 1));
    a.send(f);
    ASSERT_TRUE(until([&] { return b.in.size() >= f.size(); }));
    EXPECT_TRUE(refused.in.empty());

    b.close(); // a freed place can be taken again
    ASSERT_TRUE(until([&] { return server->clientCount() == 1; }));
    Peer& d = join();
    a.send(f);
    ASSERT_TRUE(until([&] { return d.in.size() >= f.size(); }));
    EXPECT_EQ(d.in, f);
}

TEST(ServerSetUp, ListensOnLoopbackUnlessConfiguredOtherwise) {
    nettest::LogCapture log;
    {
        GameServer server(0);
        EXPECT_EQ(server.localEndpoint().address(), asio::ip::make_address("127.0.0.1"));
        EXPECT_EQ(log.count("unauthenticated"), 0u);
    }
    ServerLimits open;
    open.bindAddress = "0.0.0.0";
    GameServer server(0, open);
    EXPECT_TRUE(server.localEndpoint().address().is_unspecified());
    EXPECT_EQ(log.count("[warning]"), 1u);
    EXPECT_EQ(log.count("unauthenticated"), 1u);
    // Still reachable over loopback, which is all the test talks to.
    auto peer = Peer::connect(server.port());
    EXPECT_TRUE(nettest::until([&] { server.poll(); }, [&] { return server.clientCount() == 1; }));
}

TEST(ServerSetUp, BadAddressOrTakenPortIsAClearError) {
    nettest::LogCapture log;
    for (const char* address : {"not-an-address", "", "127.0.0.256", "localhost"}) {
        SCOPED_TRACE(address);
        ServerLimits limits;
        limits.bindAddress = address;
        try {
            GameServer server(0, limits);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("server.bind"), std::string::npos) << e.what();
        }
    }
    nettest::Listener other;
    try {
        GameServer server(other.port);
        ADD_FAILURE() << "bound a port another listener holds";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("bind"), std::string::npos) << e.what();
    }
    EXPECT_EQ(log.count("Server started"), 0u);
}

} // namespace
} // namespace core
