// The message protocol without sockets: layouts, bounds, the inbox's ordering and addressing, the
// challenge answer and the chunk compression. Single-threaded; touches memory only.
#include "session/protocol.h"

#include "core/net/address.h"

#include <zlib.h>

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "core/net/net_test_support.h"

namespace session {
namespace {

using nettest::Bytes;

// Bytes of one chunk as they travel, three per cell: the id's low byte, its high byte, then the
// state. The layers make it compress well, while the scattered cells keep it from being trivially
// uniform. The seed goes to the noise alone, so the layers are the same for each seed.
std::vector<uint8_t> sampleCells(uint32_t seed) {
    // Layers of stone, dirt and grass with air above and a few random cells, like a generated chunk.
    std::vector<uint8_t> cells(CHUNK_WIRE_BYTES, 0);
    const Bytes noise = nettest::randomBytes(512, seed);
    // Cells are ordered by level, 256 to a level, so the index divided by 256 is y. Cell 14848 is
    // the first of level 58 and gets id 3; cell 15616 starts level 61 and gets id 2; from level 62
    // up the id stays 0.
    for (int i = 0; i < CHUNK_CELLS; ++i) {
        const int y = i / 256;
        const uint16_t id = y < 58 ? 1 : y < 61 ? 3 : y == 61 ? 2 : 0;
        cells[size_t(i) * 3] = uint8_t(id);
        cells[size_t(i) * 3 + 1] = uint8_t(id >> 8);
    }
    // The 512 noise bytes form 256 pairs, and each pair supplies both the place and the new
    // content. The pair 0x01, 0x02 gives cell 258, on level 1, with id 1 and state 2. The modulo
    // keeps the index inside the chunk, and two pairs may hit the same cell, where the later one
    // wins.
    for (size_t k = 0; k + 1 < noise.size(); k += 2) {
        const size_t cell = (size_t(noise[k]) << 8 | noise[k + 1]) % size_t(CHUNK_CELLS);
        // The high id byte is left alone. It is already 0 for the ids of the layers, so a noisy
        // cell has an id from 0 to 255.
        cells[cell * 3] = noise[k];
        cells[cell * 3 + 2] = noise[k + 1];
    }
    return cells;
}

// One message or more for each payload the tests exercise, with values at the edges of what the
// encoder accepts. The round-trip test walks the whole list, while the malformed-body test picks
// messages by position and patches fixed offsets in them. Inserting, removing or resizing an early
// sample therefore changes what those patches hit.
std::vector<Message> samples() {
    Hello hello;
    // The space is fine here although validPlayerName refuses one: encoding and decoding ask for a
    // printable name of at most 32 bytes, and the stricter alphabet is a separate check.
    hello.name = "Jörg the builder";
    hello.answered = true;
    // Multiplying by 7 gives 0, 7, 14 and so on, so neighbouring bytes differ and the order of the
    // answer's bytes matters in the comparison.
    for (size_t i = 0; i < AUTH_BYTES; ++i) hello.answer[i] = uint8_t(i * 7);
    Welcome welcome;
    welcome.status = Welcome::Status::Challenge;
    welcome.reason = "answer the challenge";
    // The challenge is fresh on each call, so two calls of samples() give different welcome
    // bodies. A test that compares bytes has to stay with the list from one call.
    welcome.challenge = makeChallenge();
    welcome.spawn[0] = 8.5f;
    welcome.spawn[1] = 62.0f;
    welcome.spawn[2] = -3.25f;
    welcome.timeOfDay = 0.75f;
    ChunkRequest request;
    // The last pair puts both coordinates on their limits, one positive and one negative, so the
    // bounds have to be inclusive.
    request.chunks = {{0, 0}, {-1, 5}, {MAX_BLOCK_COORDINATE, -MAX_BLOCK_COORDINATE}};
    // With a single released chunk the body ends in one count byte and an eight-byte pair. The
    // malformed-body test relies on this when it patches the count at offset -9.
    request.released = {{7, -7}};
    ChunkRequest givingBack;
    // Asking for no chunks is allowed as long as some are given back. With both lists empty the
    // encoder throws, which EncoderRefusesMessagesThatBreakTheirBounds checks.
    givingBack.released = {{1, 2}, {3, 4}};
    // Runs: two cells of chunk (0, 0), one of (-7, 6250), a full run of (1, 1) and one more of it, then
    // (0, 0) again.
    CellChanges changes;
    // The value needs 40 bits, so a step cut to 32 bits would not survive the round trip. The step
    // of the block edit below is beyond 32 bits as well.
    changes.step = 0xA1B2C3D4E5ull;
    // Each entry is x, y, z, id and state. Chunk coordinates round down, not towards zero: x =
    // -100 lies in chunk -7 at local x 12, because -7 * 16 + 12 = -100. Level 383 is the highest
    // one accepted, and 0xFFFF and 0xFF fill the id and state fields.
    changes.changes = {{1, 2, 3, 4, 5}, {15, 383, 0, 0xFFFF, 0xFF}, {-100, 0, 100000, 7, 0}};
    // x cycles through 16 to 31 while y rises by one each time, so the cells are distinct and
    // share chunk (1, 1). One entry more than MAX_RUN forces the encoder to continue the chunk in
    // a second run.
    for (int i = 0; i < int(MAX_RUN) + 1; ++i) changes.changes.push_back({16 + i % 16, i, 16, 1, 0});
    changes.changes.push_back({0, 61, 0, 0, 0});
    BlockEdit edit;
    edit.step = 123456789012ull;
    // The first entry starts ten bytes after the envelope, behind an eight-byte step and a
    // two-byte count, with x in four bytes and y in the next four. The malformed-body test patches
    // these places, and its count of 4 is one more than the three entries here.
    edit.changes = {{1, 2, 3, 4, 5}, {-100, 383, 100000, 0xFFFF, 0xFF}, {0, 0, 0, 0, 0}};
    MobPoses mobs;
    // Two mobs, so that the malformed-body test can claim three and run past the end of the body.
    mobs.mobs = {{7, {1.5f, 64.0f, -2.0f}, 90.0f}, {8, {0, 0, 0}, -45.0f}};
    // Each sequence number is the message's position plus one. Cell changes carry nothing but the
    // sequence as their envelope, so they decode with sender 0 and recipient EVERYONE. Their
    // samples use just those values, or the envelope comparison in the round-trip test would fail.
    return {
        {{0x1122334455667788ull, EVERYONE, 1}, hello},
        {{9, 0x1122334455667788ull, 2}, welcome},
        {{9, EVERYONE, 3}, Pose{{1.0f, 70.5f, -20.25f}, 181.0f, -89.5f, "Ada"}},
        {{5, 9, 4}, request},
        {{9, 5, 5}, ChunkData{-3, 4, sampleCells(1)}},
        {{9, EVERYONE, 6}, edit},
        {{9, EVERYONE, 7}, mobs},
        {{9, EVERYONE, 8}, MobPoses{}},
        {{9, EVERYONE, 9}, Goodbye{Goodbye::Reason::Quit, {}}},
        {{9, 5, 10}, Ping{0xFEDCBA9876543210ull, true}},
        {{1, 5, 11},
         PlayerPoses{{{1, Pose{{0.5f, 62.62f, -3.25f}, 90, -10, "host"}},
                      {7, Pose{{MAX_COORDINATE, 0, -MAX_COORDINATE}, -720, 89, "\xc3\xa4"}}}}},
        {{1, 5, 12},
         PlayerPoses{
             std::vector<PlayerPose>(MAX_PLAYER_POSES, {2, Pose{{0, 0, 0}, 0, 0, std::string(32, 'n')}})}},
        // The messages of chat, presence, movement and kept players (from index 13).
        {{5, 1, 13}, Chat{"Hallo, J\xC3\xB6rg! /msg x"}},
        {{5, 1, 14}, Chat{std::string(MAX_CHAT_BYTES, 'c')}},
        {{1, 5, 15}, ChatLine{ChatLine::Kind::Whisper, ChatCode::None, "Alba", "psst"}},
        {{1, 5, 16}, ChatLine{ChatLine::Kind::Refused, ChatCode::RateLimited, "", ""}},
        {{1, 5, 17},
         ChatLine{ChatLine::Kind::Notice, ChatCode::None, "", std::string(MAX_CHAT_LINE_BYTES, 'l')}},
        {{1, EVERYONE, 18}, Presence{Presence::Event::Left, Goodbye::Reason::Kicked, 0x77, "Bert_2-x"}},
        {{1, 5, 19}, Correction{7, {100.5f, 64.62f, -3.0f}}},
        {{1, 5, 20}, PlayerRecord{{1, 2, 3}, 45, -30, true, {{1, 64}, {0, 0}, {3, 12}}}},
        {{5, 1, 21}, PlayerRecord{{0, 0, 0}, 0, 0, false, {}}},
        {{1, 5, 22}, Goodbye{Goodbye::Reason::Banned, "griefing"}},
        {{1, 5, 23},
         Welcome{Welcome::Status::Refused, Refusal::NameTaken, PROTOCOL_VERSION, "the name is taken"}},
        {{5, 1, 24}, Pose{{1.0f, 70.5f, -20.25f}, 0, 0, "Ada", 0xFFFFFFFFu}},
        {{5, 1, 25}, Hello{PROTOCOL_VERSION, "Ada", false, {}, {}, 12}},
        // Cell changes and a chunk request that only gives back (from index 26).
        {{0, EVERYONE, 26}, changes}, // a short envelope: no sender or recipient of its own
        {{0, EVERYONE, 27}, CellChanges{1, {{-1, 0, -1, 2, 0}}}},
        {{5, 9, 28}, givingBack},
    };
}

// Encodes each sample, looks its type up in the message table, checks the body against that
// entry's size bounds, then decodes it and compares. The samples include the longest chat text,
// chat line and list of player poses, so a table maximum that is too small shows up here.
TEST(Protocol, EveryMessageRoundTripsWithinItsTableBounds) {
    for (const Message& m : samples()) {
        const EncodedMessage wire = encode(m);
        const MessageSpec* spec = findMessage(wire.type);
        // The lines below read through spec, so a missing table entry has to end the test here
        // instead of merely being recorded.
        ASSERT_NE(spec, nullptr);
        SCOPED_TRACE(spec->name);
        EXPECT_EQ(spec->type, typeOf(m.payload));
        EXPECT_GE(wire.body.size(), spec->minBytes);
        EXPECT_LE(wire.body.size(), spec->maxBytes);
        DropReason why{};
        const std::optional<Message> back = decode(wire.type, wire.body.data(), wire.body.size(), &why);
        ASSERT_TRUE(back) << dropReasonName(why);
        EXPECT_EQ(back->envelope.sender, m.envelope.sender);
        EXPECT_EQ(back->envelope.recipient, m.envelope.recipient);
        EXPECT_EQ(back->envelope.sequence, m.envelope.sequence);
        EXPECT_EQ(back->payload.index(), m.payload.index());
        // Encoding the decoded message again compares the encoded fields of whichever payload it
        // is in one step, without a comparison per type. It also requires compression to give the
        // same bytes for the same cells.
        EXPECT_EQ(encode(*back).body, wire.body) << "decoding keeps every field";
        // The cells are also compared after unpacking, so a chunk is checked by its content and
        // not just by its compressed bytes.
        if (const auto* chunk = std::get_if<ChunkData>(&back->payload)) {
            EXPECT_EQ(chunk->cells, std::get<ChunkData>(m.payload).cells);
        }
    }
    // Every type in the table is distinct and no frame of another kind is mistaken for a message.
    for (const MessageSpec& a : messageTable())
        for (const MessageSpec& b : messageTable())
            if (&a != &b) {
                // The entries are told apart by address, so an entry is not compared with itself,
                // and two entries sharing a type number would fail.
                EXPECT_NE(a.type, b.type);
            }
    // 0x51440011 comes directly after the number of CellChanges, 0x51440010. A new message type
    // that takes this number has to be removed from this list.
    for (uint32_t foreign : {0u, 1u, 0xFFFFFFFFu, 0x51440000u, 0x51440011u})
        EXPECT_EQ(findMessage(foreign), nullptr) << foreign;
}

// Pins the bytes themselves. A round trip cannot notice when encoder and decoder change together,
// but peers that still use the old layout would no longer understand the messages.
TEST(Protocol, LayoutIsLittleEndianAsDocumented) {
    // A pose written out by hand: envelope, then x y z yaw pitch as IEEE single floats and the name.
    const EncodedMessage wire = encode(
        {{0x0102030405060708ull, EVERYONE, 0x0A0B0C0D}, Pose{{1.0f, -2.0f, 0.5f}, 90.0f, -45.0f, "Al"}});
    // The type number travels with the message, so renumbering the types breaks the protocol just
    // as a changed body does.
    EXPECT_EQ(wire.type, 0x51440003u);
    // The envelope takes 8 + 8 + 4 = 20 bytes. Floats are stored low byte first: 1.0 is 0x3F800000
    // and is written 00 00 80 3F, and -45 is 0xC2340000 and is written 00 00 34 C2. The name has a
    // one-byte length in front, and the correction follows it.
    const Bytes expected = {8,    7,    6,    5,    4, 3, 2,    1,                   // sender
                            0,    0,    0,    0,    0, 0, 0,    0,                   // recipient: everyone
                            0x0D, 0x0C, 0x0B, 0x0A,                                  // sequence
                            0,    0,    0x80, 0x3F, 0, 0, 0,    0xC0, 0, 0, 0, 0x3F, // 1, -2, 0.5
                            0,    0,    0xB4, 0x42, 0, 0, 0x34, 0xC2,                // 90, -45
                            2,    'A',  'l',                                         // name
                            0,    0,    0,    0};                                    // correction
    EXPECT_EQ(wire.body, expected);

    // Cell changes: the sequence alone for an envelope, the step, then one run per chunk.
    const EncodedMessage changes =
        encode({{9, 5, 0x01020304}, CellChanges{7, {{17, 61, -2, 3, 1}, {31, 300, -16, 0x102, 0}}}});
    EXPECT_EQ(changes.type, 0x51440010u);
    // The sender 9 and recipient 5 passed to encode leave no trace in the body. Cell (17, 61, -2)
    // lies in chunk (1, -1) at local x 1 and z 14, and the local byte holds z in its upper half:
    // 14 * 16 + 1 = 0xE1. Level 300 is 0x012C, written 2C 01, so a change takes six bytes: local,
    // two for y, two for the id, one for the state.
    const Bytes compact = {4,    3,    2, 1,                         // sequence
                           7,    0,    0, 0, 0,    0,    0,    0,    // step
                           1,    0,    0, 0, 0xFF, 0xFF, 0xFF, 0xFF, // chunk (1, -1)
                           2,                                        // two changes in it
                           0xE1, 61,   0, 3, 0,    1,                // local (1, 14), y 61, id 3, state 1
                           0x0F, 0x2C, 1, 2, 1,    0};               // local (15, 0), y 300, id 0x102
    EXPECT_EQ(changes.body, compact);
}

// A valid message's body with bytes changed at `offset` (from its end when negative).
Bytes patched(Bytes body, long offset, std::initializer_list<uint8_t> bytes) {
    // An offset of -1 is the last byte, and -5 in a body of 45 bytes is index 40. The bytes are
    // overwritten on a copy, so the length stays the same, and at() throws if a patch would run
    // past the end.
    size_t at = offset >= 0 ? size_t(offset) : body.size() - size_t(-offset);
    for (uint8_t b : bytes) body.at(at++) = b;
    return body;
}

// Damages valid bodies in one place or builds bad ones from their parts, and checks the reason
// decode reports as well as the refusal. A type missing from the table is Unknown, a body above
// its type's maximum is Oversized, and a wrong length, count or value inside the size bounds is
// Malformed.
TEST(Protocol, MalformedOversizedAndUnknownBodiesAreDropped) {
    const auto body = [](const Message& m) { return encode(m).body; };
    // The list is made once and kept, so that the bodies below come from the same set of samples.
    const std::vector<Message> s = samples();
    const Bytes hello = body(s[0]), welcome = body(s[1]), pose = body(s[2]), request = body(s[3]);
    const Bytes chunk = body(s[4]), edit = body(s[5]), mobs = body(s[6]), goodbye = body(s[8]),
                ping = body(s[9]), players = body(s[10]), one = body(s[27]);
    // decode takes the raw type number, so the rows use plain integers. This lets them also hold
    // numbers that no MessageType has.
    const uint32_t T_HELLO = uint32_t(MessageType::Hello), T_WELCOME = uint32_t(MessageType::Welcome),
                   T_POSE = uint32_t(MessageType::Pose), T_REQUEST = uint32_t(MessageType::ChunkRequest),
                   T_CHUNK = uint32_t(MessageType::ChunkData), T_EDIT = uint32_t(MessageType::BlockEdit),
                   T_MOBS = uint32_t(MessageType::MobPoses), T_BYE = uint32_t(MessageType::Goodbye),
                   T_PING = uint32_t(MessageType::Ping), T_PLAYERS = uint32_t(MessageType::PlayerPoses),
                   T_CELLS = uint32_t(MessageType::CellChanges);
    // One cell change: sequence 4, step 8, run 9 (cx, cz, count), change 6 (local, y, id, state).
    const long RUN = 12, CHANGE = 21;
    const Bytes twoRuns = nettest::concat({one, Bytes(one.begin() + RUN, one.end())});
    // A quiet NaN, 0x7FC00000, low byte first. Comparisons with a NaN are false, so a range check
    // written as "below the minimum or above the maximum" would let it through.
    const uint8_t NAN_BYTES[4] = {0, 0, 0xC0, 0x7F};
    // A zlib stream of the right cells but one byte short, and one of a different size.
    std::vector<uint8_t> shortCells(CHUNK_WIRE_BYTES - 1, 0);
    // compress2 takes the room available in len and leaves the size it used there. The buffer
    // starts at the worst case and must be cut to the used size afterwards, or unused bytes would
    // count as part of the stream.
    uLongf len = compressBound(uLong(shortCells.size()));
    Bytes packedShort(len);
    compress2(packedShort.data(), &len, shortCells.data(), uLong(shortCells.size()), 6);
    packedShort.resize(len);
    // Keeps the envelope and the chunk's two four-byte coordinates, then writes a new four-byte
    // length, low byte first, and the new stream. The length matches the stream and the stream
    // itself is intact, so the only thing wrong is the size it inflates to.
    Bytes chunkShort(chunk.begin(), chunk.begin() + ENVELOPE_BYTES + 8);
    for (int i = 0; i < 4; ++i) chunkShort.push_back(uint8_t(packedShort.size() >> (8 * i)));
    chunkShort.insert(chunkShort.end(), packedShort.begin(), packedShort.end());
    Bytes chunkTrailing = chunk;
    chunkTrailing.push_back(0); // the zlib stream is followed by a byte its length does not cover

    struct Row {
        const char* name;
        uint32_t type;
        Bytes body;
        DropReason reason;
    };
    // Offsets count from the end of the envelope. A player pose starts after the count byte: id at
    // 1, x at 9, pitch at 25. A hello ends in the answered flag, two fields of AUTH_BYTES and the
    // view distance, which puts the flag at -2 * AUTH_BYTES - 2. In the patches 00 00 C8 42 is
    // 100.0, 00 00 80 7F is infinity, 00 24 74 49 is 1000000.0, and 80 01 is 384, one above the
    // highest level.
    const std::vector<Row> rows = {
        {"unknown type", 0x12345678u, pose, DropReason::Unknown},
        {"type of a plain relay frame", 0, pose, DropReason::Unknown},
        {"empty body", T_POSE, {}, DropReason::Malformed},
        {"player poses counting one more than they hold", T_PLAYERS, patched(players, ENVELOPE_BYTES, {3}),
         DropReason::Malformed},
        {"player poses of nobody", T_PLAYERS, patched(players, ENVELOPE_BYTES + 1, {0, 0, 0, 0, 0, 0, 0, 0}),
         DropReason::Malformed},
        {"player poses with a bad pitch", T_PLAYERS,
         patched(players, ENVELOPE_BYTES + 1 + 8 + 16, {0, 0, 0xC0, 0x7F}), DropReason::Malformed},
        {"player pose beyond the world's border (x = 1e6)", T_PLAYERS,
         patched(players, ENVELOPE_BYTES + 1 + 8, {0x00, 0x24, 0x74, 0x49}), DropReason::Malformed},
        {"player poses with none", T_PLAYERS,
         nettest::concat({Bytes(players.begin(), players.begin() + ENVELOPE_BYTES), Bytes(31, 0)}),
         DropReason::Malformed},
        {"envelope only", T_POSE, Bytes(pose.begin(), pose.begin() + ENVELOPE_BYTES), DropReason::Malformed},
        {"pose one byte short", T_POSE, Bytes(pose.begin(), pose.end() - 1), DropReason::Malformed},
        {"pose with a trailing byte", T_POSE, nettest::concat({pose, {0}}), DropReason::Malformed},
        {"pose too long", T_POSE, nettest::concat({pose, Bytes(40, 'a')}), DropReason::Oversized},
        {"pose without a name", T_POSE,
         nettest::concat({Bytes(pose.begin(), pose.begin() + ENVELOPE_BYTES + 20), {0, 'x'}}),
         DropReason::Malformed},
        {"sender id 0", T_POSE, patched(pose, 0, {0, 0, 0, 0, 0, 0, 0, 0}), DropReason::Malformed},
        {"pose NaN", T_POSE,
         patched(pose, ENVELOPE_BYTES, {NAN_BYTES[0], NAN_BYTES[1], NAN_BYTES[2], NAN_BYTES[3]}),
         DropReason::Malformed},
        {"pose pitch beyond 90", T_POSE, patched(pose, ENVELOPE_BYTES + 16, {0, 0, 0xC8, 0x42}),
         DropReason::Malformed},
        {"pose far beyond the world", T_POSE, patched(pose, ENVELOPE_BYTES, {0, 0, 0x80, 0x7F}),
         DropReason::Malformed},
        {"hello name with a control character", T_HELLO, patched(hello, ENVELOPE_BYTES + 3, {'\n'}),
         DropReason::Malformed},
        {"hello name length beyond the body", T_HELLO, patched(hello, ENVELOPE_BYTES + 2, {200}),
         DropReason::Malformed},
        {"hello empty name", T_HELLO,
         nettest::concat(
             {Bytes(hello.begin(), hello.begin() + ENVELOPE_BYTES + 2), {0, 0}, Bytes(AUTH_BYTES, 0)}),
         DropReason::Malformed},
        {"hello answered flag 2", T_HELLO, patched(hello, -2 * long(AUTH_BYTES) - 2, {2}),
         DropReason::Malformed},
        {"hello view distance 65", T_HELLO, patched(hello, -1, {65}), DropReason::Malformed},
        {"hello too long", T_HELLO, nettest::concat({hello, Bytes(64, 'a')}), DropReason::Oversized},
        {"hello with a trailing byte", T_HELLO, nettest::concat({hello, {0}}), DropReason::Malformed},
        {"welcome with a trailing byte", T_WELCOME, nettest::concat({welcome, {0}}), DropReason::Malformed},
        {"welcome status 4", T_WELCOME, patched(welcome, ENVELOPE_BYTES, {4}), DropReason::Malformed},
        {"welcome refusal 11", T_WELCOME, patched(welcome, ENVELOPE_BYTES + 1, {11}), DropReason::Malformed},
        {"welcome time of day 2", T_WELCOME, patched(welcome, -5, {0, 0, 0, 0x40}), DropReason::Malformed},
        {"welcome view distance 0", T_WELCOME, patched(welcome, -1, {0}), DropReason::Malformed},
        {"welcome view distance 65", T_WELCOME, patched(welcome, -1, {65}), DropReason::Malformed},
        {"chunk request of none", T_REQUEST,
         nettest::concat({Bytes(request.begin(), request.begin() + ENVELOPE_BYTES), {0, 0}, Bytes(8, 0)}),
         DropReason::Malformed},
        {"chunk request count beyond its pairs", T_REQUEST, patched(request, ENVELOPE_BYTES, {4}),
         DropReason::Malformed},
        {"chunk request giving back more than it holds", T_REQUEST, patched(request, -9, {2}),
         DropReason::Malformed},
        {"chunk request with a trailing byte", T_REQUEST, nettest::concat({request, {0}}),
         DropReason::Malformed},
        {"chunk request of 65", T_REQUEST,
         nettest::concat({Bytes(request.begin(), request.begin() + ENVELOPE_BYTES), {65}, Bytes(65 * 8, 0), {0}}),
         DropReason::Malformed},
        {"chunk request beyond any", T_REQUEST,
         nettest::concat({Bytes(request.begin(), request.begin() + ENVELOPE_BYTES), {64}, Bytes(64 * 8, 0),
                          {65}, Bytes(65 * 8, 0)}),
         DropReason::Oversized},
        {"cell changes of none", T_CELLS, Bytes(one.begin(), one.begin() + RUN), DropReason::Malformed},
        {"cell changes run of 0", T_CELLS, patched(one, RUN + 8, {0}), DropReason::Malformed},
        {"cell changes run longer than its changes", T_CELLS, patched(one, RUN + 8, {2}),
         DropReason::Malformed},
        {"cell changes level 384", T_CELLS, patched(one, CHANGE + 1, {0x80, 1}), DropReason::Malformed},
        {"cell changes chunk beyond the world", T_CELLS, patched(one, RUN, {0, 0, 0, 0x10}),
         DropReason::Malformed},
        {"cell changes run split in two", T_CELLS, twoRuns, DropReason::Malformed},
        {"cell changes cut in a change", T_CELLS, Bytes(one.begin(), one.end() - 1), DropReason::Malformed},
        {"cell changes beyond 1024", T_CELLS,
         nettest::concat({Bytes(one.begin(), one.begin() + RUN), [] {
                              Bytes runs;
                              for (int r = 0; r < 5; ++r) {
                                  // Each pass adds one run for chunk (r, 0): four bytes each for
                                  // the chunk's x and z, then the count. Five runs of 255 make
                                  // 1275 changes, and since the chunk numbers differ, no chunk
                                  // appears twice.
                                  runs.insert(runs.end(), {uint8_t(r), 0, 0, 0, 0, 0, 0, 0, 255});
                                  // A change is six bytes, all zero here: the cell at the chunk's
                                  // origin, with id 0 and state 0.
                                  runs.insert(runs.end(), 255 * 6, 0);
                              }
                              return runs;
                          }()}),
         DropReason::Malformed},
        {"chunk data corrupt", T_CHUNK, patched(chunk, ENVELOPE_BYTES + 14, {0xFF, 0xFF, 0xFF, 0xFF}),
         DropReason::Malformed},
        {"chunk data length beyond the body", T_CHUNK, patched(chunk, ENVELOPE_BYTES + 8, {0xFF, 0xFF, 0, 0}),
         DropReason::Malformed},
        {"chunk data inflating one byte short", T_CHUNK, chunkShort, DropReason::Malformed},
        {"chunk data with a trailing byte", T_CHUNK, chunkTrailing, DropReason::Malformed},
        {"chunk data beyond the largest chunk", T_CHUNK,
         nettest::concat(
             {Bytes(chunk.begin(), chunk.begin() + ENVELOPE_BYTES + 8), {0, 0, 6, 0}, Bytes(0x60000, 1)}),
         DropReason::Oversized},
        {"edit level 384", T_EDIT, patched(edit, ENVELOPE_BYTES + 10 + 4, {0x80, 1, 0, 0}),
         DropReason::Malformed},
        {"edit level -1", T_EDIT, patched(edit, ENVELOPE_BYTES + 10 + 4, {0xFF, 0xFF, 0xFF, 0xFF}),
         DropReason::Malformed},
        {"edit count 0", T_EDIT, patched(edit, ENVELOPE_BYTES + 8, {0, 0}), DropReason::Malformed},
        {"edit count beyond its entries", T_EDIT, patched(edit, ENVELOPE_BYTES + 8, {4, 0}),
         DropReason::Malformed},
        {"edit x beyond the world", T_EDIT, patched(edit, ENVELOPE_BYTES + 10, {0xFF, 0xFF, 0xFF, 0x7F}),
         DropReason::Malformed},
        {"mob poses count beyond its entries", T_MOBS, patched(mobs, ENVELOPE_BYTES, {3, 0}),
         DropReason::Malformed},
        {"goodbye reason 9", T_BYE, patched(goodbye, ENVELOPE_BYTES, {9}), DropReason::Malformed},
        {"ping reply 2", T_PING, patched(ping, -1, {2}), DropReason::Malformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared anew for each row, so a reason left by an earlier row cannot satisfy the
        // comparison below.
        DropReason why{};
        EXPECT_FALSE(decode(row.type, row.body.data(), row.body.size(), &why));
        EXPECT_EQ(why, row.reason) << dropReasonName(why);
    }
}

// The strict rule for player names, narrower than validName: a space, a dot or an emoji passes
// there but not here. Letters may come from other scripts, while marks and invisible characters
// are refused, since they could make two different names look alike.
TEST(Protocol, PlayerNamesAreLettersDigitsUnderscoresAndDashes) {
    struct Row {
        const char* name;
        std::string text;
        bool valid;
    };
    // The limit of 32 counts bytes, not characters; the two CJK letters already take six. Some
    // literals are split in two because a hex escape runs on as long as hex digits follow: \xA0
    // directly before b would be read as one escape, \xA0b.
    const std::vector<Row> rows = {
        {"ASCII", "Alba_2-x", true},
        {"umlauts", "J\xC3\xB6rg", true},
        {"Greek", "\xCE\x91\xCE\xBB\xCF\x86\xCE\xB1", true},
        {"CJK", "\xE5\xB1\xB1\xE7\x94\xB0", true},
        {"32 bytes", std::string(32, 'a'), true},
        {"33 bytes", std::string(33, 'a'), false},
        {"empty", "", false},
        {"a space", "Al ba", false},
        {"a dot", "al.ba", false},
        {"a slash", "../x", false},
        {"a backslash", "a\\b", false},
        {"a colon", "C:x", false},
        {"a question mark", "?", false},
        {"an emoji", "a\xF0\x9F\x98\x80", false},
        {"a no-break space",
         "a\xC2\xA0"
         "b",
         false},
        {"a combining mark", "a\xCC\x81", false},
        {"a zero-width space",
         "a\xE2\x80\x8B"
         "b",
         false},
        {"a right-to-left mark", "a\xE2\x80\x8F", false},
        {"broken UTF-8", "a\xC3", false},
        {"private use", "a\xEE\x80\x80", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(validPlayerName(row.text), row.valid);
    }
}

// checkChatText names the reason for a refusal, where the codec just throws or drops. Length is
// counted in bytes, so the euro sign uses three of the 256.
TEST(Protocol, ChatTextIsPrintableUtf8OfAtMost256Bytes) {
    EXPECT_EQ(checkChatText("Hallo \xE2\x82\xAC"), ChatCode::None);
    EXPECT_EQ(checkChatText(std::string(256, 'x')), ChatCode::None);
    EXPECT_EQ(checkChatText(std::string(257, 'x')), ChatCode::TooLong);
    // Empty text is refused as bad text, so there is no blank chat message.
    EXPECT_EQ(checkChatText(""), ChatCode::BadText);
    EXPECT_EQ(checkChatText("a\nb"), ChatCode::BadText);
    // The escape character starts a terminal sequence, here one that switches the colour. Refusing
    // control characters keeps chat text from steering a terminal that prints it.
    EXPECT_EQ(checkChatText("a\x1B[31m"), ChatCode::BadText);
    EXPECT_EQ(checkChatText("a\xC2\x9B"), ChatCode::BadText); // C1 control
    // The byte 0xFF does not occur in UTF-8, so this is refused as broken encoding and not as a
    // control character.
    EXPECT_EQ(checkChatText("a\xFF"), ChatCode::BadText);
    // The encoder refuses what the decoder would drop, and the decoder drops a chat line with a control
    // character even though its length is right.
    EXPECT_THROW(encode({{5, 1, 1}, Chat{"a\tb"}}), std::invalid_argument);
    EXPECT_THROW(encode({{5, 1, 1}, Chat{std::string(257, 'x')}}), std::invalid_argument);
    Bytes body = encode({{5, 1, 1}, Chat{"abc"}}).body;
    // The text is the last field of a chat body, so this turns its final letter into the bell
    // character and leaves the stored length correct.
    body.back() = '\a';
    DropReason why{};
    EXPECT_FALSE(decode(uint32_t(MessageType::Chat), body.data(), body.size(), &why));
    EXPECT_EQ(why, DropReason::Malformed);
    // Every refusal has words of its own.
    for (utils::Language language : utils::LANGUAGES) {
        // A set drops duplicates, so its size reaches MAX_REFUSAL + 1 only if each number from 0
        // to MAX_REFUSAL has a text that differs from the others in that language. A new refusal
        // needs its own words in each language.
        std::set<std::string> texts;
        for (uint8_t r = 0; r <= MAX_REFUSAL; ++r) texts.insert(refusalText(Refusal(r), language));
        EXPECT_EQ(texts.size(), size_t(MAX_REFUSAL) + 1);
    }
    EXPECT_EQ(refusalText(Refusal::NameTaken, utils::Language::English), "That name is in the game already.");
}

// The same approach as the malformed-body test, for the chat, presence, movement and kept-player
// messages. The rows carry no reason because each body stays within its type's size bounds and has
// to be refused as Malformed.
TEST(Protocol, NewMessagesRefuseFieldsOutOfTheirBounds) {
    const auto body = [](const Payload& p) { return encode({{1, 5, 1}, p}).body; };
    const Bytes line = body(ChatLine{ChatLine::Kind::Chat, ChatCode::None, "Al", "hi"});
    const Bytes presence = body(Presence{Presence::Event::Joined, Goodbye::Reason::Quit, 9, "Al"});
    const Bytes correction = body(Correction{1, {0, 0, 0}});
    // The record has exactly one slot, so changing the count to 2 makes it claim a slot that is
    // not there.
    const Bytes record = body(PlayerRecord{{0, 0, 0}, 0, 0, false, {{1, 1}}});
    const Bytes goodbye = body(Goodbye{Goodbye::Reason::Kicked, "x"});
    struct Row {
        const char* name;
        MessageType type;
        Bytes body;
    };
    // patched takes a signed offset, hence the casts to long below; negative offsets count from
    // the end of the body.
    const size_t E = ENVELOPE_BYTES;
    // A presence holds the event, the reason, an eight-byte id at offset 2 and then the name.
    // Cutting three bytes removes the length and "Al", and the added 0 makes it an empty name. A
    // correction has its four-byte sequence before x, so x is at 4 and y at 8. A record has its
    // pitch at 16, the flying flag at 20 and the slot count at 21.
    const std::vector<Row> rows = {
        {"chat line of an unknown kind", MessageType::ChatLine, patched(line, long(E), {6})},
        {"chat line of an unknown code", MessageType::ChatLine, patched(line, long(E) + 1, {8})},
        {"chat line with a control character", MessageType::ChatLine, patched(line, -1, {0x07})},
        {"chat line text longer than its body", MessageType::ChatLine, patched(line, -4, {0xFF})},
        {"presence of an unknown event", MessageType::Presence, patched(presence, long(E), {3})},
        {"presence of nobody", MessageType::Presence,
         patched(presence, long(E) + 2, {0, 0, 0, 0, 0, 0, 0, 0})},
        {"presence without a name", MessageType::Presence,
         nettest::concat({Bytes(presence.begin(), presence.end() - 3), {0}})},
        {"correction to NaN", MessageType::Correction, patched(correction, long(E) + 4, {0, 0, 0xC0, 0x7F})},
        {"correction beyond the world", MessageType::Correction,
         patched(correction, long(E) + 8, {0, 0, 0x80, 0x7F})},
        {"record flying 2", MessageType::PlayerRecord, patched(record, long(E) + 20, {2})},
        {"record counting more slots than it holds", MessageType::PlayerRecord,
         patched(record, long(E) + 21, {2})},
        {"record with a pitch beyond 90", MessageType::PlayerRecord,
         patched(record, long(E) + 16, {0, 0, 0xC8, 0x42})},
        {"goodbye of an unknown reason", MessageType::Goodbye, patched(goodbye, long(E), {6})},
        {"goodbye text with a control character", MessageType::Goodbye, patched(goodbye, -1, {'\n'})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DropReason why{};
        EXPECT_FALSE(decode(uint32_t(row.type), row.body.data(), row.body.size(), &why));
        EXPECT_EQ(why, DropReason::Malformed);
    }
}

// Checks two functions against each other: validName says whether a name may be sent as it is, and
// cleanName makes a sendable one by leaving out what is not allowed and cutting at 32 bytes.
TEST(Protocol, NamesAreWholePrintableCharactersOfUtf8) {
    struct Row {
        const char* name;
        std::string raw;
        std::string clean; // what cleanName keeps
        bool valid;        // whether raw itself may be sent
    };
    // Characters of two, three and four bytes, for testing each length of UTF-8 sequence.
    const std::string eAcute = "\xC3\xA9", euro = "\xE2\x82\xAC", note = "\xF0\x9D\x84\x9E";
    // The cut never splits a character. 31 letters and a two-byte character make 33 bytes; keeping
    // 32 would leave half a character, so the result has 31. With 30 letters and a four-byte
    // character the result has 30. Broken sequences vanish whole, as with the overlong slash C0
    // AF, which must not turn into a real slash.
    const std::vector<Row> rows = {
        {"plain", "Wirt", "Wirt", true},
        {"accents and symbols", "J" + eAcute + "r" + euro + note, "J" + eAcute + "r" + euro + note, true},
        {"32 bytes", std::string(32, 'a'), std::string(32, 'a'), true},
        {"33 bytes", std::string(33, 'a'), std::string(32, 'a'), false},
        {"a two-byte character across byte 32", std::string(31, 'a') + eAcute, std::string(31, 'a'), false},
        {"a four-byte character across byte 32", std::string(30, 'a') + note, std::string(30, 'a'), false},
        {"control characters",
         "a\tb\x7F"
         "c\xC2\x85",
         "abc", false},
        {"a stray continuation byte",
         "a\x80"
         "b",
         "ab", false},
        {"a cut sequence", "ab\xE2\x82", "ab", false},
        {"an overlong slash",
         "\xC0\xAF"
         "x",
         "x", false},
        {"a surrogate",
         "\xED\xA0\x80"
         "x",
         "x", false},
        {"beyond U+10FFFF",
         "\xF4\x90\x80\x80"
         "x",
         "x", false},
        {"nothing printable", "\x01\x02", "", false},
        {"empty", "", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cleanName(row.raw), row.clean);
        EXPECT_EQ(validName(row.raw), row.valid);
        // The exception is an empty result: a name with nothing printable cleans to "", which is
        // not valid, so a caller has to handle that case itself.
        EXPECT_EQ(validName(row.clean), !row.clean.empty()) << "what cleanName keeps may always be sent";
    }
}

// Bad messages fail at the sender with an exception, instead of being dropped by the receiver,
// where the sender would learn nothing. The payloads break a bound by one where there is a count,
// or leave out what a message must have.
TEST(Protocol, EncoderRefusesMessagesThatBreakTheirBounds) {
    Hello longName;
    longName.name = std::string(33, 'x');
    BlockEdit tooMany;
    tooMany.changes.resize(MAX_EDITS + 1);
    ChunkRequest none;
    ChunkRequest tooManyBack;
    // Giving back is limited like asking, to MAX_CHUNK_REQUESTS, even when no chunk is asked for.
    tooManyBack.released.resize(MAX_CHUNK_REQUESTS + 1);
    CellChanges tooManyCells;
    tooManyCells.changes.resize(MAX_EDITS + 1);
    // Level 384 is one above the highest. The chunk data has 10 bytes where the cells of a whole
    // chunk are needed, and 257 mob poses are too many for one message.
    const std::vector<Payload> rows = {longName,
                                       tooManyBack,
                                       tooManyCells,
                                       CellChanges{},
                                       CellChanges{0, {{0, 384, 0, 1, 0}}},
                                       Hello{},
                                       tooMany,
                                       BlockEdit{},
                                       none,
                                       ChunkData{0, 0, std::vector<uint8_t>(10)},
                                       MobPoses{std::vector<MobPose>(257)}};
    for (const Payload& p : rows) EXPECT_THROW(encode({{1, 0, 1}, p}), std::invalid_argument) << p.index();
}

// The inbox remembers the last sequence it took from each sender and takes only higher ones. The
// steps build on each other: the counters are never reset, so each expected number includes the
// drops of the lines before it.
TEST(Protocol, InboxKeepsWhatIsForItInOrderPerSender) {
    const uint64_t self = 100, other = 200;
    Inbox inbox(self);
    Outbox a(2), b(3);
    // Every message as the relay hands it over: stamped with its sender's connection.
    auto give = [&](const EncodedMessage& m, uint64_t source) {
        return inbox.accept(source, m.type, m.body.data(), m.body.size()).has_value();
    };
    auto fromA = [&](const EncodedMessage& m) { return give(m, 2); };
    const Pose pose{{0, 70, 0}, 0, 0, "p"};
    // The outbox numbers its messages in one series, whoever they are for. The message to the
    // other peer uses up a number between a2 and a4, which is why the inbox has to accept gaps.
    const EncodedMessage a1 = a.make(EVERYONE, pose), a2 = a.make(self, pose), a3 = a.make(other, pose);
    const EncodedMessage a4 = a.make(EVERYONE, pose);
    const EncodedMessage b1 = b.make(self, pose);
    EXPECT_TRUE(fromA(a1));
    EXPECT_TRUE(give(b1, 3)) << "each sender has its own sequence";
    EXPECT_TRUE(fromA(a2));
    EXPECT_FALSE(fromA(a3)) << "addressed to another peer";
    EXPECT_EQ(inbox.dropped(DropReason::NotForUs), 1u);
    EXPECT_FALSE(fromA(a1)) << "a replay";
    EXPECT_FALSE(fromA(a2)) << "a replay";
    EXPECT_TRUE(fromA(a4)) << "a gap (a message for someone else) is fine";
    EXPECT_FALSE(fromA(a2)) << "older than the last";
    // The three are a1 once and a2 twice.
    EXPECT_EQ(inbox.dropped(DropReason::OutOfOrder), 3u);
    Outbox me(self);
    // A message to everyone that comes back to its sender is dropped as Own, a normal event that
    // faults() does not count.
    EXPECT_FALSE(give(me.make(EVERYONE, pose), self));
    EXPECT_EQ(inbox.dropped(DropReason::Own), 1u);
    Bytes junk = nettest::randomBytes(40, 3);
    // The recipient is in bytes 8 to 15 of the envelope, low byte first. Without this the junk
    // would be dropped as someone else's mail and would not count as a fault.
    for (int i = 0; i < 8; ++i) junk[8 + size_t(i)] = uint8_t(self >> (8 * i)); // addressed to us
    EXPECT_FALSE(inbox.accept(2, uint32_t(MessageType::Pose), junk.data(), junk.size()));
    EXPECT_FALSE(inbox.accept(2, 7, junk.data(), junk.size()));
    EXPECT_EQ(inbox.faults(), 5u) << "replays, the oversized junk and the unknown type; not the others' mail";
    // The others' mail is not even read: a chunk for another peer with a broken zlib stream.
    EncodedMessage theirs = b.make(other, ChunkData{1, 1, sampleCells(1)});
    // Changes the last byte of the compressed stream. If the inbox inflated the chunk before
    // looking at the recipient, the drop would count as Malformed and raise faults().
    theirs.body.back() ^= 0xFF;
    EXPECT_FALSE(give(theirs, 3));
    EXPECT_EQ(inbox.dropped(DropReason::NotForUs), 2u);
    EXPECT_EQ(inbox.faults(), 5u);
    // Taken so far are a1, b1, a2 and a4.
    EXPECT_EQ(inbox.accepted(), 4u);
    inbox.forget(2);
    // A new outbox starts its numbering again, as a player does after reconnecting. Without the
    // forget above, its first message would be older than a4 and be dropped as OutOfOrder.
    Outbox again(2);
    EXPECT_TRUE(fromA(again.make(EVERYONE, pose))) << "a sender that was forgotten starts over";

    // The table of followed senders is bounded, and a full one turns new senders away instead of
    // forgetting a followed one (whose old messages would then be taken again).
    std::vector<EncodedMessage> firsts;
    // Each new id sends one message until the first refusal, which ends the loop. Senders 2 and 3
    // already have places in the table. The bound in the condition stops the loop even if the
    // table never turns anyone away, and the Stranger count below then fails.
    for (uint64_t id = 1000; inbox.accepted() < 4 + 1 + Inbox::MAX_SENDERS + 8; ++id) {
        Outbox cycling(id);
        const EncodedMessage m = cycling.make(EVERYONE, pose);
        if (!give(m, id)) break;
        firsts.push_back(m);
    }
    EXPECT_EQ(inbox.dropped(DropReason::Stranger), 1u) << "one sender beyond the table";
    // The ids count up from 1000 without a gap, so entry i came from sender 1000 + i. The refusals
    // show that none of them lost its place when the table was full.
    for (size_t i = 0; i < firsts.size(); ++i)
        EXPECT_FALSE(give(firsts[i], 1000 + i)) << "a followed sender's replay, sender " << i;
}

// The relay stamps every message with its connection's id: a message that claims another sender, and
// anything but a greeting from a connection not admitted yet, is dropped, and neither touches the
// sequence state of the player it names.
TEST(Protocol, InboxTakesSendersOnlyAsTheRelayStampedThem) {
    const uint64_t self = 100, player = 2, liar = 3;
    const uint64_t stranger = core::UNADMITTED_PEER_BIT | 7;
    Inbox inbox(self);
    const Pose pose{{0, 70, 0}, 0, 0, "p"};
    Outbox real(player);
    // Returns the decoded message itself, because the checks below look at both the stamped source
    // and the sender in the envelope. Messages count as sent in the clear unless sealed is passed.
    auto give = [&](const EncodedMessage& m, uint64_t source, bool sealed = false) {
        return inbox.accept(source, m.type, m.body.data(), m.body.size(), sealed);
    };
    ASSERT_TRUE(give(real.make(EVERYONE, pose), player));
    // A hello faked under the player's id with the highest sequence, from a stranger and from a liar.
    Message poison{{player, self, UINT32_MAX}, Hello{PROTOCOL_VERSION, "p", false, {}, {}}};
    const EncodedMessage faked = encode(poison);
    const auto greeting = give(faked, stranger);
    ASSERT_TRUE(greeting) << "a stranger may greet";
    // The two ids mean different things. The source is the connection the message came from, while
    // the envelope's sender is just the id being asked for, so replies and decisions belong to the
    // source.
    EXPECT_EQ(greeting->source, stranger);
    EXPECT_EQ(greeting->envelope.sender, player) << "the id it asks for";
    EXPECT_FALSE(give(faked, liar)) << "a hello under someone else's id";
    EXPECT_EQ(inbox.dropped(DropReason::Forged), 1u);
    Message pose2{{player, EVERYONE, UINT32_MAX}, pose};
    EXPECT_FALSE(give(encode(pose2), liar)) << "a pose under someone else's id";
    // The sender does not match the connection here either, but the drop counts as Stranger: a
    // connection that is not admitted is turned away for that reason.
    EXPECT_FALSE(give(encode(pose2), stranger)) << "a stranger's pose";
    EXPECT_EQ(inbox.dropped(DropReason::Stranger), 1u);
    EXPECT_TRUE(give(real.make(EVERYONE, pose), player)) << "the player's own next message is in order";

    // Once sealed, messages in the clear are dropped, greetings aside.
    inbox.requireSealed(true);
    EXPECT_FALSE(give(real.make(EVERYONE, pose), player));
    EXPECT_EQ(inbox.dropped(DropReason::Unsealed), 1u);
    // The player's outbox has moved on past the dropped message, and the inbox takes the resulting
    // gap.
    EXPECT_TRUE(give(real.make(EVERYONE, pose), player, true));
    Outbox host(core::HOST_PEER);
    EXPECT_TRUE(give(host.make(self, Welcome{}), core::HOST_PEER)) << "a refusal in the clear is still heard";

    // A short envelope names nobody: the sender is the connection the relay stamped, and the
    // sequence is that sender's like any other.
    const EncodedMessage changes = host.make(self, CellChanges{3, {{1, 61, 1, 1, 0}}});
    const auto fromHost = give(changes, core::HOST_PEER, true);
    ASSERT_TRUE(fromHost);
    EXPECT_EQ(fromHost->envelope.sender, core::HOST_PEER);
    // The recipient is not in the bytes either. The inbox fills in its own id, so later code can
    // read the envelope as for other messages.
    EXPECT_EQ(fromHost->envelope.recipient, self);
    EXPECT_FALSE(give(changes, core::HOST_PEER, true)) << "a replay";
    const auto fromPlayer = give(real.make(self, CellChanges{3, {{1, 61, 1, 1, 0}}}), player, true);
    ASSERT_TRUE(fromPlayer);
    EXPECT_EQ(fromPlayer->envelope.sender, player) << "speaks for its own connection, never for the host";
    // Sealing does not replace admission: a sealed message from an unadmitted connection is still
    // dropped.
    EXPECT_FALSE(give(Outbox(9).make(self, CellChanges{3, {{1, 61, 1, 1, 0}}}), stranger, true));
    EXPECT_EQ(inbox.dropped(DropReason::Stranger), 2u);
}

// The passphrase key costs a memory-hard derivation per guess; the session's answer and keys depend on
// every input, so nothing of one admission serves another.
TEST(Protocol, SessionSecretsDependOnThePassphraseTheSaltTheNoncesAndBothIds) {
    EXPECT_GE(PASS_KEY_OPS, 2u) << "Argon2id's interactive cost at least";
    EXPECT_GE(PASS_KEY_MEMORY, size_t(64) << 20);
    const Salt salt = makeSalt();
    EXPECT_NE(salt, makeSalt()) << "salts are fresh";
    const PassKey key = passKey("correct horse", salt);
    // The same passphrase and salt must give the same key, since both sides derive it on their own
    // and compare answers.
    EXPECT_EQ(key, passKey("correct horse", salt));
    const auto challenge = makeChallenge(), nonce = makeChallenge();
    EXPECT_NE(challenge, nonce) << "challenges are fresh";
    const uint64_t peer = makePeerId();
    EXPECT_TRUE(core::bindablePeer(peer));
    const SessionSecrets base = sessionSecrets(key, challenge, nonce, core::HOST_PEER, peer);
    EXPECT_TRUE(sameAnswer(base.answer, sessionSecrets(key, challenge, nonce, core::HOST_PEER, peer).answer));
    EXPECT_NE(base.keys.fromPeer, base.keys.toPeer) << "each direction its own key";
    // Works on a copy and flips a single bit, so the rows below show that the smallest change of
    // an input is enough.
    auto flip = [](std::array<uint8_t, AUTH_BYTES> a) {
        a[5] ^= 1;
        return a;
    };
    Salt otherSalt = salt;
    otherSalt[0] ^= 1;
    struct Row {
        const char* what;
        SessionSecrets secrets;
    };
    // Each row changes exactly one input of base and keeps the others, so a failing row points to
    // the input that was left out of the derivation. The passphrase and the salt act through the
    // key, the rest directly.
    const Row rows[] = {
        {"another passphrase",
         sessionSecrets(passKey("correct horsf", salt), challenge, nonce, core::HOST_PEER, peer)},
        {"another salt",
         sessionSecrets(passKey("correct horse", otherSalt), challenge, nonce, core::HOST_PEER, peer)},
        {"another challenge", sessionSecrets(key, flip(challenge), nonce, core::HOST_PEER, peer)},
        {"another nonce", sessionSecrets(key, challenge, flip(nonce), core::HOST_PEER, peer)},
        {"another host", sessionSecrets(key, challenge, nonce, 5, peer)},
        {"another joiner", sessionSecrets(key, challenge, nonce, core::HOST_PEER, peer ^ 2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The answer and both direction keys are checked separately, since an input could reach
        // one of them and be missing from another.
        EXPECT_FALSE(sameAnswer(base.answer, row.secrets.answer));
        EXPECT_NE(base.keys.fromPeer, row.secrets.keys.fromPeer);
        EXPECT_NE(base.keys.toPeer, row.secrets.keys.toPeer);
    }
}

// Covers both ends of the size range: layered cells, which must shrink a lot, and random ones,
// which cannot shrink but still have to fit in a message.
TEST(Protocol, ChunkCellsCompressAndInflateExactly) {
    const std::vector<uint8_t> cells = sampleCells(2);
    const std::vector<uint8_t> packed = compressCells(cells);
    EXPECT_LT(packed.size(), CHUNK_WIRE_BYTES / 20) << "a layered chunk is small on the wire";
    const auto back = inflateCells(packed.data(), packed.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, cells);
    // A stream without its last byte has an incomplete checksum, so it is refused even though the
    // cells may already have been unpacked.
    EXPECT_FALSE(inflateCells(packed.data(), packed.size() - 1)) << "cut short";
    EXPECT_FALSE(inflateCells(nullptr, 0));
    // Cells compressed beforehand (on a worker) make the same message.
    Outbox one(1), same(1);
    EXPECT_EQ(one.makeChunk(2, -3, 4, packed).body, same.make(2, ChunkData{-3, 4, cells}).body);
    // Incompressible cells still fit the message bounds.
    const Bytes noise = nettest::randomBytes(CHUNK_WIRE_BYTES, 9);
    const EncodedMessage big = encode({{1, 2, 1}, ChunkData{0, 0, noise}});
    EXPECT_LE(big.body.size(), findMessage(big.type)->maxBytes);
    EXPECT_TRUE(decode(big.type, big.body.data(), big.body.size()));
}

} // namespace
} // namespace session
