// The sending and receiving relay connection of the multiplayer sessions.
// Main thread only, inside poll(); reads and writes its socket.
#include "session/relay_link.h"

#include <exception>

#include "core/net/frame_queue.h"
#include "core/net/io_poll.h"

namespace session {

RelayLink::RelayLink() : socket(ioContext) {}

RelayLink::~RelayLink() {
    close();
}

bool RelayLink::connect(const std::string& host, uint16_t port, std::string* error) {
    try {
        asio::ip::tcp::resolver resolver(ioContext);
        const auto endpoints = resolver.resolve(host, std::to_string(port));
        asio::connect(socket, endpoints);
        asio::error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        linkState = State::Closed;
        reason = e.what();
        return false;
    }
    reader = core::FrameReader(maxFrameBytes);
    linkState = State::Connected;
    readPart();
    return true;
}

void RelayLink::close() {
    if (socket.is_open()) {
        asio::error_code ignored;
        socket.close(ignored);
    }
    if (linkState == State::Connected) linkState = State::Closed;
    queue.clear();
    queuedBytes = 0;
}

void RelayLink::fail(const std::string& why) {
    if (linkState != State::Connected) return;
    reason = why;
    close();
}

void RelayLink::send(uint32_t type, std::vector<uint8_t> body) {
    if (linkState != State::Connected) return;
    if (body.size() > maxFrameBytes) return; // the relay would close the link for it
    queuedBytes += core::PACKET_HEADER_BYTES + body.size();
    if (queuedBytes > maxQueuedBytes) {
        fail("the relay does not take what this game sends");
        return;
    }
    queue.push_back({core::encodeHeader({type, uint32_t(body.size())}), std::move(body)});
    flush();
}

void RelayLink::flush() {
    if (writing || queue.empty() || linkState != State::Connected) return;
    writing = true;
    core::net_detail::writeQueuedFrames(socket, queue, [this](const asio::error_code& error, uint64_t bytes) {
        writing = false;
        if (error) {
            fail("the connection to the relay broke (" + error.message() + ")");
            return;
        }
        queuedBytes -= bytes;
        sentBytes += bytes;
        flush();
    });
}

void RelayLink::readPart() {
    const core::FrameReader::Span span = reader.wanted();
    socket.async_read_some(asio::buffer(span.data, span.size), [this](const asio::error_code& error,
                                                                      size_t n) {
        if (error) {
            fail(error == asio::error::eof ? "the relay closed the connection"
                                           : "the connection to the relay broke (" + error.message() + ")");
            return;
        }
        receivedBytes += n;
        switch (reader.commit(n)) {
        case core::FrameReader::Status::NeedMore:
            break;
        case core::FrameReader::Status::Frame:
            received.push_back(reader.takeFrame());
            break;
        case core::FrameReader::Status::Oversized:
            fail("the relay sent a frame beyond the size bound");
            return;
        }
        readPart();
    });
}

void RelayLink::poll(const OnFrame& onFrame, std::chrono::microseconds budget) {
    if (linkState != State::Unconnected) core::net_detail::pollReady(ioContext, budget);
    // Handed out after the handlers ran, so a callback that sends or closes never re-enters a handler.
    std::vector<core::Frame> frames;
    frames.swap(received);
    for (const core::Frame& frame : frames) onFrame(frame.header->value.type, *frame.body);
}

} // namespace session
