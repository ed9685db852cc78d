// The engine's client against a plain test listener on loopback: refused connections, frames of any
// size and type, the server closing, oversized frames, and that it never writes. Single-threaded.
#include "core/net/game_client.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/net/net_test_support.h"

namespace core {
namespace {

using nettest::Bytes;
using State = GameClient::State;

// The wildcard rows include "0:0::0", another spelling of "::", so comparing text with "::" alone
// would miss it. Text that is no address comes back unchanged.
TEST(GameClient, DialsTheBoundAddressOrTheLoopbackOfItsFamily) {
    const std::pair<const char*, const char*> rows[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"127.0.0.2", "127.0.0.2"},
        {"::1", "::1"},
        {"0.0.0.0", "127.0.0.1"},
        {"::", "::1"},
        {"0:0::0", "::1"},
        {"not an address", "not an address"},
    };
    for (const auto& [bind, dial] : rows) EXPECT_EQ(dialAddressFor(bind), dial) << bind;
}

TEST(GameClient, RefusedConnectionLogsOneErrorAndPollKeepsWorking) {
    nettest::LogCapture log;
    GameClient client;
    const uint16_t port = nettest::unusedPort();
    // The log is checked before the first poll, so the refusal has to be reported inside connect()
    // itself.
    client.connect("127.0.0.1", port);
    EXPECT_EQ(log.count("Connection error: "), 1u) << log.text();
    EXPECT_EQ(log.count("[error] Connection error: connect"), 1u) << log.text();
    EXPECT_EQ(log.count("Connected to"), 0u);
    EXPECT_EQ(client.state(), State::Unconnected);
    for (int i = 0; i < 1000; ++i) client.poll();
    EXPECT_EQ(client.framesReceived(), 0u);
    EXPECT_EQ(log.count("Connection error: "), 1u) << "no retry";
}

TEST(GameClient, PollWithoutConnectReturns) {
    GameClient client;
    for (int i = 0; i < 1000; ++i) client.poll();
    EXPECT_EQ(client.state(), State::Unconnected);
}

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        client.connect("127.0.0.1", listener.port);
        server = listener.accept([&] { client.poll(); });
        ASSERT_TRUE(server);
        // A fatal failure in SetUp() skips the test body, which is why the tests can use `server`
        // without a null check.
        ASSERT_EQ(client.state(), State::Receiving);
    }

    // Each round polls the client before pumping the server. Returns false once nettest's timeout
    // passes, so callers wrap it in ASSERT_TRUE.
    bool until(const std::function<bool()>& done) {
        return nettest::until(
            [&] {
                client.poll();
                server->pump();
            },
            done);
    }

    // Declared first so that it is destroyed last: the client's destructor still runs with the
    // capture in place.
    nettest::LogCapture log;
    nettest::Listener listener;
    GameClient client;
    std::unique_ptr<nettest::Peer> server;
};

TEST_F(ClientTest, ConsumesFramesOfAnySizeAndTypeAndNeverWrites) {
    EXPECT_EQ(log.count("Connected to 127.0.0.1:" + std::to_string(listener.port)), 1u);
    // The first two frames are complete with their 8 header bytes alone, and the last is large
    // enough to arrive over several reads.
    server->send(nettest::concat({nettest::frame(0, {}), nettest::frame(0xFFFFFFFFu, {}),
                                  nettest::frame(3, nettest::randomBytes(1, 1)),
                                  nettest::frame(4, nettest::randomBytes(200000, 2))}));
    ASSERT_TRUE(until([&] { return client.framesReceived() == 4; }));
    Bytes many;
    // Body sizes cycle through 0 to 49. Joined into one buffer, many frames can share a read and a
    // read can end inside a frame. The total becomes 4 + 500 = 504.
    for (uint32_t i = 0; i < 500; ++i) {
        Bytes f = nettest::frame(i * 7919u, nettest::randomBytes(i % 50, i));
        many.insert(many.end(), f.begin(), f.end());
    }
    server->send(many);
    ASSERT_TRUE(until([&] { return client.framesReceived() == 504; }));
    // 8 header and 3 body bytes with a poll after each, so the client has to resume at every
    // position within a frame.
    server->sendByteByByte(nettest::frame(5, {9, 8, 7}), [&] { client.poll(); });
    ASSERT_TRUE(until([&] { return client.framesReceived() == 505; }));
    EXPECT_EQ(client.state(), State::Receiving);

    // `in` has been collecting since the connection was accepted, so after this last read it
    // covers the whole exchange.
    server->pump();
    EXPECT_TRUE(server->in.empty()) << "the client wrote to the server";
}

