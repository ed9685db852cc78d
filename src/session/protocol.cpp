// Message table, encoder and decoder, inbox, authentication and chunk compression.
// Pure functions over the buffers they are given; the inbox and outbox belong to one thread.
#include "session/protocol.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include <sodium.h>
#include <zlib.h>

#include "core/net/address.h"
#include "utils/texts.h"
#include "world/world.h"

namespace session {

namespace {

// Turns session messages into bytes and back, filters what arrives, and derives the keys of an
// admission. Outbox numbers a message and encode writes envelope and payload through Writer;
// Inbox::accept checks seal, connection and recipient, calls decode, then holds each admitted
// sender to rising sequence numbers. TABLE serves both directions with size bounds and envelope
// form, so a message's row, its encodePayload branch and its decodePayload case must change
// together. Encoding throws on a payload that breaks the rules; decoding returns nothing and gives
// a DropReason.
constexpr size_t HELLO_MIN = ENVELOPE_BYTES + 2 + 1 + 1 + 1 + 2 * AUTH_BYTES + 1;
// In writing order: status, refusal, host version (2), the length byte of the reason, challenge,
// salt, 16 bytes for three spawn floats and the time of day, and the view distance. The reason may
// be empty, so just its length byte counts here.
constexpr size_t WELCOME_MIN = ENVELOPE_BYTES + 1 + 1 + 2 + 1 + AUTH_BYTES + SALT_BYTES + 16 + 1;
// The 12 bytes are cx, cz and the length of the compressed cells, four each.
constexpr size_t CHUNK_DATA_MIN = ENVELOPE_BYTES + 12;
// zlib's bound for the largest chunk: the input plus 0.1 % and a few bytes of framing.
const size_t CHUNK_DATA_MAX = CHUNK_DATA_MIN + compressBound(uLong(CHUNK_WIRE_BYTES));
// x, y and z at four bytes each, the id at two and the state at one.
constexpr size_t CHANGE_BYTES = 15;
constexpr size_t RUN_BYTES = 9;            // cx, cz, count
constexpr size_t COMPACT_CHANGE_BYTES = 6; // local x and z, y, id, state
// Chunk coordinates of the cells an edit may name.
constexpr int32_t MAX_CHUNK_COORDINATE = MAX_BLOCK_COORDINATE / 16 + 1;
// Id (4), three position floats (12) and yaw (4).
constexpr size_t MOB_BYTES = 20;
constexpr size_t PLAYER_POSE_MIN = 8 + 20 + 2; // id, position, yaw, pitch, a name of one byte
constexpr size_t SLOT_BYTES = 3;               // a record's slot: block id, count
constexpr size_t RECORD_MIN = 20 + 1 + 1;      // position, yaw, pitch, flying, slot count

// Sizes are of the whole body, envelope included. A name that must be there counts one byte in the
// minimum, hence the "- 1 + MAX_NAME_BYTES" of some maxima. The largest cell changes message has a
// run for every change, 9 + 6 bytes each. CHUNK_DATA_MAX is computed at run time, so it has to
// stay defined above this table.
const std::vector<MessageSpec> TABLE = {
    {MessageType::Hello, "hello", HELLO_MIN, HELLO_MIN - 1 + MAX_NAME_BYTES},
    {MessageType::Welcome, "welcome", WELCOME_MIN, WELCOME_MIN + MAX_REASON_BYTES},
    {MessageType::Pose, "pose", ENVELOPE_BYTES + 22 + 4, ENVELOPE_BYTES + 21 + MAX_NAME_BYTES + 4},
    {MessageType::ChunkRequest, "chunk request", ENVELOPE_BYTES + 2 + 8,
     ENVELOPE_BYTES + 2 + 2 * 8 * MAX_CHUNK_REQUESTS},
    {MessageType::ChunkData, "chunk data", CHUNK_DATA_MIN + 1, CHUNK_DATA_MAX},
    {MessageType::BlockEdit, "block edit", ENVELOPE_BYTES + 10 + CHANGE_BYTES,
     ENVELOPE_BYTES + 10 + CHANGE_BYTES* MAX_EDITS},
    {MessageType::MobPoses, "mob poses", ENVELOPE_BYTES + 2, ENVELOPE_BYTES + 2 + MOB_BYTES* MAX_MOBS},
    {MessageType::Goodbye, "goodbye", ENVELOPE_BYTES + 2, ENVELOPE_BYTES + 2 + MAX_REASON_BYTES},
    {MessageType::Ping, "ping", ENVELOPE_BYTES + 9, ENVELOPE_BYTES + 9},
    {MessageType::PlayerPoses, "player poses", ENVELOPE_BYTES + 1 + PLAYER_POSE_MIN,
     ENVELOPE_BYTES + 1 + (PLAYER_POSE_MIN - 1 + MAX_NAME_BYTES) * MAX_PLAYER_POSES},
    {MessageType::Chat, "chat", ENVELOPE_BYTES + 2 + 1, ENVELOPE_BYTES + 2 + MAX_CHAT_BYTES},
    {MessageType::ChatLine, "chat line", ENVELOPE_BYTES + 5,
     ENVELOPE_BYTES + 5 + MAX_NAME_BYTES + MAX_CHAT_LINE_BYTES},
    {MessageType::Presence, "presence", ENVELOPE_BYTES + 12, ENVELOPE_BYTES + 11 + MAX_NAME_BYTES},
    {MessageType::Correction, "correction", ENVELOPE_BYTES + 16, ENVELOPE_BYTES + 16},
    {MessageType::PlayerRecord, "player record", ENVELOPE_BYTES + RECORD_MIN,
     ENVELOPE_BYTES + RECORD_MIN + SLOT_BYTES* MAX_RECORD_SLOTS},
    {MessageType::CellChanges, "cell changes", SHORT_ENVELOPE_BYTES + 8 + RUN_BYTES + COMPACT_CHANGE_BYTES,
     SHORT_ENVELOPE_BYTES + 8 + (RUN_BYTES + COMPACT_CHANGE_BYTES) * MAX_EDITS, true},
};

// Little-endian writer.
class Writer {
  public:
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    // The cast keeps the two's complement bits, so -1 goes out as four bytes of 0xFF and
    // Reader::i32 casts it back.
    void i32(int32_t v) { put(uint32_t(v), 4); }
    void f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put(bits, 4);
    }
    void bytes(const uint8_t* data, size_t n) { out.insert(out.end(), data, data + n); }
    // One length byte, so callers must have bounded the text first: 300 bytes would be announced
    // as 44 and the rest read as the next fields.
    void text(const std::string& s) {
        u8(uint8_t(s.size()));
        bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    // Two length bytes, for the chat texts, whose limit of 256 is one more than a single byte can
    // state.
    void longText(const std::string& s) {
        u16(uint16_t(s.size()));
        bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    std::vector<uint8_t> out;

  private:
    // Shifts instead of copying memory, so the bytes are the same on any processor: 0x0102 with n
    // = 2 gives 02 01.
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }
};

// Little-endian reader that fails (and stays failed) instead of reading past its end.
class Reader {
  public:
    // Keeps a pointer into the caller's bytes and copies nothing, so the buffer must outlive the
    // reader and what take returns.
    Reader(const uint8_t* data, size_t size) : p(data), left(size) {}
    bool ok() const { return good; }
    // False after a failed read too, so one test at the end of decode catches both a body that is
    // too short and one with bytes left over.
    bool atEnd() const { return good && left == 0; }
    size_t remaining() const { return left; }

