// Game server: accepts clients, runs the receive loop on each, forwards every designed frame to all
// others and routes addressed frames by recipient, with the hardening bounds of ServerLimits and the
// admission of the addressed extension. Handlers run inside poll(), or on the relay's own thread once it
// is started; the host port's calls are posted to wherever the handlers run. Reads and writes its sockets.
#include "core/net/game_server.h"

#include <algorithm>
#include <deque>
#include <exception>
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
// How often the relay's own thread looks for overdue frames and admissions.
constexpr auto SWEEP_INTERVAL = std::chrono::milliseconds(100);

uint64_t frameCost(const Frame& frame) {
    return queuedFrameCost(frame.body->size());
}

Frame makeFrame(uint32_t type, std::shared_ptr<const std::vector<uint8_t>> body) {
    auto header = std::make_shared<Frame::Header>();
    header->value = {type, uint32_t(body->size())};
    header->wire = encodeHeader(header->value);
    return {std::move(header), std::move(body)};
}

void put64(uint8_t* at, uint64_t v) {
    for (size_t i = 0; i < 8; ++i) at[i] = uint8_t(v >> (8 * i));
}
uint64_t get64(const uint8_t* at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v |= uint64_t(at[i]) << (8 * i);
    return v;
}
} // namespace

std::vector<uint8_t> addressedBody(const FrameAddress& address, const uint8_t* message, size_t size) {
    std::vector<uint8_t> body(ADDRESS_BYTES + size);
    put64(body.data(), address.recipient);
    put64(body.data() + 8, address.source);
    for (size_t i = 0; i < 4; ++i) body[16 + i] = uint8_t(address.type >> (8 * i));
    if (size > 0) std::copy(message, message + size, body.begin() + ADDRESS_BYTES);
    return body;
}

FrameAddress readAddress(const uint8_t* body) {
    FrameAddress a;
    a.recipient = get64(body);
    a.source = get64(body + 8);
    for (size_t i = 0; i < 4; ++i) a.type |= uint32_t(body[16 + i]) << (8 * i);
    return a;
}

struct GameServer::Connection {
    Connection(asio::io_context& io, uint64_t maxFrameBytes, uint64_t connectionNumber)
        : socket(io), reader(maxFrameBytes), number(connectionNumber) {}

    struct Queued {
        Frame frame;
        uint64_t sender = 0; // the number of the connection it came from; 0 for the host or a designed frame
    };

    asio::ip::tcp::socket socket;
    FrameReader reader;
    std::deque<Queued> outgoing; // waiting for the write in flight to finish, in arrival order
    uint64_t pendingBytes = 0;   // memory cost of the frames queued plus in flight (queuedFrameCost)
    // The part of pendingBytes that each connection's addressed frames cost, by sender number.
    std::unordered_map<uint64_t, uint64_t> pendingBySender;
    std::optional<std::chrono::steady_clock::time_point> frameDeadline; // set while a frame is arriving
    asio::ip::tcp::endpoint peer; // the client's end, noted when accepted
    uint64_t framesRead = 0;      // complete frames read from this client
    bool writing = false;         // at most one write in flight, so frames never interleave
    bool listed = true;           // false once removed: handlers still pending only release their shares
    bool sendFailed = false;      // a write failed: later frames to this peer are discarded

    // Admission. `number` has UNADMITTED_PEER_BIT set; it is the source of what the connection sends
    // until the host binds it to a peer id.
    const uint64_t number;
    uint64_t peerId = 0;
    bool admitted = false; // bound by the host, or this game's own client: receives what admitted peers do
    std::optional<std::chrono::steady_clock::time_point> admissionDeadline;
    uint64_t unadmittedBytes = 0; // addressed bytes sent before it was bound
    bool spokeToHost = false;     // the host hears when it goes
    std::optional<Sealer> sealer; // set when admitted with keys: everything it receives is sealed
    std::optional<Opener> opener; // ... and everything it sends must be

    uint64_t source() const { return peerId != 0 ? peerId : number; }

