// Frame format: the header's wire image and the frame reader state machine, without sockets.
// Single-threaded; touches memory only.
#include "core/net/packet.h"

#include <gtest/gtest.h>

#include "core/net/net_test_support.h"

namespace core {
namespace {

using nettest::Bytes;

// Both vectors grow together, so index i in each is the i-th frame delivered. They hold copies,
// which stay valid after the reader has moved on to later frames.
struct Collected {
    std::vector<PacketHeader> headers;
    std::vector<Bytes> bodies;
};

// Feeds `stream` in pieces of `piece` bytes (0 = all at once).
Collected feedAll(FrameReader& reader, const Bytes& stream, size_t piece, size_t* consumed = nullptr) {
    Collected out;
    size_t used = 0;
    // An empty stream with piece 0 makes the step 0, which cannot loop forever because the loop
    // condition is already false at the start.
    size_t step = piece == 0 ? stream.size() : piece;
    // The position advances by the step whatever feed() returns, so a rejected stream has to end
    // the loop through oversized(). The last piece is cut to what remains.
    for (size_t at = 0; at < stream.size() && !reader.oversized(); at += step) {
        size_t n = std::min(step, stream.size() - at);
        used += reader.feed(stream.data() + at, n, [&](Frame&& frame) {
            out.headers.push_back(frame.header->value);
            out.bodies.push_back(*frame.body);
            EXPECT_EQ(frame.body->size(), frame.header->value.size);
        });
    }
    if (consumed) *consumed = used;
    return out;
}

TEST(PacketHeader, WireImageIsLittleEndianOnAnyHost) {
    // All eight bytes differ, so swapped fields or a reversed byte order would show: 0x04030201
    // must come out as 1, 2, 3, 4.
    const PacketHeader header{0x04030201u, 0x08070605u};
    const HeaderBytes wire = encodeHeader(header);
    EXPECT_EQ(wire, (HeaderBytes{1, 2, 3, 4, 5, 6, 7, 8}));
    const PacketHeader back = decodeHeader(wire.data());
    EXPECT_EQ(back.type, header.type);
    EXPECT_EQ(back.size, header.size);
    // The support library's header builder is held to the same image because the tests below build
    // their streams with it.
    EXPECT_EQ(Bytes(wire.begin(), wire.end()), nettest::header(0x04030201u, 0x08070605u));
}

TEST(FrameReader, SplitsStreamsIdenticallyWhateverThePieces) {
    // Types at both ends of the range, an empty body between two others, and a body of many segments.
    const std::vector<std::pair<uint32_t, Bytes>> frames = {
        {0, nettest::randomBytes(17, 1)},
        {0xFFFFFFFFu, {}},
        {7, nettest::randomBytes(1, 2)},
        {0, {}},
        {0x80000000u, nettest::randomBytes(70000, 3)},
        {42, {}},
    };
    Bytes stream;
    for (const auto& [type, body] : frames) {
        Bytes f = nettest::frame(type, body);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Pieces of 1, 3 and 5 split the 8-byte header, 8 ends exactly on it, and 9 carries one byte
    // beyond it. With 4096 the first four frames (25 + 8 + 9 + 8 = 50 bytes) share a piece while
    // the 70000-byte body spans many.
    for (size_t piece : {size_t(0), size_t(1), size_t(3), size_t(5), size_t(8), size_t(9), size_t(4096)}) {
        SCOPED_TRACE("piece size " + std::to_string(piece));
        FrameReader reader(1 << 20);
        size_t consumed = 0;
        Collected got = feedAll(reader, stream, piece, &consumed);
        EXPECT_EQ(consumed, stream.size());
        // Must stop the test on a mismatch, since the loop below indexes the results by the
        // expected count.
        ASSERT_EQ(got.headers.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(got.headers[i].type, frames[i].first);
            EXPECT_EQ(got.bodies[i], frames[i].second);
        }
    }
}

TEST(FrameReader, IncompleteFrameDeliversNothing) {
    // 1, 5 and 7 end inside the header, 8 ends right after it, 9 holds one body byte, and 107 is
    // one short of the full 108.
    for (size_t cut : {size_t(1), size_t(5), size_t(7), size_t(8), size_t(9), size_t(107)}) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
        Bytes stream = nettest::frame(1, nettest::randomBytes(100, 4));
        stream.resize(cut);
        FrameReader reader;
        EXPECT_TRUE(feedAll(reader, stream, 0).headers.empty());
        EXPECT_FALSE(reader.oversized());
        // Still asking for bytes is what tells an unfinished frame from a rejected one, where
        // wanted() is empty.
        EXPECT_GT(reader.wanted().size, 0u);
    }
}

TEST(FrameReader, SizeAboveTheBoundIsRejectedBeforeAllocating) {
    struct Row {
        uint32_t size;
        bool accepted;
    };
    const uint32_t limit = 1000;
    // The bound is inclusive: 1000 passes and 1001 does not.
    for (Row row : {Row{limit, true}, Row{limit + 1, false}, Row{0xFFFFFFFFu, false}}) {
        SCOPED_TRACE("size " + std::to_string(row.size));
        FrameReader reader(limit);
        const Bytes head = nettest::header(9, row.size);
        // Writes straight into the reader's own span; commit() then says how many bytes were
        // filled in.
        std::copy(head.begin(), head.end(), reader.wanted().data);
        const size_t residentBefore = nettest::residentBytes();
        const FrameReader::Status status = reader.commit(head.size());
        if (row.accepted) {
            EXPECT_EQ(status, FrameReader::Status::NeedMore);
            EXPECT_EQ(reader.wanted().size, std::min<size_t>(row.size, BODY_PIECE_BYTES));
        } else {
            EXPECT_EQ(status, FrameReader::Status::Oversized);
            EXPECT_TRUE(reader.oversized());
            EXPECT_EQ(reader.rejectedSize(), row.size);
            EXPECT_EQ(reader.wanted().size, 0u);
            // 16 MiB of slack absorbs unrelated growth, yet is far below the nearly 4 GiB the
            // largest row announces.
            EXPECT_LT(nettest::residentBytes(), residentBefore + (16u << 20));
        }
    }
    // Bytes after a rejected header are not consumed: the connection is over.
    FrameReader reader(limit);
    const Bytes stream = nettest::concat({nettest::header(1, 5000), nettest::frame(2, {1, 2, 3})});
    size_t consumed = 0;
    EXPECT_TRUE(feedAll(reader, stream, 0, &consumed).headers.empty());
    // Only the first 8 of the 19 bytes count, although a well-formed frame follows them.
    EXPECT_EQ(consumed, PACKET_HEADER_BYTES);
}

TEST(FrameReader, BodyGrowsWithWhatArrivesNotWithTheAnnouncedSize) {
    // A 1 MiB announcement followed by a trickle: room is offered a piece at a time, each piece at most
    // doubling what has come, and the finished body is exactly the announced bytes.
    const uint32_t announced = 1u << 20;
    const Bytes body = nettest::randomBytes(announced, 5);
    FrameReader reader(announced);
    const Bytes head = nettest::header(3, announced);
    std::copy(head.begin(), head.end(), reader.wanted().data);
    ASSERT_EQ(reader.commit(head.size()), FrameReader::Status::NeedMore);
    EXPECT_TRUE(reader.midFrame());
    size_t arrived = 0;
    for (;;) {
        const FrameReader::Span span = reader.wanted();
        ASSERT_GT(span.size, 0u);
        // Put another way, a span may not exceed the larger of what has arrived and
        // BODY_PIECE_BYTES minus what has arrived.
        EXPECT_LE(arrived + span.size, std::max<size_t>(2 * arrived, BODY_PIECE_BYTES)) << "at " << arrived;
        // Fill only part of each piece, as a slow socket would.
        const size_t n = std::min<size_t>(span.size, 10000);
        std::copy(body.begin() + long(arrived), body.begin() + long(arrived + n), span.data);
        arrived += n;
        if (reader.commit(n) == FrameReader::Status::Frame) break;
        // Ends the test if the last byte was committed without completing the frame.
        ASSERT_LT(arrived, body.size());
    }
    EXPECT_EQ(arrived, body.size());
    // A finished frame still waiting to be taken does not count as mid-frame.
    EXPECT_FALSE(reader.midFrame());
    const Frame frame = reader.takeFrame();
    EXPECT_EQ(*frame.body, body);
    EXPECT_FALSE(reader.midFrame()) << "between frames nothing is pending";
}

} // namespace
} // namespace core
