// Game server: a TCP relay that forwards every frame a client sends to all other clients.
// Main thread only: every handler runs inside poll().
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <asio.hpp>

namespace core {

struct ServerLimits {
    std::string bindAddress = "127.0.0.1";
    uint64_t maxFrameBytes = 1u << 20;
    uint64_t maxPendingBytes = 8u << 20;
    size_t maxClients = 32;
};

class GameServer {
public:
    /// Listens, logs "Server started on port {}", arms the first accept. Throws if the port cannot be opened.
    explicit GameServer(uint16_t port, ServerLimits limits = {});
    ~GameServer();

    /// Runs the handlers that are ready; never blocks.
    void poll();

private:
    asio::io_context ioContext;
    asio::ip::tcp::acceptor acceptor;
    // (the connection list and the relay are built by the networking code)
};

} // namespace core