    // Pending operations complete as aborted and release their shares; nothing is sent to the peer.
    void close() {
        listed = false;
        outgoing.clear();
        pendingBySender.clear();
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
    if (!address.is_loopback() && !limits.admission) {
        spdlog::warn("[net] The relay listens on {} and accepts unauthenticated peers from the network",
                     limits.bindAddress);
    }
    spdlog::info("Server started on port {}", acceptor.local_endpoint().port());
    startAccept();
}

// The thread ends first; then members go in reverse order: the list's shares, the acceptor, then the
// io_context, which destroys the pending handlers (and with them the last shares of their sockets)
// without running them.
GameServer::~GameServer() {
    stopThread();
}

void GameServer::poll() {
    if (threaded()) return;
    net_detail::pollReady(ioContext, limits.pollBudget);
    closeOverdue();
}

// --- The relay's own thread ---

void GameServer::startThread() {
    if (threaded()) return;
    if (ioContext.stopped()) ioContext.restart();
    keepRunning.emplace(asio::make_work_guard(ioContext));
    sweep = std::make_unique<asio::steady_timer>(ioContext);
    armSweep();
    ioThread = std::thread([this] {
        for (;;) {
            try {
                ioContext.run();
                return;
            } catch (const std::exception& e) {
                // A handler that throws (an allocation that failed) loses its frame, not the relay.
                spdlog::error("[net] The relay dropped a frame: {}", e.what());
            }
        }
    });
}

void GameServer::stopThread() {
    if (!threaded()) return;
    keepRunning.reset();
    ioContext.stop();
    ioThread.join();
    sweep.reset(); // the thread is gone: its pending wait is destroyed here without running
}

void GameServer::armSweep() {
    sweep->expires_after(SWEEP_INTERVAL);
    sweep->async_wait([this](const asio::error_code& error) {
        if (error || !sweep) return;
        closeOverdue();
        armSweep();
    });
}

template <class Work> auto GameServer::onRelay(Work work) const -> decltype(work()) {
    if (!threaded() || std::this_thread::get_id() == ioThread.get_id()) return work();
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    asio::post(const_cast<asio::io_context&>(ioContext), [&task] { task(); });
    return result.get();
}

size_t GameServer::clientCount() const {
    return onRelay([this] { return clients.size(); });
}

uint64_t GameServer::framesReceived() const {
    return onRelay([this] { return frames; });
}

uint64_t GameServer::framesReceivedFrom(const asio::ip::tcp::endpoint& peer) const {
    return onRelay([this, peer] {
        for (const ConnectionPtr& c : clients)
            if (c->peer == peer) return c->framesRead;
        return uint64_t(0);
    });
}

bool GameServer::sending() const {
    if (hostSendsPending.load() > 0) return true;
    return onRelay([this] {
        return std::any_of(clients.begin(), clients.end(),
                           [](const ConnectionPtr& c) { return c->writing || !c->outgoing.empty(); });
    });
}

// --- Connections ---

size_t GameServer::unadmittedCount() const {
    return size_t(
        std::count_if(clients.begin(), clients.end(), [](const ConnectionPtr& c) { return !c->admitted; }));
}

GameServer::ConnectionPtr GameServer::findPeer(uint64_t peer) const {
    for (const ConnectionPtr& c : clients)
        if ((c->peerId != 0 && c->peerId == peer) || c->number == peer) return c;
    return nullptr;
}

void GameServer::closeOverdue() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = clients.begin(); it != clients.end();) {
        const ConnectionPtr connection = *it;
        if (connection->frameDeadline && now >= *connection->frameDeadline) {
            // A sender that starts a frame and stalls would otherwise hold its slot and its buffer forever.
            spdlog::debug("[net] A client's frame did not arrive within {} ms, connection closed",
                          std::chrono::duration_cast<std::chrono::milliseconds>(limits.frameTimeout).count());
            ++it;
            remove(connection);
            continue;
        }
        if (!connection->admitted && connection->admissionDeadline && now >= *connection->admissionDeadline) {
            spdlog::debug(
                "[net] A client was not admitted within {} ms, connection closed",
                std::chrono::duration_cast<std::chrono::milliseconds>(limits.admissionTimeout).count());
            ++it;
            remove(connection);
            continue;
        }
        ++it;
    }
}

void GameServer::startAccept() {
    auto connection =
        std::make_shared<Connection>(ioContext, limits.maxFrameBytes, UNADMITTED_PEER_BIT | nextConnection++);
    acceptor.async_accept(connection->socket, [this, connection](const asio::error_code& error) {
        // A closed acceptor fails every accept at once; re-arming it would spin.
        if (!acceptor.is_open()) return;
        if (!error) accepted(connection);
        startAccept();
    });
}