    uint8_t u8() { return uint8_t(get(1)); }
    uint16_t u16() { return uint16_t(get(2)); }
    uint32_t u32() { return uint32_t(get(4)); }
    uint64_t u64() { return get(8); }
    int32_t i32() { return int32_t(uint32_t(get(4))); }
    float f32() {
        const uint32_t bits = uint32_t(get(4));
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    // Null when fewer than n bytes are left, and then nothing is consumed. The test compares with
    // what is left instead of forming p + n, which could point past the buffer.
    const uint8_t* take(size_t n) {
        if (!good || n > left) {
            good = false;
            return nullptr;
        }
        const uint8_t* at = p;
        p += n;
        left -= n;
        return at;
    }
    std::string text(size_t maxBytes) { return textOf(u8(), maxBytes); }
    std::string longText(size_t maxBytes) { return textOf(u16(), maxBytes); }
    void fail() { good = false; }

  private:
    // An empty result means either a text of length 0 or a failure, so callers have to ask ok()
    // before they rely on it. A length above the limit fails before any of the text is read.
    std::string textOf(size_t n, size_t maxBytes) {
        if (n > maxBytes) good = false;
        const uint8_t* at = good ? take(n) : nullptr;
        return at ? std::string(reinterpret_cast<const char*>(at), n) : std::string();
    }
    // After a failure this gives 0 for each further read. Decoders can therefore read a row of
    // fields first and test ok() once, as long as they do so before using the values.
    uint64_t get(int n) {
        if (!good || size_t(n) > left) {
            good = false;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
        p += n;
        left -= size_t(n);
        return v;
    }
    const uint8_t* p;
    size_t left;
    bool good = true;
};

bool validCoordinate(float v) {
    return std::isfinite(v) && std::fabs(v) <= MAX_COORDINATE;
}
bool validBlockCoordinate(int32_t v) {
    return v >= -MAX_BLOCK_COORDINATE && v <= MAX_BLOCK_COORDINATE;
}

void ensureSodium() {
    static std::once_flag once;
    // If the initialisation throws, call_once leaves the flag unset and the next caller tries
    // again. sodium_init gives 1 when the library was already set up, so just a negative result is
    // a failure.
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    });
}

// For the sending side: a payload outside the rules is an error of the calling code and throws.
// Bytes that were received are answered with an empty optional instead.
void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(what);
}

bool printableText(std::string_view text); // well-formed UTF-8 without control characters (below)

// Shared by encodePayload and Outbox::makeChunk, so both give the same bytes. makeChunk skips
// encode's check of the table bounds; the limits here are what keep its message inside them.
void writePackedChunk(Writer& w, int32_t cx, int32_t cz, const std::vector<uint8_t>& packed) {
    require(!packed.empty() && packed.size() <= compressBound(uLong(CHUNK_WIRE_BYTES)),
            "chunk data: compressed cells of a wrong size");
    w.i32(cx);
    w.i32(cz);
    w.u32(uint32_t(packed.size()));
    w.bytes(packed.data(), packed.size());
}

// Leaves out the correction number: a Pose message appends it after this, while the entries of
// PlayerPoses have none.
void writePose(Writer& w, const Pose& m) {
    require(validName(m.name), "pose: the name must be 1 to 32 bytes without control characters");
    for (float v : m.position) w.f32(v);
    w.f32(m.yaw);
    w.f32(m.pitch);
    w.text(m.name);
}

// A pose's fields, checked; nothing when any is out of its bounds.
std::optional<Pose> readPose(Reader& r) {
    Pose m;
    for (float& v : m.position) v = r.f32();
    m.yaw = r.f32();
    m.pitch = r.f32();
    m.name = r.text(MAX_NAME_BYTES);
    if (!r.ok() || !validName(m.name)) return std::nullopt;
    for (float v : m.position)
        if (!validCoordinate(v)) return std::nullopt;
    // Yaw may run on past a full turn, so 725 passes unchanged; the bound just keeps it to a size
    // that still makes sense as an angle. Pitch ends at straight up and straight down.
    if (!std::isfinite(m.yaw) || std::fabs(m.yaw) > 1e6f || !std::isfinite(m.pitch) ||
        std::fabs(m.pitch) > 90.0f)
        return std::nullopt;
    return m;
}

// The short form carries the sequence alone. Inbox::accept fills in sender and recipient from the
// connection the message came through.
void writeEnvelope(Writer& w, const Envelope& envelope, bool shortForm) {
    if (!shortForm) {
        w.u64(envelope.sender);
        w.u64(envelope.recipient);
    }
    w.u32(envelope.sequence);
}

void writeChunkList(Writer& w, const std::vector<std::array<int32_t, 2>>& chunks) {
    w.u8(uint8_t(chunks.size()));
    for (const auto& c : chunks) {
        w.i32(c[0]);
        w.i32(c[1]);
    }
}

bool readChunkList(Reader& r, std::vector<std::array<int32_t, 2>>& chunks) {
    const size_t count = r.u8();
    // Tested before the memory is reserved. More than count * 8 bytes may remain, since a second
    // list can follow this one, so this is a lower bound and not an equality.
    if (count > MAX_CHUNK_REQUESTS || r.remaining() < count * 8) return false;
    chunks.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int32_t cx = r.i32();
        const int32_t cz = r.i32();
        if (!validBlockCoordinate(cx) || !validBlockCoordinate(cz)) return false;
        chunks.push_back({cx, cz});
    }
    return r.ok();
}

