// Fuzz target: the frame receive loop's reader fed arbitrary byte streams in arbitrary pieces.
// Single-threaded; checks that the frames it yields re-encode to exactly the bytes it consumed and that
// the split of the stream into pieces changes nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/net/packet.h"

namespace {

struct Result {
    std::vector<uint8_t> reencoded; // header wire bytes and bodies of every frame, in order
    size_t consumed = 0;
    size_t frames = 0;
    bool oversized = false;
};

Result run(const uint8_t* data, size_t size, uint64_t limit, const uint8_t* pieces, size_t pieceCount) {
    core::FrameReader reader(limit);
    Result result;
    size_t at = 0;
    size_t p = 0;
    while (at < size && !reader.oversized()) {
        // Piece lengths 1..256 from the control bytes, or everything at once without them.
        size_t n = pieceCount ? size_t(pieces[p++ % pieceCount]) + 1 : size - at;
        if (n > size - at) n = size - at;
        const size_t used = reader.feed(data + at, n, [&](core::Frame&& frame) {
            if (frame.body->size() != frame.header->value.size || frame.header->value.size > limit)
                std::abort();
            const core::HeaderBytes wire = core::encodeHeader(frame.header->value);
            if (wire != frame.header->wire) std::abort();
            result.reencoded.insert(result.reencoded.end(), wire.begin(), wire.end());
            result.reencoded.insert(result.reencoded.end(), frame.body->begin(), frame.body->end());
            ++result.frames;
        });
        if (used != n && !reader.oversized()) std::abort(); // only a rejection stops consumption
        result.consumed += used;
        at += n;
    }
    result.oversized = reader.oversized();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Byte 0: the size bound (small, so bodies stay cheap and rejections are common); byte 1: how many
    // control bytes follow to choose the piece lengths.
    const uint64_t limit = uint64_t(data[0]) * 64;
    const size_t pieceCount = std::min<size_t>(data[1] % 16, size - 2);
    const uint8_t* pieces = data + 2;
    const uint8_t* stream = data + 2 + pieceCount;
    const size_t streamSize = size - 2 - pieceCount;

    const Result split = run(stream, streamSize, limit, pieces, pieceCount);
    const Result whole = run(stream, streamSize, limit, nullptr, 0);
    if (split.reencoded != whole.reencoded || split.frames != whole.frames ||
        split.oversized != whole.oversized || split.consumed != whole.consumed)
        std::abort();
    // Every frame is the stream's own bytes, and frames follow each other with nothing in between.
    if (split.reencoded.size() > split.consumed) std::abort();
    if (!split.reencoded.empty() && std::memcmp(split.reencoded.data(), stream, split.reencoded.size()) != 0)
        std::abort();
    // What was consumed beyond whole frames is at most one incomplete frame, or the rejected header.
    const size_t tail = split.consumed - split.reencoded.size();
    if (split.oversized ? tail != core::PACKET_HEADER_BYTES : tail > core::PACKET_HEADER_BYTES + limit)
        std::abort();
    return 0;
}
