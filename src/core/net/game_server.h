// Game server: a TCP relay that forwards every frame a client sends to all other clients.
// Main thread only: every handler runs inside poll(). Reads frames from its clients, writes them to the
// others.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <asio.hpp>

#include "core/net/packet.h"

namespace core {

/// Memory one queued frame is charged beyond its wire bytes: its entry in the receiver's queue and the
/// header and body records with their allocations.
inline constexpr uint64_t QUEUED_FRAME_OVERHEAD_BYTES = 160;

/// The relay's hardening bounds (settings server.bind, net.max_frame_bytes, net.max_pending_bytes,
/// net.max_clients, net.frame_timeout_seconds).
struct ServerLimits {
    std::string bindAddress = "127.0.0.1";
    uint64_t maxFrameBytes = DEFAULT_MAX_FRAME_BYTES; // a larger announced `size` closes the connection
    // A receiver whose queued frames cost more memory (queuedFrameCost) is dropped.
    uint64_t maxPendingBytes = 8u << 20;
    size_t maxClients = 32; // further connections are closed right after accept
    // A frame that has begun to arrive and is not complete after this long closes its connection;
    // a connection that is idle between frames may stay as long as it likes.
    std::chrono::steady_clock::duration frameTimeout = std::chrono::seconds(10);
    // Longest time one poll spends running handlers, so a flood of frames never stalls a fixed step;
    // what is left runs in the next poll.
    std::chrono::microseconds pollBudget{5000};
};

/// What a frame queued for one receiver is charged against ServerLimits::maxPendingBytes.
inline uint64_t queuedFrameCost(uint64_t bodyBytes) {
    return PACKET_HEADER_BYTES + bodyBytes + QUEUED_FRAME_OVERHEAD_BYTES;
}

class GameServer {
  public:
    /// Listens on `limits.bindAddress` and `port` (0 = any free port), logs "Server started on port {}" and
    /// arms the first accept. Throws a std::exception if the address does not parse or the port cannot be
    /// opened (the message names the failing step, e.g. "bind").
    explicit GameServer(uint16_t port, ServerLimits limits = {});
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    /// Runs the handlers that are ready, within the poll budget, then closes the connections whose frame
    /// is overdue; never blocks.
    void poll();

    /// The port actually listened on.
    uint16_t port() const { return acceptor.local_endpoint().port(); }
    asio::ip::tcp::endpoint localEndpoint() const { return acceptor.local_endpoint(); }
    /// Connections currently listed (accepted and not removed).
    size_t clientCount() const { return clients.size(); }
    /// Complete frames read from all clients so far (each forwarded to every other client).
    uint64_t framesReceived() const { return frames; }
    /// Complete frames read so far from the client connected from `peer`; 0 for none listed there.
    uint64_t framesReceivedFrom(const asio::ip::tcp::endpoint& peer) const;
    /// Frames wait or are being written to some client.
    bool sending() const;

  private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    void startAccept();
    void accepted(const ConnectionPtr& connection);
    void readPart(const ConnectionPtr& connection);
    void closeOverdue();
    void onRead(const ConnectionPtr& connection, const asio::error_code& error, size_t bytes);
    void relay(const ConnectionPtr& sender, const Frame& frame);
    void flush(const ConnectionPtr& connection);
    void remove(const ConnectionPtr& connection);

    ServerLimits limits;
    asio::io_context ioContext;
    asio::ip::tcp::acceptor acceptor;
    std::list<ConnectionPtr> clients; // in the order of acceptance
    uint64_t frames = 0;
};

} // namespace core