// Runs of changes in one chunk each, in the order given; a run ends at a change of another chunk or at
// MAX_RUN changes, so every list has exactly one encoding.
void writeCompactChanges(Writer& w, const std::vector<BlockChange>& changes) {
    // The inner loop moves at on to the end of the run. Changes in chunks A, A, B, A give three
    // runs of 2, 1 and 1: the second visit to A is not merged with the first, because that would
    // change the order.
    for (size_t at = 0; at < changes.size();) {
        const int32_t cx = world::chunkCoord(changes[at].x), cz = world::chunkCoord(changes[at].z);
        size_t end = at + 1;
        while (end < changes.size() && end - at < MAX_RUN && world::chunkCoord(changes[end].x) == cx &&
               world::chunkCoord(changes[end].z) == cz)
            ++end;
        w.i32(cx);
        w.i32(cz);
        w.u8(uint8_t(end - at));
        for (; at < end; ++at) {
            const BlockChange& c = changes[at];
            // y travels as 16 unsigned bits; without this test -1 would go out as 65535.
            require(c.y >= 0 && c.y < world::CHUNK_HEIGHT, "cell changes: y outside 0..383");
            // The shift binds tighter than the |, so x sits in the low four bits and z in the high
            // four: local x 5 and z 3 give 0x35.
            w.u8(uint8_t(world::localCoord(c.x) | world::localCoord(c.z) << 4));
            w.u16(uint16_t(c.y));
            w.u16(c.id);
            w.u8(c.state);
        }
    }
}

bool readCompactChanges(Reader& r, std::vector<BlockChange>& changes) {
    int32_t lastCx = 0, lastCz = 0;
    size_t lastRun = MAX_RUN;
    while (r.ok() && r.remaining() > 0) {
        const int32_t cx = r.i32(), cz = r.i32();
        const size_t count = r.u8();
        // With the whole run known to be there, the reads in the loop below cannot fail. A run of
        // no changes is refused, as the writer never makes one.
        if (!r.ok() || count == 0 || r.remaining() < count * COMPACT_CHANGE_BYTES) return false;
        if (std::abs(cx) > MAX_CHUNK_COORDINATE || std::abs(cz) > MAX_CHUNK_COORDINATE) return false;
        // Counts over all runs so far, so many small runs cannot add up to more than one message
        // may hold.
        if (changes.size() + count > MAX_EDITS) return false;
        // Another chunk than the run before, unless that one was full: the one encoding of the list.
        if (!changes.empty() && cx == lastCx && cz == lastCz && lastRun < MAX_RUN) return false;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t local = r.u8();
            BlockChange c;
            // The reverse of the packing above, for negative chunks too: cx -2 with local 0x35
            // gives x = -32 + 5 = -27.
            c.x = cx * world::CHUNK_WIDTH + (local & 15);
            c.z = cz * world::CHUNK_WIDTH + (local >> 4);
            c.y = r.u16();
            c.id = r.u16();
            c.state = r.u8();
            // A chunk at the edge of the allowed range also has cells beyond it, so each block is
            // tested by itself. y was read unsigned and needs just the upper bound.
            if (c.y >= world::CHUNK_HEIGHT || !validBlockCoordinate(c.x) || !validBlockCoordinate(c.z))
                return false;
            changes.push_back(c);
        }
        lastCx = cx, lastCz = cz, lastRun = count;
    }
    return r.ok() && !changes.empty();
}

// The order of the writes in each branch is the wire format and has to match the reads in
// decodePayload. The chain has no closing else: a payload type without a branch would compile and
// write nothing after the envelope.
void encodePayload(Writer& w, const Payload& payload) {
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Hello>) {
                require(validName(m.name),
                        "hello: the name must be 1 to 32 bytes without control characters");
                w.u16(m.version);
                w.text(m.name);
                w.u8(m.answered ? 1 : 0);
                w.bytes(m.answer.data(), m.answer.size());
                w.bytes(m.nonce.data(), m.nonce.size());
                require(m.viewDistance <= MAX_SERVED_DISTANCE, "hello: view distance 0 to 64");
                w.u8(m.viewDistance);
            } else if constexpr (std::is_same_v<T, Welcome>) {
                require(m.reason.size() <= MAX_REASON_BYTES, "welcome: reason too long");
                w.u8(uint8_t(m.status));
                w.u8(uint8_t(m.refusal));
                w.u16(m.hostVersion);
                w.text(m.reason);
                w.bytes(m.challenge.data(), m.challenge.size());
                w.bytes(m.salt.data(), m.salt.size());
                for (float v : m.spawn) w.f32(v);
                w.f32(m.timeOfDay);
                require(m.viewDistance >= 1 && m.viewDistance <= MAX_SERVED_DISTANCE,
                        "welcome: view distance 1 to 64");
                w.u8(m.viewDistance);
            } else if constexpr (std::is_same_v<T, Pose>) {
                writePose(w, m);
                w.u32(m.correction);
            } else if constexpr (std::is_same_v<T, PlayerPoses>) {
                require(!m.players.empty() && m.players.size() <= MAX_PLAYER_POSES,
                        "player poses: 1 to 32 players");
                w.u8(uint8_t(m.players.size()));
                for (const PlayerPose& p : m.players) {
                    // EVERYONE stands for a recipient, not for a player; the decoder refuses such
                    // an entry and the whole message with it.
                    require(p.id != EVERYONE, "player poses: an id of nobody");
                    w.u64(p.id);
                    writePose(w, p.pose);
                }
            } else if constexpr (std::is_same_v<T, ChunkRequest>) {
                // Either list may be empty, but not both: a request that neither asks for a chunk
                // nor gives one back is refused on both ends.
                require(m.chunks.size() <= MAX_CHUNK_REQUESTS && m.released.size() <= MAX_CHUNK_REQUESTS &&
                            !(m.chunks.empty() && m.released.empty()),
                        "chunk request: 0 to 64 chunks asked for and given back, not none");
                writeChunkList(w, m.chunks);
                writeChunkList(w, m.released);
            } else if constexpr (std::is_same_v<T, ChunkData>) {
                // Compresses on the calling thread, each time the message is encoded.
                // Outbox::makeChunk takes cells that are compressed already.
                writePackedChunk(w, m.cx, m.cz, compressCells(m.cells));
            } else if constexpr (std::is_same_v<T, BlockEdit>) {
                require(!m.changes.empty() && m.changes.size() <= MAX_EDITS, "block edit: 1 to 1024 changes");
                w.u64(m.step);
                w.u16(uint16_t(m.changes.size()));
                for (const BlockChange& c : m.changes) {
                    w.i32(c.x);
                    w.i32(c.y);
                    w.i32(c.z);
                    w.u16(c.id);
                    w.u8(c.state);
                }
            } else if constexpr (std::is_same_v<T, CellChanges>) {
                require(!m.changes.empty() && m.changes.size() <= MAX_EDITS,
                        "cell changes: 1 to 1024 changes");
                w.u64(m.step);
                writeCompactChanges(w, m.changes);
            } else if constexpr (std::is_same_v<T, MobPoses>) {
                require(m.mobs.size() <= MAX_MOBS, "mob poses: at most 256 mobs");
                w.u16(uint16_t(m.mobs.size()));
                for (const MobPose& mob : m.mobs) {
                    w.u32(mob.id);
                    for (float v : mob.position) w.f32(v);
                    w.f32(mob.yaw);
                }
            } else if constexpr (std::is_same_v<T, Goodbye>) {
                require(m.text.size() <= MAX_REASON_BYTES, "goodbye: text too long");
                w.u8(uint8_t(m.reason));
                w.text(m.text);
            } else if constexpr (std::is_same_v<T, Chat>) {
                // The decoder applies the same function, so a text that passes here is not refused
                // there for its content.
                require(checkChatText(m.text) == ChatCode::None,
                        "chat: 1 to 256 bytes of UTF-8 without control characters");
                w.longText(m.text);
            } else if constexpr (std::is_same_v<T, ChatLine>) {
                require(m.name.size() <= MAX_NAME_BYTES && m.text.size() <= MAX_CHAT_LINE_BYTES,
                        "chat line: name or text too long");
                // Unlike a chat text, name and text may each be empty here, so their content is
                // judged just when there is some.
                require((m.name.empty() || validName(m.name)) && (m.text.empty() || printableText(m.text)),
                        "chat line: control characters or broken UTF-8");
                w.u8(uint8_t(m.kind));
                w.u8(uint8_t(m.code));
                w.text(m.name);
                w.longText(m.text);
            } else if constexpr (std::is_same_v<T, Presence>) {
                require(validName(m.name) && m.id != EVERYONE, "presence: a player's name and id");
                w.u8(uint8_t(m.event));
                w.u8(uint8_t(m.reason));
                w.u64(m.id);
                w.text(m.name);
            } else if constexpr (std::is_same_v<T, Correction>) {
                w.u32(m.number);
                for (float v : m.position) w.f32(v);
            } else if constexpr (std::is_same_v<T, PlayerRecord>) {
                require(m.slots.size() <= MAX_RECORD_SLOTS, "player record: at most 64 slots");
                for (float v : m.position) w.f32(v);
                w.f32(m.yaw);
                w.f32(m.pitch);
                // Written as exactly 0 or 1; the decoder refuses other values instead of taking
                // them for true.
                w.u8(m.flying ? 1 : 0);
                w.u8(uint8_t(m.slots.size()));
                for (const auto& [id, count] : m.slots) {
                    w.u16(id);
                    w.u8(count);
                }
            } else if constexpr (std::is_same_v<T, Ping>) {
                w.u64(m.stamp);
                w.u8(m.reply ? 1 : 0);
            }
        },
        payload);
}