void GameServer::accepted(const ConnectionPtr& connection) {
    asio::error_code ignored;
    connection->peer = connection->socket.remote_endpoint(ignored);
    const bool own = std::find(trusted.begin(), trusted.end(), connection->peer) != trusted.end();
    if (limits.admission && !own) {
        // Strangers waiting for admission have their own slots: they can never hold an admitted one.
        if (unadmittedCount() >= limits.maxUnadmitted) {
            spdlog::debug("[net] {} connections wait for admission already, connection closed",
                          limits.maxUnadmitted);
            connection->socket.close(ignored);
            return;
        }
        connection->admissionDeadline = std::chrono::steady_clock::now() + limits.admissionTimeout;
    } else if (!limits.admission && clients.size() >= limits.maxClients) {
        spdlog::debug("[net] Client limit of {} reached, connection closed", limits.maxClients);
        connection->socket.close(ignored);
        return;
    }
    connection->admitted = own;
    spdlog::info("New client connected!");
    // Forwarded frames go out as soon as they are queued; waiting for acknowledgements only adds latency.
    connection->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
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
    case FrameReader::Status::Frame: {
        ++frames;
        ++connection->framesRead;
        connection->frameDeadline.reset();
        const Frame frame = connection->reader.takeFrame();
        const uint32_t type = frame.header->value.type;
        if (type == ADDRESSED_FRAME_TYPE || type == SEALED_FRAME_TYPE)
            route(connection, frame);
        else
            relay(connection, frame);
        if (connection->listed) readPart(connection);
        return;
    }
    case FrameReader::Status::Oversized:
        spdlog::debug("[net] A client announced a frame of {} bytes (limit {}), connection closed",
                      connection->reader.rejectedSize(), limits.maxFrameBytes);
        remove(connection);
        return;
    }
}

// --- Designed frames: to every other client ---

void GameServer::relay(const ConnectionPtr& sender, const Frame& frame) {
    // With admission, only admitted clients speak and hear designed frames, and never in the clear on a
    // connection whose traffic is sealed.
    if (limits.admission && !sender->admitted) return;
    const std::vector<ConnectionPtr> receivers(clients.begin(), clients.end());
    for (const ConnectionPtr& receiver : receivers) {
        if (receiver == sender || !receiver->listed || receiver->sendFailed) continue;
        if (limits.admission && (!receiver->admitted || receiver->sealer)) continue;
        enqueue(receiver, nullptr, frame);
    }
}

// --- Addressed frames: to their recipient, stamped with their source ---

void GameServer::route(const ConnectionPtr& sender, const Frame& frame) {
    const std::vector<uint8_t>& wire = *frame.body;
    std::optional<std::vector<uint8_t>> opened;
    if (sender->opener) {
        // Once a connection is sealed, anything in the clear or anything that does not open is not its peer.
        if (frame.header->value.type == SEALED_FRAME_TYPE)
            opened = sender->opener->open(wire.data(), wire.size());
        if (!opened) {
            spdlog::debug("[net] A sealed client sent a frame that does not open, connection closed");
            remove(sender);
            return;
        }
    } else if (frame.header->value.type == SEALED_FRAME_TYPE) {
        remove(sender); // nothing to open it with
        return;
    }
    const std::vector<uint8_t>& plain = opened ? *opened : wire;
    if (plain.size() < ADDRESS_BYTES) {
        remove(sender);
        return;
    }
    FrameAddress address = readAddress(plain.data());
    address.source = sender->source();
    if (sender->peerId == 0) {
        // Not bound yet: it may greet the host, nothing more, and not at length.
        sender->unadmittedBytes += plain.size();
        if (sender->unadmittedBytes > limits.maxUnadmittedBytes) {
            spdlog::debug("[net] A client sent {} bytes before it was admitted, connection closed",
                          sender->unadmittedBytes);
            remove(sender);
            return;
        }
        if (address.recipient != HOST_PEER) return;
    }
    const uint8_t* message = plain.data() + ADDRESS_BYTES;
    const size_t messageBytes = plain.size() - ADDRESS_BYTES;
    if (address.recipient == HOST_PEER || address.recipient == EVERY_PEER)
        toHost(sender, address, message, messageBytes);
    if (address.recipient == HOST_PEER || !sender->listed) return;
    auto stamped =
        std::make_shared<const std::vector<uint8_t>>(addressedBody(address, message, messageBytes));
    if (address.recipient == EVERY_PEER) {
        const std::vector<ConnectionPtr> receivers(clients.begin(), clients.end());
        for (const ConnectionPtr& receiver : receivers) {
            if (!sender->listed) return;
            if (receiver != sender && receiver->peerId != 0) deliver(receiver, sender, stamped);
        }
        return;
    }
    // A peer addresses bound peers only; connection numbers are the host's to answer.
    const ConnectionPtr receiver = findPeer(address.recipient);
    if (receiver && receiver != sender && receiver->peerId == address.recipient)
        deliver(receiver, sender, stamped);
}

