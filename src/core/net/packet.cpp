// Frame header encoding and the frame reader state machine.
// Main thread, inside the network polls (and the fuzzer); touches only the reader's own buffers.
#include "core/net/packet.h"

#include <algorithm>
#include <cassert>

namespace core {

HeaderBytes encodeHeader(const PacketHeader& header) {
    HeaderBytes bytes{};
    for (size_t i = 0; i < 4; ++i) {
        bytes[i] = uint8_t(header.type >> (8 * i));
        bytes[4 + i] = uint8_t(header.size >> (8 * i));
    }
    return bytes;
}

PacketHeader decodeHeader(const uint8_t* bytes) {
    PacketHeader header;
    for (size_t i = 0; i < 4; ++i) {
        header.type |= uint32_t(bytes[i]) << (8 * i);
        header.size |= uint32_t(bytes[4 + i]) << (8 * i);
    }
    return header;
}

FrameReader::FrameReader(uint64_t maxFrameBytes) : limit(maxFrameBytes) {
    startHeader();
}

void FrameReader::startHeader() {
    header = std::make_shared<Frame::Header>();
    body.reset();
    filled = 0;
    complete = false;
}

FrameReader::Span FrameReader::wanted() {
    if (rejected || complete) return {};
    if (!body) return {header->wire.data() + filled, PACKET_HEADER_BYTES - filled};
    if (filled == body->size()) {
        // The piece so far is full: grow by what has arrived (at least one piece), up to the announced size.
        const size_t announced = header->value.size;
        const size_t next = std::min(announced, filled + std::max(filled, BODY_PIECE_BYTES));
        body->reserve(next); // exactly: a vector's own growth could reach past the announced size
        body->resize(next);
    }
    return {body->data() + filled, body->size() - filled};
}

FrameReader::Status FrameReader::commit(size_t count) {
    if (rejected) return Status::Oversized;
    assert(count <= wanted().size && "commit of more bytes than were wanted");
    filled += count;
    if (!body) {
        if (filled < PACKET_HEADER_BYTES) return Status::NeedMore;
        header->value = decodeHeader(header->wire.data());
        // Checked before the allocation: a hostile `size` of 4 GiB costs nothing but the connection.
        if (header->value.size > limit) {
            rejected = true;
            rejectedBytes = header->value.size;
            header.reset();
            return Status::Oversized;
        }
        body = std::make_shared<std::vector<uint8_t>>();
        filled = 0;
        if (header->value.size == 0) complete = true;
    } else if (filled == header->value.size) {
        complete = true;
    }
    return complete ? Status::Frame : Status::NeedMore;
}

Frame FrameReader::takeFrame() {
    assert(complete && "takeFrame without a completed frame");
    Frame frame{std::move(header), std::move(body)};
    startHeader();
    return frame;
}

} // namespace core