// Each case checks lengths and ranges before it converts a byte to an enum or copies from a taken
// pointer. Bytes left over after the last field are caught by decode, so not every case tests for
// them.
std::optional<Payload> decodePayload(MessageType type, Reader& r) {
    switch (type) {
    case MessageType::Hello: {
        Hello m;
        m.version = r.u16();
        m.name = r.text(MAX_NAME_BYTES);
        const uint8_t answered = r.u8();
        const uint8_t* answer = r.take(AUTH_BYTES);
        const uint8_t* nonce = r.take(AUTH_BYTES);
        m.viewDistance = r.u8();
        // Must come before the copies below: when the body is too short, answer or nonce is null.
        if (!r.ok() || answered > 1 || !validName(m.name) || m.viewDistance > MAX_SERVED_DISTANCE)
            return std::nullopt;
        m.answered = answered == 1;
        std::memcpy(m.answer.data(), answer, AUTH_BYTES);
        std::memcpy(m.nonce.data(), nonce, AUTH_BYTES);
        return m;
    }
    case MessageType::Welcome: {
        Welcome m;
        const uint8_t status = r.u8();
        const uint8_t refusal = r.u8();
        m.hostVersion = r.u16();
        m.reason = r.text(MAX_REASON_BYTES);
        const uint8_t* challenge = r.take(AUTH_BYTES);
        const uint8_t* salt = r.take(SALT_BYTES);
        for (float& v : m.spawn) v = r.f32();
        m.timeOfDay = r.f32();
        m.viewDistance = r.u8();
        // The raw bytes are held against the highest known values before the casts further down,
        // so no enum gets a value without a name.
        if (!r.ok() || status > 3 || refusal > MAX_REFUSAL) return std::nullopt;
        if (m.viewDistance < 1 || m.viewDistance > MAX_SERVED_DISTANCE) return std::nullopt;
        for (float v : m.spawn)
            if (!validCoordinate(v)) return std::nullopt;
        if (!std::isfinite(m.timeOfDay) || m.timeOfDay < 0 || m.timeOfDay > 1) return std::nullopt;
        for (char c : m.reason)
            if (uint8_t(c) < 0x20) return std::nullopt;
        m.status = Welcome::Status(status);
        m.refusal = Refusal(refusal);
        std::memcpy(m.challenge.data(), challenge, AUTH_BYTES);
        std::memcpy(m.salt.data(), salt, SALT_BYTES);
        return m;
    }
    case MessageType::Pose: {
        std::optional<Pose> m = readPose(r);
        if (!m) return std::nullopt;
        m->correction = r.u32();
        if (!r.ok()) return std::nullopt;
        return *m;
    }
    case MessageType::PlayerPoses: {
        PlayerPoses m;
        const size_t count = r.u8();
        // A failed read gives 0 and is refused here as well. The count is bounded, but the entries
        // vary in length with their names, so there is no total to compare; readPose notices a
        // body that ends too soon.
        if (count == 0 || count > MAX_PLAYER_POSES) return std::nullopt;
        for (size_t i = 0; i < count; ++i) {
            PlayerPose p;
            p.id = r.u64();
            std::optional<Pose> pose = readPose(r);
            if (!pose || p.id == EVERYONE) return std::nullopt;
            p.pose = std::move(*pose);
            m.players.push_back(std::move(p));
        }
        return m;
    }
    case MessageType::ChunkRequest: {
        ChunkRequest m;
        if (!readChunkList(r, m.chunks) || !readChunkList(r, m.released)) return std::nullopt;
        if (m.chunks.empty() && m.released.empty()) return std::nullopt;
        return m;
    }
    case MessageType::CellChanges: {
        CellChanges m;
        m.step = r.u64();
        if (!readCompactChanges(r, m.changes)) return std::nullopt;
        return m;
    }
    case MessageType::ChunkData: {
        ChunkData m;
        m.cx = r.i32();
        m.cz = r.i32();
        const uint32_t length = r.u32();
        // The announced length has to be exactly what is left, so the compressed cells are the
        // last field and nothing can follow them.
        if (!r.ok() || length == 0 || length != r.remaining()) return std::nullopt;
        if (!validBlockCoordinate(m.cx) || !validBlockCoordinate(m.cz)) return std::nullopt;
        auto cells = inflateCells(r.take(length), length);
        if (!cells) return std::nullopt;
        m.cells = std::move(*cells);
        return m;
    }
    case MessageType::BlockEdit: {
        BlockEdit m;
        m.step = r.u64();
        const size_t count = r.u16();
        // The size is settled before the list is allocated: with 3 changes exactly 45 bytes must
        // be left. After that the reads in the loop cannot fail, and ok() need not be asked.
        if (count == 0 || count > MAX_EDITS || r.remaining() != count * CHANGE_BYTES) return std::nullopt;
        m.changes.resize(count);
        for (BlockChange& c : m.changes) {
            c.x = r.i32();
            c.y = r.i32();
            c.z = r.i32();
            c.id = r.u16();
            c.state = r.u8();
            if (!validBlockCoordinate(c.x) || !validBlockCoordinate(c.z) || c.y < 0 ||
                c.y >= world::CHUNK_HEIGHT)
                return std::nullopt;
        }
        return m;
    }
    case MessageType::MobPoses: {
        MobPoses m;
        const size_t count = r.u16();
        // Unlike the edits, a count of 0 is accepted here: it says that there are no mobs.
        if (count > MAX_MOBS || r.remaining() != count * MOB_BYTES) return std::nullopt;
        m.mobs.resize(count);
        for (MobPose& mob : m.mobs) {
            mob.id = r.u32();
            for (float& v : mob.position) v = r.f32();
            mob.yaw = r.f32();
            for (float v : mob.position)
                if (!validCoordinate(v)) return std::nullopt;
            if (!std::isfinite(mob.yaw) || std::fabs(mob.yaw) > 1e6f) return std::nullopt;
        }
        return m;
    }
    case MessageType::Goodbye: {
        const uint8_t reason = r.u8();
        Goodbye m;
        m.text = r.text(MAX_REASON_BYTES);
        if (!r.ok() || reason > MAX_GOODBYE_REASON || (!m.text.empty() && !printableText(m.text)))
            return std::nullopt;
        m.reason = Goodbye::Reason(reason);
        return m;
    }
    case MessageType::Chat: {
        Chat m;
        m.text = r.longText(MAX_CHAT_BYTES);
        if (!r.ok() || checkChatText(m.text) != ChatCode::None) return std::nullopt;
        return m;
    }
    case MessageType::ChatLine: {
        ChatLine m;
        const uint8_t kind = r.u8();
        const uint8_t code = r.u8();
        m.name = r.text(MAX_NAME_BYTES);
        m.text = r.longText(MAX_CHAT_LINE_BYTES);
        if (!r.ok() || kind > MAX_CHAT_KIND || code > MAX_CHAT_CODE) return std::nullopt;
        if ((!m.name.empty() && !validName(m.name)) || (!m.text.empty() && !printableText(m.text)))
            return std::nullopt;
        m.kind = ChatLine::Kind(kind);
        m.code = ChatCode(code);
        return m;
    }
    case MessageType::Presence: {
        Presence m;
        const uint8_t event = r.u8();
        const uint8_t reason = r.u8();
        m.id = r.u64();
        m.name = r.text(MAX_NAME_BYTES);
        // The highest event is written as a number, so a new Presence::Event has to raise it or
        // its messages are dropped as malformed.
        if (!r.ok() || event > 2 || reason > MAX_GOODBYE_REASON || m.id == EVERYONE || !validName(m.name))
            return std::nullopt;
        m.event = Presence::Event(event);
        m.reason = Goodbye::Reason(reason);
        return m;
    }
    case MessageType::Correction: {
        Correction m;
        m.number = r.u32();
        for (float& v : m.position) v = r.f32();
        if (!r.ok()) return std::nullopt;
        for (float v : m.position)
            if (!validCoordinate(v)) return std::nullopt;
        return m;
    }
    case MessageType::PlayerRecord: {
        PlayerRecord m;
        for (float& v : m.position) v = r.f32();
        m.yaw = r.f32();
        m.pitch = r.f32();
        const uint8_t flying = r.u8();
        const size_t count = r.u8();
        // One test covers the flag, the count and the length: the slots must fill the rest of the
        // body exactly, three bytes each.
        if (!r.ok() || flying > 1 || count > MAX_RECORD_SLOTS || r.remaining() != count * SLOT_BYTES)
            return std::nullopt;
        for (float v : m.position)
            if (!validCoordinate(v)) return std::nullopt;
        if (!std::isfinite(m.yaw) || std::fabs(m.yaw) > 1e6f || !std::isfinite(m.pitch) ||
            std::fabs(m.pitch) > 90.0f)
            return std::nullopt;
        m.flying = flying == 1;
        m.slots.resize(count);
        for (auto& [id, n] : m.slots) {
            id = r.u16();
            n = r.u8();
        }
        return m;
    }
    case MessageType::Ping: {
        Ping m;
        m.stamp = r.u64();
        const uint8_t reply = r.u8();
        if (!r.ok() || reply > 1) return std::nullopt;
        m.reply = reply == 1;
        return m;
    }
    }
    // Reached for a type that has no case above; decode then reports the message as malformed.
    return std::nullopt;
}

} // namespace

