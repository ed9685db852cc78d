// Relay throughput and latency over loopback: one sender, eight readers, the server polled on its own
// thread either at the fixed-step rate (20 Hz) or continuously. Reads and writes loopback sockets only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include "core/net/game_server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t READERS = 8;
constexpr auto FIXED_STEP = std::chrono::milliseconds(50);
// The sender stays at most this far ahead of the slowest reader, so no reader hits the pending bound.
constexpr uint64_t WINDOW_BYTES = 2u << 20;

// Send and arrival stamps both come from this clock in the same process, so subtracting one from
// the other gives a true latency.
int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The socket turns non-blocking after the blocking connect has finished, so a failed connect shows
// up here and later send and recv calls return instead of waiting.
int connectTo(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect");
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Parses the relayed stream piece by piece. A frame is an 8-byte header, whose last four bytes
// give the body size, then the body, whose first eight bytes hold the send time. The fields carry
// a half-read frame from one recv to the next.
struct Reader {
    int fd = -1;
    uint8_t header[8]{};
    size_t headerFilled = 0;
    uint32_t bodySize = 0;
    size_t bodyFilled = 0;
    bool inBody = false;
    uint8_t stamp[8]{};
    uint64_t frames = 0;
    uint64_t bytes = 0;

    // Drains the socket until recv has nothing more to give. Frames completed by one recv share
    // one arrival time, taken before parsing so that parsing does not count as latency.
    void read(std::vector<uint8_t>& buffer, std::vector<int64_t>& latencies) {
        for (;;) {
            ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) return;
            const int64_t arrived = nowNs();
            bytes += uint64_t(n);
            const uint8_t* p = buffer.data();
            size_t left = size_t(n);
            while (left > 0) {
                if (!inBody) {
                    size_t k = std::min(left, 8 - headerFilled);
                    std::memcpy(header + headerFilled, p, k);
                    headerFilled += k;
                    p += k;
                    left -= k;
                    // Still short of 8 means the buffer is used up; headerFilled keeps the place
                    // for the next recv.
                    if (headerFilled < 8) break;
                    std::memcpy(&bodySize, header + 4, 4); // little-endian host
                    headerFilled = 0;
                    bodyFilled = 0;
                    inBody = true;
                }
                size_t k = std::min(left, size_t(bodySize) - bodyFilled);
                // The stamp itself may be split: if 3 body bytes arrive first they fill stamp[0]
                // to stamp[2], and the next piece continues at stamp[3]. Past the eighth body byte
                // nothing is copied.
                for (size_t i = 0; i < k && bodyFilled + i < 8; ++i) stamp[bodyFilled + i] = p[i];
                bodyFilled += k;
                p += k;
                left -= k;
                if (bodyFilled == bodySize) {
                    inBody = false;
                    ++frames;
                    int64_t sent = 0;
                    std::memcpy(&sent, stamp, 8);
                    latencies.push_back(arrived - sent);
                }
            }
        }
    }
};