void GameServer::deliver(const ConnectionPtr& receiver, const ConnectionPtr& sender,
                         const std::shared_ptr<const std::vector<uint8_t>>& plain) {
    if (!receiver->listed || receiver->sendFailed) return;
    Frame frame = receiver->sealer ? makeFrame(SEALED_FRAME_TYPE,
                                               std::make_shared<const std::vector<uint8_t>>(
                                                   receiver->sealer->seal(plain->data(), plain->size())))
                                   : makeFrame(ADDRESSED_FRAME_TYPE, plain);
    enqueue(receiver, sender, std::move(frame));
}

// Queues a frame for `receiver`. A queue that would grow past its bound drops a connection: the sender of
// an addressed frame when its own frames fill half of that queue (a flood costs only the flooder), else
// the receiver (it does not read).
bool GameServer::enqueue(const ConnectionPtr& receiver, const ConnectionPtr& sender, Frame frame) {
    const uint64_t bytes = frameCost(frame);
    // Designed frames keep the designed rule: the receiver that does not keep up goes.
    const bool blameable = sender && (frame.header->value.type == ADDRESSED_FRAME_TYPE ||
                                      frame.header->value.type == SEALED_FRAME_TYPE);
    const uint64_t senderNumber = blameable ? sender->number : 0;
    if (receiver->pendingBytes + bytes > limits.maxPendingBytes) {
        if (blameable && receiver->pendingBySender[senderNumber] + bytes > limits.maxPendingBytes / 2) {
            spdlog::debug("[net] A client's frames fill another's queue ({} bytes), sender closed",
                          receiver->pendingBySender[senderNumber] + bytes);
            remove(sender);
            return false;
        }
        // A peer that does not read would otherwise hold every frame forever.
        spdlog::debug("[net] A client's queue would cost {} bytes (limit {}), connection closed",
                      receiver->pendingBytes + bytes, limits.maxPendingBytes);
        remove(receiver);
        return false;
    }
    receiver->outgoing.push_back({std::move(frame), senderNumber});
    receiver->pendingBytes += bytes;
    if (senderNumber != 0) receiver->pendingBySender[senderNumber] += bytes;
    flush(receiver);
    return true;
}

void GameServer::flush(const ConnectionPtr& connection) {
    Connection& c = *connection;
    if (c.writing || c.outgoing.empty()) return;
    // The handler holds the frames it writes, so their buffers outlive the write even when the
    // connection is removed meanwhile.
    std::vector<Connection::Queued> batch;
    std::vector<asio::const_buffer> buffers;
    while (!c.outgoing.empty() && batch.size() < MAX_FRAMES_PER_WRITE) {
        Connection::Queued& queued = c.outgoing.front();
        buffers.emplace_back(queued.frame.header->wire.data(), queued.frame.header->wire.size());
        if (!queued.frame.body->empty())
            buffers.emplace_back(queued.frame.body->data(), queued.frame.body->size());
        batch.push_back(std::move(queued));
        c.outgoing.pop_front();
    }
    c.writing = true;
    asio::async_write(c.socket, buffers,
                      [this, connection, batch = std::move(batch)](const asio::error_code& error, size_t) {
                          Connection& conn = *connection;
                          conn.writing = false;
                          if (!conn.listed) return;
                          for (const Connection::Queued& q : batch) {
                              const uint64_t cost = frameCost(q.frame);
                              conn.pendingBytes -= cost;
                              if (q.sender == 0) continue;
                              auto it = conn.pendingBySender.find(q.sender);
                              if (it != conn.pendingBySender.end() && (it->second -= cost) == 0)
                                  conn.pendingBySender.erase(it);
                          }
                          if (error) {
                              // Send results are ignored; the receive loop notices a dead peer.
                              conn.sendFailed = true;
                              conn.outgoing.clear();
                              conn.pendingBytes = 0;
                              conn.pendingBySender.clear();
                              return;
                          }
                          flush(connection);
                      });
}