const std::vector<MessageSpec>& messageTable() {
    return TABLE;
}

// The number may come straight off the wire, so it is compared as an integer and not cast to
// MessageType first. Null means that the table has no such message.
const MessageSpec* findMessage(uint32_t type) {
    for (const MessageSpec& spec : TABLE)
        if (uint32_t(spec.type) == type) return &spec;
    return nullptr;
}

MessageType typeOf(const Payload& payload) {
    // Indexed by the position in the Payload variant, so the order here must be the order of its
    // alternatives. The static_assert notices a missing entry but not two that are swapped.
    static constexpr MessageType TYPES[] = {
        MessageType::Hello,        MessageType::Welcome,    MessageType::Pose,
        MessageType::ChunkRequest, MessageType::ChunkData,  MessageType::BlockEdit,
        MessageType::MobPoses,     MessageType::Goodbye,    MessageType::Ping,
        MessageType::PlayerPoses,  MessageType::Chat,       MessageType::ChatLine,
        MessageType::Presence,     MessageType::Correction, MessageType::PlayerRecord,
        MessageType::CellChanges};
    static_assert(std::size(TYPES) == std::variant_size_v<Payload>);
    return TYPES[payload.index()];
}

EncodedMessage encode(const Message& message) {
    const MessageType type = typeOf(message.payload);
    // Not null: each type that typeOf can give has a row in TABLE. A new message needs its row
    // before it can be encoded.
    const MessageSpec* spec = findMessage(uint32_t(type));
    Writer w;
    writeEnvelope(w, message.envelope, spec->shortEnvelope);
    encodePayload(w, message.payload);
    // Catches a table row and an encoder branch that have drifted apart at the sender, before the
    // other end drops the message for its size.
    require(w.out.size() >= spec->minBytes && w.out.size() <= spec->maxBytes,
            "message outside its table bounds");
    return {uint32_t(type), std::move(w.out)};
}

