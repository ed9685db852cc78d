// Load: 200 clients at once, 20 of them sending frames of random sizes up to 64 KiB; every reader must
// receive every other client's frames whole, byte-identical and in each sender's order.
// The server is polled on the test's main thread; the peers run on a few helper threads of their own.
#include "core/net/game_server.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/net/net_test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NET_LOAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NET_LOAD_SANITIZED 1
#endif
#endif

namespace core {
namespace {

constexpr size_t CLIENTS = 200;
// Must divide CLIENTS evenly and leave a quotient above 3, because the test picks position 3 of
// each group of CLIENTS / SENDERS as its sender.
constexpr size_t SENDERS = 20;
#ifdef NET_LOAD_SANITIZED
constexpr uint32_t FRAMES_PER_SENDER = 150; // the same traffic shape, fewer rounds under the sanitizers
#else
constexpr uint32_t FRAMES_PER_SENDER = 500;
#endif
constexpr uint32_t MAX_BODY = 64 * 1024;
// The largest offset is 65535 and the largest body 65536, so a slice ends at 131071 at most,
// inside the 131072 pattern bytes.
constexpr size_t PATTERN_BYTES = 2 * MAX_BODY;

// Frame `index` of `sender`: its size and where its body starts in the sender's pattern.
uint32_t bodySize(size_t sender, uint32_t index) {
    // Depends only on the arguments, so a receiver can recompute the size it should see. Sizes run
    // from 0 to MAX_BODY inclusive; sender 0, index 0 gives x = 0 and therefore an empty body.
    uint64_t x = (uint64_t(sender) << 32 | index) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return uint32_t(x % (MAX_BODY + 1));
}
size_t bodyOffset(uint32_t index) {
    // The odd factor keeps offsets distinct for 65536 successive indexes, so neighbouring frames
    // carry different slices: index 1 starts at 7919, index 9 at 71271 - 65536 = 5735.
    return (size_t(index) * 7919u) % MAX_BODY;
}
uint32_t typeOf(size_t sender, uint32_t index) {
    // Sender 3, index 5 becomes 0x00030005. The index has to stay below 65536 or it would spill
    // into the sender half that consume() splits off.
    return uint32_t(sender) << 16 | index;
}

// `fd` is borrowed from the nettest::Peer that closes it. While the workers run, each LoadPeer is
// touched by one thread only, so its fields need no locking.
struct LoadPeer {
    int fd = -1;
    bool sender = false;
    size_t senderIndex = 0;

    // Sending side: the frame being written.
    uint32_t nextToSend = 0;
    // Kept after it has been written: outPos == out.size() means "build the next frame", which
    // also holds at the start, when both are 0.
    nettest::Bytes out;
    size_t outPos = 0;

    // Receiving side: a parser of its own, independent of the code under test.
    uint8_t headerBytes[8]{};
    size_t headerFilled = 0;
    bool inBody = false;
    size_t bodySender = 0;
    uint32_t bodyIndex = 0;
    size_t bodyFilled = 0;
    uint32_t bodyLength = 0;
    // One counter per sender, so a lost, repeated or reordered frame shows up as an index
    // mismatch.
    std::vector<uint32_t> nextExpected = std::vector<uint32_t>(SENDERS, 0);
    uint64_t framesReceived = 0;
    std::string failure;
};

// Shared by all workers without a lock: the patterns are only read after construction, the workers
// get disjoint peer ranges, and `stop` is atomic.
class LoadHarness {
  public:
    explicit LoadHarness(std::vector<LoadPeer>& allPeers) : peers(allPeers) {
        for (size_t s = 0; s < SENDERS; ++s)
            patterns.push_back(nettest::randomBytes(PATTERN_BYTES, uint32_t(s + 1)));
    }

    // A sender does not get its own frames back: with 500 frames each, a sender expects 19 * 500 =
    // 9500 and any other client 10000.
    uint64_t expectedFrames(const LoadPeer& p) const {
        return uint64_t(FRAMES_PER_SENDER) * (SENDERS - (p.sender ? 1 : 0));
    }

    bool finished(const LoadPeer& p) const {
        return p.framesReceived == expectedFrames(p) && (!p.sender || p.nextToSend == FRAMES_PER_SENDER);
    }