void GameServer::remove(const ConnectionPtr& connection) {
    if (!connection->listed) return;
    connection->close();
    clients.remove(connection);
    if (hostAttached && (connection->peerId != 0 || connection->spokeToHost)) {
        std::lock_guard<std::mutex> lock(hostMutex);
        hostArrivals.push_back({connection->source(), 0, {}, true});
    }
}

// --- Host port ---

void GameServer::attachHost() {
    hostAttached = true;
}

void GameServer::toHost(const ConnectionPtr& sender, const FrameAddress& address, const uint8_t* message,
                        size_t size) {
    if (!hostAttached) return;
    {
        std::lock_guard<std::mutex> lock(hostMutex);
        uint64_t& waiting = hostBytes[address.source];
        if (waiting + size <= limits.maxPendingBytes) {
            waiting += size;
            hostArrivals.push_back(
                {address.source, address.type, std::vector<uint8_t>(message, message + size), false});
            sender->spokeToHost = true;
            return;
        }
    }
    // The host reads every frame; a sender that outruns it by this much floods it.
    spdlog::debug("[net] A client's frames for the host exceed {} bytes, connection closed",
                  limits.maxPendingBytes);
    remove(sender);
}

std::vector<HostArrival> GameServer::takeHostArrivals() {
    std::vector<HostArrival> taken;
    std::lock_guard<std::mutex> lock(hostMutex);
    taken.swap(hostArrivals);
    hostBytes.clear();
    return taken;
}

void GameServer::hostSend(uint64_t recipient, uint32_t type, std::vector<uint8_t> body) {
    ++hostSendsPending;
    asio::post(ioContext, [this, recipient, type, body = std::move(body)]() mutable {
        fromHost(recipient, type, std::move(body));
        --hostSendsPending;
    });
}

void GameServer::hostSendAll(std::vector<HostFrame> batch) {
    if (batch.empty()) return;
    hostSendsPending += batch.size();
    asio::post(ioContext, [this, batch = std::move(batch)]() mutable {
        for (HostFrame& f : batch) {
            fromHost(f.recipient, f.type, std::move(f.body));
            --hostSendsPending;
        }
    });
}

void GameServer::fromHost(uint64_t recipient, uint32_t type, std::vector<uint8_t> body) {
    const FrameAddress address{recipient, HOST_PEER, type};
    auto plain =
        std::make_shared<const std::vector<uint8_t>>(addressedBody(address, body.data(), body.size()));
    if (recipient == EVERY_PEER) {
        const std::vector<ConnectionPtr> receivers(clients.begin(), clients.end());
        for (const ConnectionPtr& receiver : receivers)
            if (receiver->peerId != 0) deliver(receiver, nullptr, plain);
        return;
    }
    if (const ConnectionPtr receiver = findPeer(recipient)) deliver(receiver, nullptr, plain);
}

void GameServer::admitPeer(uint64_t connection, uint64_t peer, std::optional<SealKeys> keys) {
    asio::post(ioContext, [this, connection, peer, keys] {
        const ConnectionPtr c = findPeer(connection);
        if (!c || c->number != connection) return; // gone meanwhile
        const size_t bound = size_t(std::count_if(
            clients.begin(), clients.end(), [](const ConnectionPtr& other) { return other->peerId != 0; }));
        // One id per connection, one connection per id.
        if (c->peerId != 0 || !bindablePeer(peer) || findPeer(peer) ||
            (limits.admission && bound >= limits.maxClients)) {
            spdlog::debug("[net] A connection could not be bound to a peer id, connection closed");
            remove(c);
            return;
        }
        c->peerId = peer;
        c->admitted = true;
        c->admissionDeadline.reset();
        if (keys) {
            c->sealer.emplace(keys->toPeer);
            c->opener.emplace(keys->fromPeer);
        }
    });
}

void GameServer::expel(uint64_t peer) {
    asio::post(ioContext, [this, peer] {
        if (const ConnectionPtr c = findPeer(peer)) remove(c);
    });
}

void GameServer::trust(const asio::ip::tcp::endpoint& endpoint) {
    asio::post(ioContext, [this, endpoint] {
        trusted.push_back(endpoint);
        for (const ConnectionPtr& c : clients) {
            if (c->peer != endpoint) continue;
            c->admitted = true;
            c->admissionDeadline.reset();
        }
    });
}

} // namespace core