TEST_F(ClientTest, ServerClosingEndsTheLoopSilently) {
    server->send(nettest::frame(1, {1, 2, 3}));
    ASSERT_TRUE(until([&] { return client.framesReceived() == 1; }));
    server->send(Bytes{1, 0, 0, 0, 50, 0, 0}); // 7 of 8 header bytes, then the server goes
    // close() does not flush the peer's queue, so the partial header must reach the kernel first.
    ASSERT_TRUE(until([&] { return server->unsent() == 0; }));
    server->close();
    ASSERT_TRUE(until([&] { return client.state() == State::Stopped; }));
    for (int i = 0; i < 100; ++i) client.poll();
    EXPECT_EQ(client.framesReceived(), 1u);
    // The capture pattern starts each line with "[level]", so counting "[" counts log lines of
    // every level.
    EXPECT_EQ(log.count("["), 1u) << "only the connect line: " << log.text();
}

TEST_F(ClientTest, OversizedFrameClosesTheConnectionWithoutAllocating) {
    const size_t residentBefore = nettest::residentBytes();
    // Only the header goes out, announcing almost 4 GiB. The client has to stop on the size field
    // alone, with memory growth held under 32 MiB.
    server->send(nettest::header(1, 0xFFFFFFFFu));
    ASSERT_TRUE(until([&] { return client.state() == State::Stopped; }));
    EXPECT_LT(nettest::residentBytes(), residentBefore + (32u << 20));
    ASSERT_TRUE(until([&] { return server->endOfStream(); })) << "the client closed its socket";
    EXPECT_TRUE(server->in.empty());
    EXPECT_EQ(log.count("[error]"), 0u);
    for (int i = 0; i < 100; ++i) client.poll();
}

TEST(GameClient, DestructorClosesWithoutEverWriting) {
    nettest::Listener listener;
    auto client = std::make_unique<GameClient>();
    client->connect("127.0.0.1", listener.port);
    auto server = listener.accept([&] { client->poll(); });
    ASSERT_TRUE(server);
    server->send(nettest::frame(1, nettest::randomBytes(100, 1)));
    // The frame is consumed before the client is destroyed, because closing a socket with unread
    // data makes the kernel reset the connection.
    ASSERT_TRUE(nettest::until(
        [&] {
            client->poll();
            server->pump();
        },
        [&] { return client->framesReceived() == 1; }));
    client.reset();
    ASSERT_TRUE(nettest::until([&] { server->pump(); }, [&] { return server->endOfStream(); }));
    EXPECT_TRUE(server->in.empty()) << "the whole stream from the client is empty";
}

TEST(GameClient, BoundFollowsTheConfiguredFrameLimit) {
    nettest::Listener listener;
    GameClient client;
    client.setMaxFrameBytes(16);
    client.connect("127.0.0.1", listener.port);
    auto server = listener.accept([&] { client.poll(); });
    ASSERT_TRUE(server);
    // The limit counts body bytes only: a 16-byte body passes although it takes 24 bytes on the
    // wire, and 17 is the first size refused.
    server->send(nettest::concat({nettest::frame(1, Bytes(16, 1)), nettest::frame(2, Bytes(17, 2))}));
    ASSERT_TRUE(nettest::until(
        [&] {
            client.poll();
            server->pump();
        },
        [&] { return client.state() == State::Stopped; }));
    EXPECT_EQ(client.framesReceived(), 1u);
}

} // namespace
} // namespace core
