// Game client: the engine's own connection to its relay; reads frames and drops them, or hands them to
// the multiplayer session that reads through it and writes what that session sends.
// Main thread only: connect() inside start-up, handlers inside poll(). Reads and writes its one socket.
#include "core/net/game_client.h"

#include <chrono>
#include <exception>

#include <spdlog/spdlog.h>

#include "core/net/frame_queue.h"
#include "core/net/io_poll.h"

namespace core {

namespace {
// Frames only arrive from the engine's own relay, but a flood must not stall a rendered frame either.
constexpr std::chrono::microseconds POLL_BUDGET{5000};
// A session that stops reading, or a relay that stops taking, must not grow memory without end.
constexpr uint64_t MAX_OUTGOING_BYTES = 16u << 20;
} // namespace

std::string dialAddressFor(const std::string& bindAddress) {
    asio::error_code ec;
    asio::ip::address address = asio::ip::make_address(bindAddress, ec);
    if (ec) return bindAddress;
    if (address.is_unspecified())
        return address.is_v6() ? asio::ip::address_v6::loopback().to_string()
                               : asio::ip::address_v4::loopback().to_string();
    return address.to_string();
}

GameClient::GameClient() : socket(ioContext) {}

GameClient::~GameClient() {
    if (socket.is_open()) {
        asio::error_code ignored;
        socket.close(ignored);
    }
}

void GameClient::connect(const std::string& host, int32_t port) {
    try {
        asio::ip::tcp::resolver resolver(ioContext);
        const auto endpoints = resolver.resolve(host, std::to_string(port));
        asio::connect(socket, endpoints);
        spdlog::info("Connected to {}:{}", host, port);
        reader = FrameReader(maxFrameBytes);
        connectionState = State::Receiving;
        readHeader();
    } catch (const std::exception& e) {
        spdlog::error("Connection error: {}", e.what());
    }
}

void GameClient::poll() {
    net_detail::pollReady(ioContext, POLL_BUDGET);
}

void GameClient::readHeader() {
    readPart();
}

void GameClient::readBody() {
    readPart();
}

void GameClient::readPart() {
    const FrameReader::Span span = reader.wanted();
    asio::async_read(socket, asio::buffer(span.data, span.size),
                     [this](const asio::error_code& error, size_t bytes) { onRead(error, bytes); });
}

void GameClient::onRead(const asio::error_code& error, size_t bytes) {
    if (error) {
        // The server closed or the connection broke: the loop ends quietly and the socket stays open.
        if (connectionState == State::Receiving)
            downReason = error == asio::error::eof ? "the relay closed the connection" : error.message();
        connectionState = State::Stopped;
        return;
    }
    switch (reader.commit(bytes)) {
    case FrameReader::Status::NeedMore:
        readBody();
        return;
    case FrameReader::Status::Frame:
        if (holding)
            held.push_back(reader.takeFrame());
        else
            reader.takeFrame(); // dropped: header and body are released here
        ++frames;
        readHeader();
        return;
    case FrameReader::Status::Oversized: {
        spdlog::debug("[net] The server announced a frame of {} bytes (limit {}), connection closed",
                      reader.rejectedSize(), reader.maxFrameBytes());
        asio::error_code ignored;
        socket.close(ignored);
        downReason = "the relay sent a frame beyond the size bound";
        connectionState = State::Stopped;
        return;
    }
    }
}

void GameClient::stop(const std::string& why) {
    if (connectionState != State::Receiving) return;
    downReason = why;
    connectionState = State::Stopped;
    outgoing.clear();
    outgoingBytes = 0;
    asio::error_code ignored;
    socket.close(ignored);
}

void GameClient::sendFrame(uint32_t type, std::vector<uint8_t> body) {
    if (connectionState != State::Receiving || body.size() > maxFrameBytes) return;
    outgoingBytes += PACKET_HEADER_BYTES + body.size();
    if (outgoingBytes > MAX_OUTGOING_BYTES) {
        stop("the relay does not take what this game sends");
        return;
    }
    outgoing.push_back({encodeHeader({type, uint32_t(body.size())}), std::move(body)});
    flush();
}

void GameClient::flush() {
    if (writing || outgoing.empty() || connectionState != State::Receiving) return;
    writing = true;
    const size_t queued = outgoing.size();
    net_detail::writeQueuedFrames(socket, outgoing, [this](const asio::error_code& error, uint64_t bytes) {
        writing = false;
        if (error) {
            stop("the connection to the relay broke (" + error.message() + ")");
            return;
        }
        outgoingBytes -= bytes;
        sentFrames += writingFrames;
        flush();
    });
    writingFrames = queued - outgoing.size(); // one write at a time: the handler runs after this
}

asio::ip::tcp::endpoint GameClient::localEndpoint() const {
    asio::error_code error;
    const asio::ip::tcp::endpoint endpoint = socket.local_endpoint(error);
    return error ? asio::ip::tcp::endpoint{} : endpoint;
}

void GameClient::pollFrames(const OnFrame& onFrame) {
    holding = true;
    poll();
    // Handed out after the handlers ran, so a session that sends from its callback never re-enters one.
    std::vector<Frame> ready;
    ready.swap(held);
    for (const Frame& frame : ready) onFrame(frame.header->value.type, *frame.body);
}

} // namespace core