// args: frame bytes, frames per second to offer (0 = as fast as the window allows), 20 Hz polling (1) or not
void relay(benchmark::State& state) {
    const uint32_t frameBytes = uint32_t(state.range(0));
    const int64_t offeredPerSecond = state.range(1);
    const bool fixedStep = state.range(2) != 0;
    spdlog::set_level(spdlog::level::warn);

    core::ServerLimits limits;
    core::GameServer server(0, limits);
    const int sender = connectTo(server.port());
    std::vector<Reader> readers(READERS);
    for (Reader& r : readers) r.fd = connectTo(server.port());
    while (server.clientCount() < READERS + 1) server.poll();

    std::atomic<bool> stop{false};
    // The main thread polls only until all nine clients are counted; from here to the join this
    // thread alone polls the server.
    std::thread poller([&] {
        auto next = Clock::now();
        while (!stop) {
            server.poll();
            if (fixedStep) {
                // Advancing from the planned time, not from now, keeps one late poll from shifting
                // the ones after it.
                next += FIXED_STEP;
                std::this_thread::sleep_until(next);
            }
        }
    });

    std::vector<uint8_t> frame(8 + frameBytes, 0xA5);
    std::memcpy(frame.data() + 4, &frameBytes, 4);
    std::vector<uint8_t> buffer(1 << 18);
    std::vector<int64_t> latencies;
    latencies.reserve(1 << 20);
    uint64_t framesSent = 0;
    size_t partial = 0; // bytes of the current frame already written
    const auto interval = offeredPerSecond > 0 ? std::chrono::nanoseconds(1000000000 / offeredPerSecond)
                                               : std::chrono::nanoseconds(0);

    const auto start = Clock::now();
    auto nextSend = start;
    for (auto _ : state) {
        const auto until = Clock::now() + std::chrono::milliseconds(500);
        while (Clock::now() < until) {
            uint64_t slowest = UINT64_MAX;
            for (const Reader& r : readers) slowest = std::min(slowest, r.bytes);
            // Send what is due and fits in the window, then read everything that arrived.
            for (;;) {
                // The test comes before the send, so the lead can pass the window by less than one
                // frame. With 65,536-byte bodies a frame is 65,544 bytes: with nothing read yet,
                // 31 frames (2,031,864 bytes) let another start, and 32 (2,097,408) stop the
                // sender.
                const uint64_t sentBytes = framesSent * frame.size() + partial;
                // A frame already begun must be finished whatever the schedule says, or the
                // readers would lose the frame boundaries.
                const bool due = offeredPerSecond == 0 || Clock::now() >= nextSend || partial > 0;
                if (!due || sentBytes - slowest >= WINDOW_BYTES) break;
                // Stamped only when a frame starts, so time spent waiting to send its remainder
                // counts as latency.
                if (partial == 0) {
                    const int64_t t = nowNs();
                    std::memcpy(frame.data() + 8, &t, 8);
                }
                ssize_t n = ::send(sender, frame.data() + partial, frame.size() - partial, MSG_NOSIGNAL);
                // When the socket takes no more, go on to the readers; partial marks where to
                // resume.
                if (n <= 0) break;
                partial += size_t(n);
                if (partial == frame.size()) {
                    partial = 0;
                    ++framesSent;
                    // A sender that fell behind sends its overdue frames back to back until it has
                    // caught up.
                    nextSend += interval;
                }
            }
            for (Reader& r : readers) r.read(buffer, latencies);
        }
    }
    // Taken before the join, which may wait out the poller's 50 ms sleep.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    poller.join();

    uint64_t delivered = 0;
    // Each frame counts once per reader that received it whole, so this can reach eight times
    // framesSent.
    for (const Reader& r : readers) delivered += r.frames;
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double q) {
        // The index rounds down: of 10 sorted samples, 0.50 gives 4.5 and picks index 4.
        // Nanoseconds become microseconds.
        return latencies.empty() ? 0.0 : double(latencies[size_t(q * double(latencies.size() - 1))]) / 1000.0;
    };
    state.counters["frames_per_s"] = double(framesSent) / seconds;
    state.counters["deliveries_per_s"] = double(delivered) / seconds;
    state.counters["MiB_per_s_out"] = double(delivered) * double(frame.size()) / seconds / (1 << 20);
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p99_us"] = percentile(0.99);
    ::close(sender);
    for (Reader& r : readers) ::close(r.fd);
}

} // namespace

// Saturating streams (throughput) and a paced stream of 1,000 frames per second (latency).
BENCHMARK(relay)
    ->ArgNames({"bytes", "offered_per_s", "poll_20hz"})
    ->Args({1024, 0, 0})
    ->Args({1024, 0, 1})
    ->Args({65536, 0, 0})
    ->Args({65536, 0, 1})
    ->Args({1024, 1000, 0})
    ->Args({1024, 1000, 1})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