const char* dropReasonName(DropReason reason) {
    switch (reason) {
    case DropReason::Unknown:
        return "unknown";
    case DropReason::Oversized:
        return "oversized";
    case DropReason::Malformed:
        return "malformed";
    case DropReason::OutOfOrder:
        return "out of order";
    case DropReason::NotForUs:
        return "not for us";
    case DropReason::Own:
        return "own";
    case DropReason::Forged:
        return "forged";
    case DropReason::Stranger:
        return "stranger";
    case DropReason::Unsealed:
        return "unsealed";
    }
    return "?";
}

// On a drop the cause goes to reason, which may be null; on success reason is left untouched.
// Works on the bytes alone: whether the sender is who it claims to be is for Inbox::accept to
// judge.
std::optional<Message> decode(uint32_t type, const uint8_t* body, size_t size, DropReason* reason) {
    auto drop = [&](DropReason why) {
        if (reason) *reason = why;
        return std::nullopt;
    };
    const MessageSpec* spec = findMessage(type);
    if (!spec) return drop(DropReason::Unknown);
    // Both sizes are tested before a field is read, so an oversized chunk message does not get as
    // far as zlib.
    if (size > spec->maxBytes) return drop(DropReason::Oversized);
    if (size < spec->minBytes) return drop(DropReason::Malformed);
    Reader r(body, size);
    Message message;
    if (!spec->shortEnvelope) {
        message.envelope.sender = r.u64();
        message.envelope.recipient = r.u64();
    }
    message.envelope.sequence = r.u32();
    // EVERYONE is valid as a recipient only. A short envelope has no sender to test at this point.
    if (!spec->shortEnvelope && message.envelope.sender == EVERYONE) return drop(DropReason::Malformed);
    std::optional<Payload> payload = decodePayload(spec->type, r);
    // Bytes after the last field make the message malformed, just as missing ones do.
    if (!payload || !r.atEnd()) return drop(DropReason::Malformed);
    message.payload = std::move(*payload);
    return message;
}

// A message counts in kept or under one DropReason. The tests that need no decoding come first,
// and lastSequence is touched last, so a message that is dropped on the way cannot move a sender's
// sequence forward.
std::optional<Message> Inbox::accept(uint64_t source, uint32_t type, const uint8_t* body, size_t size,
                                     bool sealed) {
    auto drop = [&](DropReason reason) -> std::optional<Message> {
        ++drops[size_t(reason)];
        return std::nullopt;
    };
    // The two greetings may come unsealed even when sealedOnly is set: they carry the challenge,
    // salt and nonce from which the session keys are derived, so there are no keys before them.
    const bool greeting = type == uint32_t(MessageType::Hello) || type == uint32_t(MessageType::Welcome);
    if (sealedOnly && !sealed && !greeting) return drop(DropReason::Unsealed);
    const bool stranger = (source & core::UNADMITTED_PEER_BIT) != 0;
    // A connection that is not admitted yet carries this bit in its source and may say hello,
    // nothing else.
    if (stranger && type != uint32_t(MessageType::Hello)) return drop(DropReason::Stranger);
    const MessageSpec* spec = findMessage(type);
    // Looks at the recipient ahead of decoding, so a chunk meant for another player is not
    // inflated here. A body too short for the envelope falls through and decode gives the reason.
    if (size >= ENVELOPE_BYTES && spec && !spec->shortEnvelope) {
        Reader envelope(body, ENVELOPE_BYTES);
        envelope.u64();
        const uint64_t recipient = envelope.u64();
        if (recipient != EVERYONE && recipient != self) return drop(DropReason::NotForUs);
    }
    DropReason why{};
    std::optional<Message> message = decode(type, body, size, &why);
    if (!message) return drop(why);
    message->source = source;
    message->sealed = sealed;
    // spec cannot be null here, since decode has found the same row.
    if (spec->shortEnvelope) {
        // Sent by the connection the relay stamped, to the one it delivered it to: this game.
        message->envelope.sender = source;
        message->envelope.recipient = self;
    }
    const Envelope& e = message->envelope;
    // The claimed sender and the connection are both compared, so neither an echo of this game's
    // own message nor one that uses its id gets through.
    if (e.sender == self || source == self) return drop(DropReason::Own);
    // A stranger's greeting names the id it asks for; it keeps no state here, so a faked one costs
    // nobody anything.
    if (stranger) {
        ++kept;
        return message;
    }
    // The sender in a long envelope is the sender's own claim; it has to agree with the connection
    // the message came from.
    if (e.sender != source) return drop(DropReason::Forged);
    auto it = lastSequence.find(e.sender);
    if (it != lastSequence.end()) {
        // One sequence per sender for all message types, strictly rising but free to skip: after
        // 7, a 9 is accepted, and an 8 that comes later is dropped, as is a second 9.
        if (e.sequence <= it->second) return drop(DropReason::OutOfOrder);
        it->second = e.sequence;
    } else {
        // A full table refuses senders it does not know yet; those already in it carry on.
        if (lastSequence.size() >= MAX_SENDERS) return drop(DropReason::Stranger);
        lastSequence.emplace(e.sender, e.sequence);
    }
    ++kept;
    return message;
}

uint64_t Inbox::faults() const {
    // The sum leaves out NotForUs and Own. It is written out by hand, so a new DropReason counts
    // as a fault only once it is added here.
    return drops[size_t(DropReason::Unknown)] + drops[size_t(DropReason::Oversized)] +
           drops[size_t(DropReason::Malformed)] + drops[size_t(DropReason::OutOfOrder)] +
           drops[size_t(DropReason::Forged)] + drops[size_t(DropReason::Stranger)] +
           drops[size_t(DropReason::Unsealed)];
}

EncodedMessage Outbox::make(uint64_t recipient, Payload payload) {
    // The number is used up even if encode then throws. The gap does no harm, as the receiver asks
    // for a higher number and not for the next one.
    Message message{{self, recipient, next++}, std::move(payload)};
    return encode(message);
}

