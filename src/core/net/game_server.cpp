// Game server: accepts clients, runs the receive loop on each and forwards every frame to all others,
// with the hardening bounds of ServerLimits. Main thread only, inside poll(); reads and writes its sockets.
#include "core/net/game_server.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/net/io_poll.h"

namespace core {

namespace {
// Frames gathered into one write: two buffers each, well under the system's scatter/gather limit.
constexpr size_t MAX_FRAMES_PER_WRITE = 32;

uint64_t frameCost(const Frame& frame) {
    return queuedFrameCost(frame.body->size());
}
} // namespace

struct GameServer::Connection {
    Connection(asio::io_context& io, uint64_t maxFrameBytes) : socket(io), reader(maxFrameBytes) {}

    asio::ip::tcp::socket socket;
    FrameReader reader;
    std::deque<Frame> outgoing; // waiting for the write in flight to finish, in arrival order
    uint64_t pendingBytes = 0;  // memory cost of the frames queued plus in flight (queuedFrameCost)
    std::optional<std::chrono::steady_clock::time_point> frameDeadline; // set while a frame is arriving
    asio::ip::tcp::endpoint peer; // the client's end, noted when accepted
    uint64_t framesRead = 0;      // complete frames read from this client
    bool writing = false;         // at most one write in flight, so frames never interleave
    bool listed = true;           // false once removed: handlers still pending only release their shares
    bool sendFailed = false;      // a write failed: later frames to this peer are discarded

    // Pending operations complete as aborted and release their shares; nothing is sent to the peer.
    void close() {
        listed = false;
        outgoing.clear();
        asio::error_code ignored;
        socket.close(ignored);
    }
};

GameServer::GameServer(uint16_t port, ServerLimits serverLimits)
    : limits(std::move(serverLimits)), acceptor(ioContext) {
    asio::error_code parseError;
    const asio::ip::address address = asio::ip::make_address(limits.bindAddress, parseError);
    if (parseError) {
        throw std::invalid_argument("server.bind: \"" + limits.bindAddress +
                                    "\" is not an IPv4 or IPv6 address (" + parseError.message() + ")");
    }
    const asio::ip::tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol());
#ifdef _WIN32
    // Windows' address reuse would let this listener share a port another program holds;
    // exclusive use makes the bind fail instead, as it does elsewhere.
    acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true));
#else
    acceptor.set_option(asio::socket_base::reuse_address(true));
#endif
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    if (!address.is_loopback()) {
        spdlog::warn("[net] The relay listens on {} and accepts unauthenticated peers from the network",
                     limits.bindAddress);
    }
    spdlog::info("Server started on port {}", acceptor.local_endpoint().port());
    startAccept();
}

// Members go in reverse order: the list's shares, the acceptor, then the io_context, which destroys the
// pending handlers (and with them the last shares of their sockets) without running them.
GameServer::~GameServer() = default;

void GameServer::poll() {
    net_detail::pollReady(ioContext, limits.pollBudget);
    closeOverdue();
}

uint64_t GameServer::framesReceivedFrom(const asio::ip::tcp::endpoint& peer) const {
    for (const ConnectionPtr& c : clients)
        if (c->peer == peer) return c->framesRead;
    return 0;
}

bool GameServer::sending() const {
    return std::any_of(clients.begin(), clients.end(),
                       [](const ConnectionPtr& c) { return c->writing || !c->outgoing.empty(); });
}

void GameServer::closeOverdue() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = clients.begin(); it != clients.end();) {
        const ConnectionPtr connection = *it;
        if (connection->frameDeadline && now >= *connection->frameDeadline) {
            // A sender that starts a frame and stalls would otherwise hold its slot and its buffer forever.
            spdlog::debug("[net] A client's frame did not arrive within {} ms, connection closed",
                          std::chrono::duration_cast<std::chrono::milliseconds>(limits.frameTimeout).count());
            it = clients.erase(it);
            connection->close();
            continue;
        }
        ++it;
    }
}

void GameServer::startAccept() {
    auto connection = std::make_shared<Connection>(ioContext, limits.maxFrameBytes);
    acceptor.async_accept(connection->socket, [this, connection](const asio::error_code& error) {
        // A closed acceptor fails every accept at once; re-arming it would spin.
        if (!acceptor.is_open()) return;
        if (!error) accepted(connection);
        startAccept();
    });
}

