// The frame format of every network connection: an 8-byte little-endian header, then `size` body bytes,
// and the frame reader state machine that both ends run on their sockets (and the fuzzer on raw bytes).
// Used on the main thread inside the network polls; reads and writes only the buffers it is given.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace core {

struct PacketHeader {
    uint32_t type = 0; // carried unchanged, never examined
    uint32_t size = 0; // body bytes that follow
};
static_assert(sizeof(PacketHeader) == 8, "the header is exactly 8 bytes on the wire");

inline constexpr size_t PACKET_HEADER_BYTES = 8;
/// Default receive bound on `size` (the setting net.max_frame_bytes).
inline constexpr uint64_t DEFAULT_MAX_FRAME_BYTES = uint64_t(1) << 20;
/// The first piece of a body that is allocated when its header arrives; each further piece at most doubles
/// what has arrived, so a body costs at most twice the bytes that really came (and never more than its
/// announced `size`).
inline constexpr size_t BODY_PIECE_BYTES = 64 * 1024;

using HeaderBytes = std::array<uint8_t, PACKET_HEADER_BYTES>;

/// The wire image of a header: `type` then `size`, each least significant byte first, on any host.
HeaderBytes encodeHeader(const PacketHeader& header);
/// Reads a header from its 8-byte wire image.
PacketHeader decodeHeader(const uint8_t* bytes);

/// One received frame. Header and body are shared by every write that forwards them, so a frame
/// relayed to many receivers exists once in memory and lives until the last write has completed.
struct Frame {
    struct Header {
        HeaderBytes wire{}; // the bytes as received; forwarded unchanged
        PacketHeader value; // decoded from `wire`
    };
    std::shared_ptr<const Header> header;
    std::shared_ptr<const std::vector<uint8_t>> body; // exactly header->value.size bytes
};

/// Splits a byte stream into frames. The owner asks where the next bytes belong (`wanted`), fills
/// exactly that span (a complete socket read, or a copy from a byte stream) and reports it (`commit`).
/// A header whose `size` exceeds the bound is rejected before anything is allocated for its body; a body
/// within the bound grows in pieces as its bytes arrive (BODY_PIECE_BYTES), not to `size` at once.
class FrameReader {
  public:
    enum class Status {
        NeedMore,  // the current part is incomplete or the next part is armed
        Frame,     // a frame is complete: take it with `takeFrame`
        Oversized, // the header announced more than the bound; the reader is finished for good
    };

    /// Room for the next bytes of a part: the rest of the header, or the next piece of the body.
    struct Span {
        uint8_t* data = nullptr;
        size_t size = 0;
    };

    explicit FrameReader(uint64_t maxFrameBytes = DEFAULT_MAX_FRAME_BYTES);

    /// Where the next bytes go; empty only while a completed frame waits to be taken or after a rejection.
    /// A header with `size` 0 completes its frame at once: no body part is ever wanted for it.
    Span wanted();
    /// Records that `count` bytes (at most wanted().size) were written into `wanted()`.
    Status commit(size_t count);
    /// The frame completed by the last `commit`; the reader then starts on the next header.
    Frame takeFrame();

    /// Feeds raw bytes and calls `onFrame(Frame&&)` for every complete frame. Returns the bytes consumed:
    /// all of them, unless a header is oversized (then the bytes up to and including that header).
    template <typename OnFrame> size_t feed(const uint8_t* data, size_t count, OnFrame&& onFrame);

    bool oversized() const { return rejected; }
    /// Some bytes of a frame have arrived and the frame is not complete yet.
    bool midFrame() const { return !complete && !rejected && (filled > 0 || body != nullptr); }
    /// The `size` of the rejected header, for the log line.
    uint32_t rejectedSize() const { return rejectedBytes; }
    uint64_t maxFrameBytes() const { return limit; }

  private:
    void startHeader();

    uint64_t limit;
    std::shared_ptr<Frame::Header> header;
    std::shared_ptr<std::vector<uint8_t>> body; // null while the header is read; grows piece by piece
    size_t filled = 0;                          // bytes of the current part received so far
    bool complete = false;
    bool rejected = false;
    uint32_t rejectedBytes = 0;
};

template <typename OnFrame> size_t FrameReader::feed(const uint8_t* data, size_t count, OnFrame&& onFrame) {
    size_t used = 0;
    while (!rejected) {
        if (complete) onFrame(takeFrame());
        Span span = wanted();
        size_t n = std::min(span.size, count - used);
        if (n == 0) break;
        std::copy(data + used, data + used + n, span.data);
        used += n;
        if (commit(n) == Status::Oversized) break;
    }
    return used;
}

} // namespace core