// Takes cells that compressCells has already packed, so one result can go to several joiners with
// just the envelope made anew. The number comes from the same counter as in make, which keeps
// chunks in sequence with the other messages.
EncodedMessage Outbox::makeChunk(uint64_t recipient, int32_t cx, int32_t cz,
                                 const std::vector<uint8_t>& packed) {
    Writer w;
    w.out.reserve(CHUNK_DATA_MIN + packed.size());
    writeEnvelope(w, Envelope{self, recipient, next++}, false);
    writePackedChunk(w, cx, cz, packed);
    return {uint32_t(MessageType::ChunkData), std::move(w.out)};
}

std::array<uint8_t, AUTH_BYTES> makeChallenge() {
    ensureSodium();
    std::array<uint8_t, AUTH_BYTES> challenge{};
    // Drawn anew at each call. The challenge goes into the transcript of sessionSecrets, so the
    // same passphrase gives other keys at the next admission.
    randombytes_buf(challenge.data(), challenge.size());
    return challenge;
}

uint64_t makePeerId() {
    ensureSodium();
    uint64_t id = 0;
    // Draws until core::bindablePeer accepts the id; the loop relies on its refusing the 0 it
    // starts from. The bit is cleared because Inbox::accept would take an id that has it for a
    // connection not admitted yet.
    while (!core::bindablePeer(id)) {
        randombytes_buf(&id, sizeof id);
        id &= ~core::UNADMITTED_PEER_BIT;
    }
    return id;
}

// --- Keys ---

PassKey passKey(std::string_view secret, const Salt& salt) {
    ensureSodium();
    PassKey key{};
    // Argon2id is slow and takes much memory on purpose, so call this seldom and not where a pause
    // would show. Both ends need the same secret, salt, PASS_KEY_OPS and PASS_KEY_MEMORY to reach
    // the same key.
    if (crypto_pwhash(key.data(), key.size(), secret.data(), secret.size(), salt.data(), PASS_KEY_OPS,
                      PASS_KEY_MEMORY, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("the passphrase's key could not be derived (out of memory)");
    return key;
}

Salt makeSalt() {
    ensureSodium();
    Salt salt{};
    randombytes_buf(salt.data(), salt.size());
    return salt;
}

// Host and joiner each run this on their own and compare answers; the keys themselves are not
// sent. Both must put in the same values in the same roles: exchanging the two ids, or challenge
// and nonce, gives unrelated results.
SessionSecrets sessionSecrets(const PassKey& passphraseKey, const std::array<uint8_t, AUTH_BYTES>& challenge,
                              const std::array<uint8_t, AUTH_BYTES>& joinerNonce, uint64_t hostId,
                              uint64_t joinerId) {
    ensureSodium();
    // Everything both ends agreed on, so a key belongs to exactly one admission of one joiner by one host.
    std::array<uint8_t, 2 * AUTH_BYTES + 16> transcript{};
    std::memcpy(transcript.data(), challenge.data(), AUTH_BYTES);
    std::memcpy(transcript.data() + AUTH_BYTES, joinerNonce.data(), AUTH_BYTES);
    // The ids go in low byte first, whatever the processor, so that two different machines build
    // the same transcript.
    for (size_t i = 0; i < 8; ++i) {
        transcript[2 * AUTH_BYTES + i] = uint8_t(hostId >> (8 * i));
        transcript[2 * AUTH_BYTES + 8 + i] = uint8_t(joinerId >> (8 * i));
    }
    // A hash keyed with the passphrase's key over the context and the transcript. The context is
    // what separates the three results: the answer, which is sent, tells nothing about the two
    // sealing keys. Both ends must use the same strings to the letter.
    auto derive = [&](std::string_view context, uint8_t* out, size_t size) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, passphraseKey.data(), passphraseKey.size(), size);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(context.data()),
                                  context.size());
        crypto_generichash_update(&state, transcript.data(), transcript.size());
        crypto_generichash_final(&state, out, size);
    };
    SessionSecrets s;
    std::array<uint8_t, crypto_auth_KEYBYTES> proofKey{};
    derive("quaderra answer v3", proofKey.data(), proofKey.size());
    crypto_auth(s.answer.data(), transcript.data(), transcript.size(), proofKey.data());
    // The proof key is the one intermediate that is not returned, so it is wiped from the stack
    // once the answer is made.
    sodium_memzero(proofKey.data(), proofKey.size());
    // The directions are named as the relay sees them: fromPeer seals what the joiner sends,
    // toPeer what it receives.
    derive("quaderra joiner to relay v3", s.keys.fromPeer.data(), s.keys.fromPeer.size());
    derive("quaderra relay to joiner v3", s.keys.toPeer.data(), s.keys.toPeer.size());
    return s;
}

bool sameAnswer(const std::array<uint8_t, AUTH_BYTES>& expected,
                const std::array<uint8_t, AUTH_BYTES>& given) {
    // Takes the same time wherever the first difference lies, which memcmp or == would not; the
    // timing does not tell how much of an answer was right.
    return sodium_memcmp(expected.data(), given.data(), AUTH_BYTES) == 0;
}