void GameServer::accepted(const ConnectionPtr& connection) {
    if (clients.size() >= limits.maxClients) {
        spdlog::debug("[net] Client limit of {} reached, connection closed", limits.maxClients);
        asio::error_code ignored;
        connection->socket.close(ignored);
        return;
    }
    spdlog::info("New client connected!");
    asio::error_code ignored;
    // Forwarded frames go out as soon as they are queued; waiting for acknowledgements only adds latency.
    connection->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    connection->peer = connection->socket.remote_endpoint(ignored);
    clients.push_back(connection);
    readPart(connection);
}

// Reads whatever has arrived into the part the reader waits for (the header, or the body's next piece),
// so the frame deadline starts with a frame's first byte and the body grows only with bytes that came.
void GameServer::readPart(const ConnectionPtr& connection) {
    const FrameReader::Span span = connection->reader.wanted();
    connection->socket.async_read_some(asio::buffer(span.data, span.size),
                                       [this, connection](const asio::error_code& error, size_t bytes) {
                                           onRead(connection, error, bytes);
                                       });
}

void GameServer::onRead(const ConnectionPtr& connection, const asio::error_code& error, size_t bytes) {
    if (!connection->listed) return;
    if (error) {
        // End of stream or a broken connection, in a header or in a body: the peer is gone either way.
        remove(connection);
        return;
    }
    switch (connection->reader.commit(bytes)) {
    case FrameReader::Status::NeedMore:
        if (!connection->frameDeadline && connection->reader.midFrame())
            connection->frameDeadline = std::chrono::steady_clock::now() + limits.frameTimeout;
        readPart(connection);
        return;
    case FrameReader::Status::Frame:
        ++frames;
        ++connection->framesRead;
        connection->frameDeadline.reset();
        relay(connection, connection->reader.takeFrame());
        readPart(connection);
        return;
    case FrameReader::Status::Oversized:
        spdlog::debug("[net] A client announced a frame of {} bytes (limit {}), connection closed",
                      connection->reader.rejectedSize(), limits.maxFrameBytes);
        remove(connection);
        return;
    }
}

void GameServer::relay(const ConnectionPtr& sender, const Frame& frame) {
    const uint64_t bytes = frameCost(frame);
    for (auto it = clients.begin(); it != clients.end();) {
        const ConnectionPtr receiver = *it;
        if (receiver == sender || receiver->sendFailed) {
            ++it;
            continue;
        }
        if (receiver->pendingBytes + bytes > limits.maxPendingBytes) {
            // A peer that does not read would otherwise hold every frame forever.
            spdlog::debug("[net] A client's queue would cost {} bytes (limit {}), connection closed",
                          receiver->pendingBytes + bytes, limits.maxPendingBytes);
            it = clients.erase(it);
            receiver->close();
            continue;
        }
        receiver->outgoing.push_back(frame);
        receiver->pendingBytes += bytes;
        flush(receiver);
        ++it;
    }
}

void GameServer::flush(const ConnectionPtr& connection) {
    Connection& c = *connection;
    if (c.writing || c.outgoing.empty()) return;
    // The handler holds the frames it writes, so their buffers outlive the write even when the
    // connection is removed meanwhile.
    std::vector<Frame> batch;
    std::vector<asio::const_buffer> buffers;
    uint64_t bytes = 0;
    while (!c.outgoing.empty() && batch.size() < MAX_FRAMES_PER_WRITE) {
        Frame& frame = c.outgoing.front();
        buffers.emplace_back(frame.header->wire.data(), frame.header->wire.size());
        if (!frame.body->empty()) buffers.emplace_back(frame.body->data(), frame.body->size());
        bytes += frameCost(frame);
        batch.push_back(std::move(frame));
        c.outgoing.pop_front();
    }
    c.writing = true;
    asio::async_write(
        c.socket, buffers,
        [this, connection, bytes, batch = std::move(batch)](const asio::error_code& error, size_t) {
            Connection& conn = *connection;
            conn.writing = false;
            conn.pendingBytes -= bytes;
            if (!conn.listed) return;
            if (error) {
                // Send results are ignored; the receive loop notices a dead peer.
                conn.sendFailed = true;
                conn.outgoing.clear();
                conn.pendingBytes = 0;
                return;
            }
            flush(connection);
        });
}

void GameServer::remove(const ConnectionPtr& connection) {
    connection->close();
    clients.remove(connection);
}

} // namespace core
