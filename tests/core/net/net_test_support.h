// Test peers for the network tests: plain non-blocking POSIX sockets on 127.0.0.1, driven together with
// the server's poll from the test's own thread, a log capture and the process's resident memory.
// Single-threaded unless a test says otherwise; reads and writes only loopback sockets.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

namespace nettest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::seconds TIMEOUT{30};

/// A frame's wire bytes, written out by hand so the tests do not trust the code under test.
inline Bytes frame(uint32_t type, const Bytes& body) {
    Bytes out;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    put32(type);
    put32(uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes header(uint32_t type, uint32_t size) {
    Bytes out = frame(type, {});
    for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(size >> (8 * i));
    return out;
}

inline Bytes randomBytes(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes out(count);
    for (auto& b : out) b = uint8_t(rng());
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

/// One TCP peer on 127.0.0.1. Its writes are queued and sent without blocking by pump(); what arrives is
/// appended to `in` (unless the peer is set not to read).
class Peer {
  public:
    /// Connects to 127.0.0.1:port; `receiveBuffer` > 0 shrinks the kernel's receive buffer first.
    static std::unique_ptr<Peer> connect(uint16_t port, int receiveBuffer = 0) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) throw std::runtime_error("socket failed");
        if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
        }
        return std::unique_ptr<Peer>(new Peer(fd));
    }

    /// Wraps an accepted or otherwise connected descriptor.
    static std::unique_ptr<Peer> adopt(int fd) { return std::unique_ptr<Peer>(new Peer(fd)); }

    ~Peer() { close(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void send(const Bytes& bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        pump();
    }
    /// Sends every byte as its own TCP segment, calling `between` after each.
    template <typename Between> void sendByteByByte(const Bytes& bytes, Between&& between) {
        for (uint8_t b : bytes) {
            send(Bytes{b});
            while (unsent() > 0) {
                between();
                pump();
            }
            between();
        }
    }

    /// Writes what it can and reads what has arrived, without blocking.
    void pump() {
        if (fd < 0) return;
        while (outPos < out.size()) {
            ssize_t n = ::send(fd, out.data() + outPos, out.size() - outPos, MSG_NOSIGNAL);
            if (n <= 0) break;
            outPos += size_t(n);
        }
        if (outPos == out.size() && outPos > 0) {
            out.clear();
            outPos = 0;
        }
        if (!reading) return;
        uint8_t buffer[1 << 16];
        for (;;) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                in.insert(in.end(), buffer, buffer + n);
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) ended = true;
            break;
        }
    }

    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    size_t unsent() const { return out.size() - outPos; }
    /// The other side closed or reset the connection (seen while reading).
    bool endOfStream() const { return ended; }

    Bytes in;
    bool reading = true;
    int fd = -1;

  private:
    explicit Peer(int descriptor) : fd(descriptor) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    Bytes out;
    size_t outPos = 0;
    bool ended = false;
};

/// Repeats `step` (poll the server, pump the peers) until `done` holds or the timeout passes.
template <typename Step, typename Done>
bool until(Step&& step, Done&& done, std::chrono::steady_clock::duration timeout = TIMEOUT) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        step();
    }
    return true;
}

/// A port nothing listens on right now (bound once by the kernel's choice, then released).
inline uint16_t unusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

/// A listener on 127.0.0.1 with a kernel-chosen port; `accept` waits while `step` runs.
class Listener {
  public:
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0)
            throw std::runtime_error("listener failed");
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~Listener() { ::close(fd); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    template <typename Step> std::unique_ptr<Peer> accept(Step&& step) {
        int accepted = -1;
        until(step, [&] { return (accepted = ::accept(fd, nullptr, nullptr)) >= 0; });
        return accepted >= 0 ? Peer::adopt(accepted) : nullptr;
    }

    int fd = -1;
    uint16_t port = 0;
};

/// A wire tap between one client and a server on loopback: the client dials `port`, the tap passes every
/// byte on both ways when pumped and keeps a copy of each direction, as a listener on the path would.
class Tap {
  public:
    explicit Tap(uint16_t relayPort) : serverPort(relayPort) {}
    /// Connects the tap to the server once the client has dialled it (call after the client's connect).
    template <typename Step> bool attach(Step&& step) {
        client = listener.accept(step);
        if (!client) return false;
        server = Peer::connect(serverPort);
        return true;
    }
    void pump() {
        if (!client || !server) return;
        client->pump();
        server->pump();
        if (!client->in.empty()) {
            upstream.insert(upstream.end(), client->in.begin(), client->in.end());
            server->send(client->in);
            client->in.clear();
        }
        if (!server->in.empty()) {
            downstream.insert(downstream.end(), server->in.begin(), server->in.end());
            client->send(server->in);
            server->in.clear();
        }
    }
    uint16_t port() const { return listener.port; }

    Bytes upstream;   // client to server
    Bytes downstream; // server to client

  private:
    uint16_t serverPort;
    Listener listener;
    std::unique_ptr<Peer> client, server;
};

/// Whether `needle` occurs anywhere in `haystack`.
inline bool contains(const Bytes& haystack, const Bytes& needle) {
    return !needle.empty() &&
           std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

/// Routes spdlog's default logger into a string for the test's lifetime.
class LogCapture {
  public:
    LogCapture() : previous(spdlog::default_logger()) {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream);
        auto logger = std::make_shared<spdlog::logger>("capture", sink);
        logger->set_pattern("[%l] %v");
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(logger);
    }
    ~LogCapture() { spdlog::set_default_logger(previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return stream.str(); }
    /// Lines containing `needle`.
    size_t count(const std::string& needle) const {
        std::istringstream lines(stream.str());
        size_t n = 0;
        for (std::string line; std::getline(lines, line);) n += line.find(needle) != std::string::npos;
        return n;
    }

  private:
    std::ostringstream stream;
    std::shared_ptr<spdlog::logger> previous;
};

/// The process's resident memory in bytes (Linux).
inline size_t residentBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%lu %lu", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return size_t(resident) * size_t(::sysconf(_SC_PAGESIZE));
}

} // namespace nettest