std::vector<uint8_t> compressCells(const std::vector<uint8_t>& cells) {
    require(cells.size() == CHUNK_WIRE_BYTES, "chunk data: cells of the wrong size");
    // compressBound is the worst case for this input, so compress2 cannot run out of room. It
    // replaces length with the number of bytes it really wrote.
    uLongf length = compressBound(uLong(cells.size()));
    std::vector<uint8_t> out(length);
    if (compress2(out.data(), &length, cells.data(), uLong(cells.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("chunk data: zlib could not compress");
    // Exactly as long as the stream: the bound's buffer is given back here, on the compressing thread,
    // not by whoever holds the result.
    return std::vector<uint8_t>(out.begin(), out.begin() + long(length));
}

std::optional<std::vector<uint8_t>> inflateCells(const uint8_t* data, size_t size) {
    if (!data || size == 0) return std::nullopt;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    // The output buffer has the exact size of a chunk and does not grow, so a short input that
    // would expand to far more stops at its end.
    std::vector<uint8_t> cells(CHUNK_WIRE_BYTES);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = cells.data();
    stream.avail_out = uInt(cells.size());
    // Z_FINISH asks for the whole stream in one call. Cells that are too many leave a status other
    // than Z_STREAM_END; too few end the stream with avail_out above 0.
    const int status = inflate(&stream, Z_FINISH);
    // Exactly one complete stream that fills the cells, with no bytes left over on either side.
    const bool whole = status == Z_STREAM_END && stream.avail_out == 0 && stream.avail_in == 0;
    // Ahead of the test, so zlib's state is released for a broken stream as well.
    inflateEnd(&stream);
    if (!whole) return std::nullopt;
    return cells;
}

namespace {

// Length of the well-formed UTF-8 character at the start of `text` (shortest form, no surrogates, at most
// U+10FFFF), or 0 when it does not start with one.
size_t utf8CharLength(std::string_view text) {
    const auto byte = [&](size_t i) { return uint8_t(text[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t min = 0, cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, cp = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i) & 0x3F);
    }
    // The minimum refuses longer spellings of a character: C0 80 would decode to 0, below the 0x80
    // from which two bytes are needed.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

// Expects one whole character as utf8CharLength measured it. Tab and line feed count as control
// characters, so a text that passes stays on one line.
bool controlCharacter(std::string_view character) {
    const uint8_t lead = uint8_t(character[0]);
    if (lead < 0x20 || lead == 0x7F) return true;
    // U+0080..U+009F, the C1 controls.
    return character.size() == 2 && lead == 0xC2 && uint8_t(character[1]) < 0xA0;
}

// The code point of a well-formed character of `length` bytes.
uint32_t codePoint(std::string_view character) {
    const uint8_t lead = uint8_t(character[0]);
    if (character.size() == 1) return lead;
    uint32_t cp = lead & (character.size() == 2 ? 0x1F : character.size() == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < character.size(); ++i) cp = cp << 6 | (uint8_t(character[i]) & 0x3F);
    return cp;
}

// Letters beyond ASCII, judged by blocks: everything from U+00C0 on but the ranges that hold
// punctuation, symbols, spaces, combining marks, private use and the like. Coarse by design: it keeps
// out what would make a name look like another or like text around it, and lets every script's letters in.
bool letterBeyondAscii(uint32_t cp) {
    struct Range {
        uint32_t first, last;
    };
    // Both ends of a range belong to it, and single characters have first equal to last. U+00E9
    // lies in none and counts as a letter; U+20AC falls into 0x2000 to 0x2BFF and does not.
    static constexpr Range NOT_LETTERS[] = {
        {0x0000, 0x00BF}, // ASCII (handled on its own), C1 controls, Latin-1 punctuation and symbols
        {0x00D7, 0x00D7},    {0x00F7, 0x00F7}, // multiplication and division signs
        {0x02B0, 0x036F},                      // modifier letters, combining marks
        {0x0483, 0x0489},    {0x0591, 0x05C7},   {0x0600, 0x061F}, {0x064B, 0x065F}, // marks, Arabic signs
        {0x1AB0, 0x1AFF},    {0x1DC0, 0x1DFF},                                       // combining marks
        {0x2000, 0x2BFF},                      // punctuation, symbols, arrows, mathematics, boxes, shapes
        {0x2E00, 0x2E7F},    {0x3000, 0x303F}, // supplemental and CJK punctuation
        {0xD800, 0xF8FF},                      // surrogates (never well-formed), private use
        {0xFE00, 0xFE6F},                      // variation selectors, presentation forms of punctuation
        {0xFEFF, 0xFEFF},    {0xFF00, 0xFF20},   {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65},
        {0xFFF0, 0xFFFF},    {0x1F000, 0x1FBFF}, // emoji and other pictographs
        {0xE0000, 0x10FFFF},                     // tags, private use
    };
    for (const Range& r : NOT_LETTERS)
        if (cp >= r.first && cp <= r.last) return false;
    return true;
}

} // namespace

// Stricter than validName, which lets spaces and punctuation through: "a b" is a valid name there
// but not here. ASCII other than letters, digits, '_' and '-' fails because letterBeyondAscii
// refuses everything below U+00C0.
bool validPlayerName(std::string_view name) {
    if (name.empty() || name.size() > MAX_NAME_BYTES) return false;
    for (size_t at = 0; at < name.size();) {
        const size_t length = utf8CharLength(name.substr(at));
        if (length == 0) return false;
        const uint32_t cp = codePoint(name.substr(at, length));
        const bool ascii = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
                           cp == '_' || cp == '-';
        if (!ascii && !letterBeyondAscii(cp)) return false;
        at += length;
    }
    return true;
}

namespace {

// The function declared near the top: an unnamed namespace opened again in the same source is the
// same namespace. An empty text passes, so callers that need content test for it themselves.
bool printableText(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const size_t length = utf8CharLength(text.substr(at));
        if (length == 0 || controlCharacter(text.substr(at, length))) return false;
        at += length;
    }
    return true;
}

} // namespace

ChatCode checkChatText(std::string_view text) {
    // Length comes first, so a text that is both too long and badly formed is reported as too
    // long. An empty one is BadText.
    if (text.size() > MAX_CHAT_BYTES) return ChatCode::TooLong;
    if (text.empty() || !printableText(text)) return ChatCode::BadText;
    return ChatCode::None;
}

std::string refusalText(Refusal refusal, utils::Language language) {
    static_assert(size_t(utils::TextId::RefusedTimedOut) - size_t(utils::TextId::RefusedOther) ==
                  MAX_REFUSAL);
    // Text ids are found by counting on from RefusedOther, so the Refused texts must stand in the
    // order of Refusal. The assert above compares the span, not the order; the min keeps an
    // unknown value inside the block.
    const uint8_t at = std::min(uint8_t(refusal), MAX_REFUSAL);
    return std::string(utils::text(language, utils::TextId(size_t(utils::TextId::RefusedOther) + at)));
}

// The limit is in bytes, not characters: 32 bytes hold 32 ASCII letters but just 16 of two bytes
// each.
bool validName(std::string_view name) {
    if (name.empty() || name.size() > MAX_NAME_BYTES) return false;
    for (size_t at = 0; at < name.size();) {
        const size_t length = utf8CharLength(name.substr(at));
        if (length == 0 || controlCharacter(name.substr(at, length))) return false;
        at += length;
    }
    return true;
}

// Makes a valid name out of any bytes by leaving out what validName would refuse. The result can
// be empty, which is not a valid name, so the caller has to provide for that.
std::string cleanName(std::string_view raw) {
    std::string clean;
    for (size_t at = 0; at < raw.size();) {
        const size_t length = utf8CharLength(raw.substr(at));
        if (length == 0) { // a stray byte: skipped
            ++at;
            continue;
        }
        const std::string_view character = raw.substr(at, length);
        at += length;
        if (controlCharacter(character)) continue;
        // Stops at the first character that does not fit and does not look for a shorter one after
        // it: with 31 bytes kept, a character of two bytes ends the name at 31.
        if (clean.size() + length > MAX_NAME_BYTES) break; // whole characters only
        clean += character;
    }
    return clean;
}

} // namespace session
