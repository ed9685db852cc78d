// Game server: a TCP relay that forwards every frame a client sends to all other clients, and routes the
// frames of its addressed extension (play together) by their recipient, stamped with their source.
// Handlers run inside poll() on the calling thread, or on the relay's own I/O thread once startThread()
// has run; the hosting game's session reaches it through the thread-safe host port (hostSend,
// takeHostArrivals, admitPeer, expel). Reads frames from its clients, writes them to the others.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio.hpp>

#include "core/net/address.h"
#include "core/net/packet.h"
#include "core/net/seal.h"

namespace core {

/// One message for the hosting game: from `source` (a bound peer id, or a connection number with
/// UNADMITTED_PEER_BIT), of message `type`. A `departed` entry says that connection is gone.
/// A message of the host for one recipient (see GameServer::hostSend).
struct HostFrame {
    uint64_t recipient = 0;
    uint32_t type = 0;
    std::vector<uint8_t> body;
};

struct HostArrival {
    uint64_t source = 0;
    uint32_t type = 0;
    std::vector<uint8_t> body;
    bool departed = false;
};

/// Memory one queued frame is charged beyond its wire bytes: its entry in the receiver's queue and the
/// header and body records with their allocations.
inline constexpr uint64_t QUEUED_FRAME_OVERHEAD_BYTES = 160;

/// The relay's hardening bounds (settings server.bind, net.max_frame_bytes, net.max_pending_bytes,
/// net.max_clients, net.frame_timeout_seconds, net.admission_timeout_seconds).
struct ServerLimits {
    std::string bindAddress = "127.0.0.1";
    uint64_t maxFrameBytes = DEFAULT_MAX_FRAME_BYTES; // a larger announced `size` closes the connection
    // A receiver whose queued frames cost more memory (queuedFrameCost) is dropped.
    uint64_t maxPendingBytes = 8u << 20;
    size_t maxClients =
        32; // further connections are closed right after accept (admitted ones, with admission)
    // A frame that has begun to arrive and is not complete after this long closes its connection;
    // a connection that is idle between frames may stay as long as it likes.
    std::chrono::steady_clock::duration frameTimeout = std::chrono::seconds(10);
    // Longest time one poll spends running handlers, so a flood of frames never stalls a fixed step;
    // what is left runs in the next poll.
    std::chrono::microseconds pollBudget{5000};

    // Admission (a passphrase is set): a new connection must be admitted by the host within the timeout or
    // is closed; until then it receives nothing but what the host sends it, and what it sends goes to the
    // host alone, at most `maxUnadmittedBytes` of it.
    bool admission = false;
    std::chrono::steady_clock::duration admissionTimeout = std::chrono::seconds(5);
    size_t maxUnadmitted = 16; // connections waiting for admission at once; further ones are closed
    uint64_t maxUnadmittedBytes = 4096;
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
    /// or admission is overdue; never blocks. Does nothing while the relay runs on its own thread.
    void poll();

    /// From now on the relay's handlers run on a thread of its own, as frames arrive; poll() does nothing.
    /// Call from the thread that owns the server; stopThread (or the destructor) ends it.
    void startThread();
    void stopThread();
    bool threaded() const { return ioThread.joinable(); }

    /// The port actually listened on.
    uint16_t port() const { return acceptor.local_endpoint().port(); }
    asio::ip::tcp::endpoint localEndpoint() const { return acceptor.local_endpoint(); }
    /// Connections currently listed (accepted and not removed).
    size_t clientCount() const;
    /// Complete frames read from all clients so far (each forwarded to every other client).
    uint64_t framesReceived() const;
    /// Complete frames read so far from the client connected from `peer`; 0 for none listed there.
    uint64_t framesReceivedFrom(const asio::ip::tcp::endpoint& peer) const;
    /// Frames wait or are being written to some client (the host port's sends included).
    bool sending() const;

    // --- Host port: the hosting game's end of the addressed extension. Any thread. ---

    /// Sends one message to `recipient` (a bound peer, a connection number with UNADMITTED_PEER_BIT, or
    /// EVERY_PEER for every admitted peer), stamped with HOST_PEER.
    void hostSend(uint64_t recipient, uint32_t type, std::vector<uint8_t> body);
    /// hostSend for each frame, in order, handed to the relay's thread at once: one wake-up of it
    /// for the whole batch instead of one per frame.
    void hostSendAll(std::vector<HostFrame> batch);
    /// The messages for the host that arrived since the last call, in arrival order, and the departures.
    std::vector<HostArrival> takeHostArrivals();
    /// Binds the connection with number `connection` (its UNADMITTED_PEER_BIT source) to `peer`: from now
    /// on its frames carry `peer` as their source, frames to `peer` reach it, and it receives what every
    /// admitted peer receives. With `keys` everything it sends and receives from then on is sealed.
    /// A connection already admitted, or a `peer` bound elsewhere, closes the connection instead.
    void admitPeer(uint64_t connection, uint64_t peer, std::optional<SealKeys> keys);
    /// Closes the connection of a bound peer or a connection number.
    void expel(uint64_t peer);
    /// The connection from `endpoint` (this game's own client) counts as admitted for designed frames.
    void trust(const asio::ip::tcp::endpoint& endpoint);
    /// From now on messages for the host are kept for takeHostArrivals (before, nobody reads them).
    void attachHost();

  private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    void startAccept();
    void accepted(const ConnectionPtr& connection);
    void readPart(const ConnectionPtr& connection);
    void closeOverdue();
    void armSweep();
    void onRead(const ConnectionPtr& connection, const asio::error_code& error, size_t bytes);
    void relay(const ConnectionPtr& sender, const Frame& frame);
    void route(const ConnectionPtr& sender, const Frame& frame);
    void deliver(const ConnectionPtr& receiver, const ConnectionPtr& sender,
                 const std::shared_ptr<const std::vector<uint8_t>>& plain);
    bool enqueue(const ConnectionPtr& receiver, const ConnectionPtr& sender, Frame frame);
    void toHost(const ConnectionPtr& sender, const FrameAddress& address, const uint8_t* message,
                size_t size);
    void fromHost(uint64_t recipient, uint32_t type, std::vector<uint8_t> body);
    void flush(const ConnectionPtr& connection);
    void remove(const ConnectionPtr& connection);
    ConnectionPtr findPeer(uint64_t peer) const;
    size_t unadmittedCount() const;
    // Runs `work` where the handlers run and waits for its result.
    template <class Work> auto onRelay(Work work) const -> decltype(work());

    ServerLimits limits;
    asio::io_context ioContext;
    asio::ip::tcp::acceptor acceptor;
    std::list<ConnectionPtr> clients; // in the order of acceptance
    uint64_t frames = 0;
    uint64_t nextConnection = 1;
    std::vector<asio::ip::tcp::endpoint> trusted;
    std::unique_ptr<asio::steady_timer> sweep; // closes overdue connections while threaded

    std::mutex hostMutex; // guards hostArrivals, hostBytes
    std::vector<HostArrival> hostArrivals;
    std::unordered_map<uint64_t, uint64_t> hostBytes; // bytes waiting for the host, by source
    std::atomic<uint64_t> hostSendsPending{0};        // posted by hostSend, not yet queued
    std::atomic<bool> hostAttached{false};

    std::thread ioThread;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
};

} // namespace core