    // Runs peers [first, last) until all are finished, one fails, or the deadline passes.
    void run(size_t first, size_t last, std::chrono::steady_clock::time_point deadline) {
        std::vector<uint8_t> buffer(1 << 18);
        for (;;) {
            bool allDone = true;
            for (size_t i = first; i < last; ++i) {
                LoadPeer& p = peers[i];
                if (p.sender) send(p);
                receive(p, buffer);
                if (!p.failure.empty()) {
                    stop = true;
                    return;
                }
                // Peers that are already finished are still serviced until the whole range is
                // done.
                allDone = allDone && finished(p);
            }
            // `stop` may have been set by another worker, so one failure ends all of them without
            // waiting for the deadline.
            if (allDone || stop) return;
            if (std::chrono::steady_clock::now() > deadline) {
                stop = true;
                return;
            }
        }
    }

    std::atomic<bool> stop{false};

  private:
    void send(LoadPeer& p) {
        for (;;) {
            if (p.outPos == p.out.size()) {
                if (p.nextToSend == FRAMES_PER_SENDER) return;
                const uint32_t i = p.nextToSend;
                const auto& pattern = patterns[p.senderIndex];
                nettest::Bytes body(pattern.begin() + long(bodyOffset(i)),
                                    pattern.begin() + long(bodyOffset(i) + bodySize(p.senderIndex, i)));
                p.out = nettest::frame(typeOf(p.senderIndex, i), body);
                p.outPos = 0;
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would end the test process.
            ssize_t n = ::send(p.fd, p.out.data() + p.outPos, p.out.size() - p.outPos, MSG_NOSIGNAL);
            // A full socket buffer and a real error both just return here; receive(), which run()
            // calls next, reports a broken connection.
            if (n <= 0) return;
            p.outPos += size_t(n);
            if (p.outPos == p.out.size()) ++p.nextToSend;
        }
    }

    void receive(LoadPeer& p, std::vector<uint8_t>& buffer) {
        for (;;) {
            ssize_t n = ::recv(p.fd, buffer.data(), buffer.size(), 0);
            if (n == 0) {
                p.failure = "connection closed by the server";
                return;
            }
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    p.failure = std::string("recv: ") + std::strerror(errno);
                return;
            }
            consume(p, buffer.data(), size_t(n));
            if (!p.failure.empty()) return;
        }
    }

    // The parser state lives in `p`, so a chunk may end anywhere. With a 5-byte body, 20 bytes are
    // taken as 8 header, 5 body and 7 bytes of the next header, which wait for the next call.
    void consume(LoadPeer& p, const uint8_t* data, size_t count) {
        while (count > 0) {
            if (!p.inBody) {
                const size_t n = std::min(count, 8 - p.headerFilled);
                std::memcpy(p.headerBytes + p.headerFilled, data, n);
                p.headerFilled += n;
                data += n;
                count -= n;
                if (p.headerFilled < 8) return;
                uint32_t type = 0, size = 0;
                for (int b = 0; b < 4; ++b) {
                    // Little-endian: type bytes 1, 0, 3, 0 give 0x00030001, that is sender 3,
                    // index 1.
                    type |= uint32_t(p.headerBytes[b]) << (8 * b);
                    size |= uint32_t(p.headerBytes[4 + b]) << (8 * b);
                }
                const size_t s = type >> 16;
                const uint32_t i = type & 0xFFFF;
                // Has to come before `s` is used as an index into nextExpected and patterns.
                if (s >= SENDERS || (p.sender && s == p.senderIndex)) {
                    p.failure = "frame from an unexpected sender " + std::to_string(s);
                    return;
                }
                // Matching the size against bodySize() also caps bodyLength at MAX_BODY, which
                // keeps the comparison below inside the pattern.
                if (i != p.nextExpected[s] || size != bodySize(s, i)) {
                    p.failure = "sender " + std::to_string(s) + ": got frame " + std::to_string(i) +
                                " of size " + std::to_string(size) + ", expected frame " +
                                std::to_string(p.nextExpected[s]);
                    return;
                }
                p.headerFilled = 0;
                p.inBody = true;
                p.bodySender = s;
                p.bodyIndex = i;
                p.bodyFilled = 0;
                p.bodyLength = size;
            }
            // Reached in the same turn as the header, even with count at 0. An empty body thus
            // completes at once; left to the next turn, it would stay uncounted until more data
            // came.
            const size_t n = std::min(count, size_t(p.bodyLength) - p.bodyFilled);
            const uint8_t* expected = patterns[p.bodySender].data() + bodyOffset(p.bodyIndex) + p.bodyFilled;
            if (n > 0 && std::memcmp(data, expected, n) != 0) {
                p.failure = "sender " + std::to_string(p.bodySender) + " frame " +
                            std::to_string(p.bodyIndex) + ": body bytes differ";
                return;
            }
            p.bodyFilled += n;
            data += n;
            count -= n;
            if (p.bodyFilled == p.bodyLength) {
                p.inBody = false;
                ++p.nextExpected[p.bodySender];
                ++p.framesReceived;
            }
        }
    }

