// The sending and receiving relay connection of the multiplayer sessions.
// Main thread only, inside poll(); reads and writes its socket.
#include "session/relay_link.h"

#include <exception>

#include "core/net/address.h"
#include "core/net/frame_queue.h"
#include "core/net/io_poll.h"

namespace session {

// Carries framed messages between a session and the relay over one TCP socket. connect() blocks
// and starts the first read; after that the read and write handlers make progress only while
// poll() runs them. send() wraps, seals and queues a message, and flush() writes the queue out.
// Incoming bytes become whole frames in `received`, which poll() passes through take() to the
// callback. Both directions end in fail() on an error, which keeps the reason and closes the link.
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
        // Turns off Nagle's delay so small frames leave at once; the link works without it, so a
        // failure here is ignored.
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        linkState = State::Closed;
        reason = e.what();
        return false;
    }
    // Takes the bound as it stands now, so setMaxFrameBytes() has to come before connect() to
    // count for reading.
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
    // A link that never connected stays Unconnected, and `reason` is left alone.
    if (linkState == State::Connected) linkState = State::Closed;
    queue.clear();
    queuedBytes = 0;
}

void RelayLink::fail(const std::string& why) {
    // Only the first failure gives the reason: closing the socket makes the pending read end with
    // an error too, and that must not replace it.
    if (linkState != State::Connected) return;
    reason = why;
    close();
}

// send() seals as it queues, so messages queued earlier go out unsealed. JoinSession::answer needs
// this: it sends its proof first, then calls seal().
void RelayLink::seal(const core::SealKeys& keys) {
    sealer.emplace(keys.fromPeer);
    opener.emplace(keys.toPeer);
}

void RelayLink::send(uint64_t recipient, uint32_t type, std::vector<uint8_t> message) {
    if (linkState != State::Connected) return;
    // The real type travels inside the body with the address, so once sealed the outer header
    // shows only SEALED_FRAME_TYPE.
    std::vector<uint8_t> body = core::addressedBody({recipient, 0, type}, message.data(), message.size());
    if (sealer) {
        body = sealer->seal(body.data(), body.size());
        type = core::SEALED_FRAME_TYPE;
    } else {
        type = core::ADDRESSED_FRAME_TYPE;
    }
    if (body.size() > maxFrameBytes) return; // the relay would close the link for it
    queuedBytes += core::PACKET_HEADER_BYTES + body.size();
    // Headers count too, and the check comes before the push: a total of exactly 16777216 bytes
    // passes, one more closes the link.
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
        // Cleared before flush() is called below, which would otherwise return at once and leave
        // frames queued meanwhile unsent.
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
        // Keeps one read pending; the error paths above return without it and so end the chain.
        readPart();
    });
}

void RelayLink::poll(const OnFrame& onFrame, std::chrono::microseconds budget) {
    if (linkState != State::Unconnected) core::net_detail::pollReady(ioContext, budget);
    // Handed out after the handlers ran, so a callback that sends or closes never re-enters a handler.
    std::vector<core::Frame> frames;
    frames.swap(received);
    for (const core::Frame& frame : frames) {
        // Checked per frame, since a callback or a failed take() may close the link; the remaining
        // frames are then dropped.
        if (linkState != State::Connected) return;
        take(frame, onFrame);
    }
}

void RelayLink::take(const core::Frame& frame, const OnFrame& onFrame) {
    const uint32_t type = frame.header->value.type;
    const std::vector<uint8_t>& body = *frame.body;
    if (type == core::SEALED_FRAME_TYPE) {
        std::optional<std::vector<uint8_t>> plain;
        // Without keys `plain` stays empty, so a sealed frame that arrives before seal() closes
        // the link.
        if (opener) plain = opener->open(body.data(), body.size());
        if (!plain || plain->size() < core::ADDRESS_BYTES) {
            fail("the relay sent a sealed frame that does not open");
            return;
        }
        const core::FrameAddress a = core::readAddress(plain->data());
        // Points into the local `plain`, so the data is gone once the callback returns.
        onFrame({a.source, a.type, plain->data() + core::ADDRESS_BYTES, plain->size() - core::ADDRESS_BYTES,
                 true});
        return;
    }
    if (type != core::ADDRESSED_FRAME_TYPE || body.size() < core::ADDRESS_BYTES) {
        // Other types and bodies too short for an address are counted and skipped; the link stays
        // up.
        ++designedFrames;
        return;
    }
    const core::FrameAddress a = core::readAddress(body.data());
    // Delivered even after seal(), marked as not sealed; the receiver decides whether to accept
    // it.
    onFrame({a.source, a.type, body.data() + core::ADDRESS_BYTES, body.size() - core::ADDRESS_BYTES, false});
}

} // namespace session