    std::vector<LoadPeer>& peers;
    std::vector<nettest::Bytes> patterns;
};

TEST(RelayLoad, TwoHundredClientsReceiveEveryFrameInOrder) {
    ServerLimits limits;
    limits.maxClients = CLIENTS + 8;
    // Every frame is held once however many receivers queue it; the bound only has to exceed what a
    // receiver may fall behind while the test threads are busy elsewhere.
    limits.maxPendingBytes = uint64_t(FRAMES_PER_SENDER) * SENDERS * (MAX_BODY + 8);
    GameServer server(0, limits);

    std::vector<std::unique_ptr<nettest::Peer>> sockets;
    for (size_t i = 0; i < CLIENTS; ++i) {
        sockets.push_back(nettest::Peer::connect(server.port()));
        // Connecting blocks the same thread that polls the server, so a poll after every 16
        // connections lets it take the waiting ones.
        if (i % 16 == 15) server.poll();
    }
    // Receivers expect every sender's frames from index 0, so no traffic may start before all
    // clients are registered.
    ASSERT_TRUE(nettest::until([&] { server.poll(); }, [&] { return server.clientCount() == CLIENTS; }));

    std::vector<LoadPeer> peers(CLIENTS);
    for (size_t i = 0; i < CLIENTS; ++i) {
        peers[i].fd = sockets[i]->fd;
        // Senders spread over the list, so some receive before and some after them in relay order.
        peers[i].sender = i % (CLIENTS / SENDERS) == 3;
        // With groups of 10, clients 3, 13, ... 193 send and are numbered 0 to 19. The other
        // clients get a number too, but it is ignored.
        peers[i].senderIndex = i / (CLIENTS / SENDERS);
    }
    LoadHarness harness(peers);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    // hardware_concurrency() may return 0, which the clamp raises to one thread.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    std::atomic<size_t> running{threads};
    std::vector<std::thread> workers;
    for (size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            // The ranges meet without gaps even when the division is uneven: three threads get
            // 0-66, 66-133 and 133-200, ends excluded.
            harness.run(CLIENTS * t / threads, CLIENTS * (t + 1) / threads, deadline);
            // Counted down only after run() returns, so the main thread goes on polling the server
            // while any worker still needs it.
            --running;
        });
    }
    while (running > 0) server.poll();
    for (auto& w : workers) w.join();

    uint64_t total = 0;
    for (size_t i = 0; i < CLIENTS; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        const LoadPeer& p = peers[i];
        EXPECT_EQ(p.failure, "");
        EXPECT_EQ(p.framesReceived, harness.expectedFrames(p));
        if (p.sender) {
            EXPECT_EQ(p.nextToSend, FRAMES_PER_SENDER);
        }
        total += p.framesReceived;
        // Stops at the first client with a failure, so one fault does not repeat for up to 200
        // clients.
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(server.clientCount(), CLIENTS) << "nobody was dropped";
    // Counts frames coming in, not deliveries: 20 * 500 = 10000, while `total` reaches 20 * 9500 +
    // 180 * 10000 = 1990000.
    EXPECT_EQ(server.framesReceived(), uint64_t(SENDERS) * FRAMES_PER_SENDER);
    RecordProperty("frames_delivered", std::to_string(total));
}

} // namespace
} // namespace core
