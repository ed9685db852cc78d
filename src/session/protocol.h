// The games' message protocol inside relay frames: every message is one frame whose header `type` names
// the message and whose body starts with an envelope (sender id, recipient id, sequence number), then the
// message's own fields, all little-endian. The relay forwards these frames like any other and never looks
// inside. Decoding checks every field against the message table's bounds, so nothing a peer sends can make
// a game allocate without bound or trust a malformed value.
// Pure functions and small value types, no sockets and no window; usable on any thread. The inbox keeps
// per-sender state and belongs to the thread that decodes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace session {

/// Raised whenever a message layout or its meaning changes; peers of another version refuse each other.
inline constexpr uint16_t PROTOCOL_VERSION = 2;
/// Recipient id of a message meant for every peer.
inline constexpr uint64_t EVERYONE = 0;

inline constexpr size_t MAX_NAME_BYTES = 32;
inline constexpr size_t MAX_REASON_BYTES = 200;
inline constexpr size_t MAX_CHUNK_REQUESTS = 64;   // chunk positions in one request
inline constexpr size_t MAX_EDITS = 1024;          // edits in one block edit message
inline constexpr size_t MAX_MOBS = 256;            // mob poses in one message
inline constexpr uint8_t MAX_SERVED_DISTANCE = 64; // chunks around a player the host may serve
inline constexpr size_t AUTH_BYTES = 32;           // challenge and answer length (crypto_auth)
inline constexpr size_t TAG_BYTES = 32;            // message tag length (crypto_auth) behind a keyed body
inline constexpr size_t CHUNK_CELL_WIRE_BYTES = 3; // id (2 bytes) and state (1 byte); light is recomputed
inline constexpr int CHUNK_CELLS = 16 * 384 * 16;
inline constexpr size_t CHUNK_WIRE_BYTES = size_t(CHUNK_CELLS) * CHUNK_CELL_WIRE_BYTES;
/// World coordinates a pose or edit may name; anything beyond is malformed.
inline constexpr float MAX_COORDINATE = 3.0e7f;
inline constexpr int32_t MAX_BLOCK_COORDINATE = 30'000'000;

enum class MessageType : uint32_t {
    Hello = 0x51440001,
    Welcome = 0x51440002,
    Pose = 0x51440003,
    ChunkRequest = 0x51440004,
    ChunkData = 0x51440005,
    BlockEdit = 0x51440006,
    MobPoses = 0x51440007,
    Goodbye = 0x51440008,
    Ping = 0x51440009,
};

/// One row of the message table: the frame `type`, a name for logs, and the bounds of the body
/// (envelope included) that the decoder checks before it reads a field.
struct MessageSpec {
    MessageType type;
    const char* name;
    size_t minBytes;
    size_t maxBytes;
};

/// Bytes of the envelope at the start of every body: sender (u64), recipient (u64), sequence (u32).
inline constexpr size_t ENVELOPE_BYTES = 20;

/// Every message the games exchange, with its layout after the envelope:
///   Hello        version u16, name (u8 length + bytes), answered u8, answer [32]
///   Welcome      status u8, host version u16, reason (u8 length + bytes), challenge [32],
///                spawn x y z f32, time of day f32, view distance u8 (1..64: the chunks around a player
///                the host serves)
///   Pose         x y z f32, yaw f32, pitch f32, name (u8 length + bytes): a late joiner learns every
///                name from the next pose
///   ChunkRequest count u8 (1..64), count × (cx i32, cz i32)
///   ChunkData    cx i32, cz i32, zlib length u32, zlib bytes (inflating to 98,304 × (id u16, state u8))
///   BlockEdit    step u64, count u16 (1..1024), count × (x y z i32, id u16, state u8)
///   MobPoses     count u16 (0..256), count × (id u32, x y z f32, yaw f32)
///   Goodbye      reason u8
///   Ping         stamp u64, reply u8
const std::vector<MessageSpec>& messageTable();
/// The table row of `type`, or null for a type the protocol does not know.
const MessageSpec* findMessage(uint32_t type);

struct Hello {
    uint16_t version = PROTOCOL_VERSION;
    std::string name;
    bool answered = false;
    std::array<uint8_t, AUTH_BYTES> answer{};
};

struct Welcome {
    enum class Status : uint8_t { Accepted = 0, Refused = 1, Challenge = 2 };
    Status status = Status::Accepted;
    uint16_t hostVersion = PROTOCOL_VERSION;
    std::string reason;
    std::array<uint8_t, AUTH_BYTES> challenge{};
    float spawn[3] = {0, 0, 0};
    float timeOfDay = 0;
    uint8_t viewDistance = 8;
};

struct Pose {
    float position[3] = {0, 0, 0};
    float yaw = 0;
    float pitch = 0;
    std::string name;
};

struct ChunkRequest {
    std::vector<std::array<int32_t, 2>> chunks; // (cx, cz)
};

struct ChunkData {
    int32_t cx = 0;
    int32_t cz = 0;
    std::vector<uint8_t> cells; // CHUNK_WIRE_BYTES once decoded; compressed only on the wire
};

struct BlockChange {
    int32_t x = 0, y = 0, z = 0;
    uint16_t id = 0;
    uint8_t state = 0;
    friend bool operator==(const BlockChange&, const BlockChange&) = default;
};

/// From a joiner: the edits it asks the host for (step unused, 0). From the host: the changes it applied
/// in fixed step `step`, in the order it applied them.
struct BlockEdit {
    uint64_t step = 0;
    std::vector<BlockChange> changes;
};

struct MobPose {
    uint32_t id = 0;
    float position[3] = {0, 0, 0};
    float yaw = 0;
};

struct MobPoses {
    std::vector<MobPose> mobs;
};

struct Goodbye {
    enum class Reason : uint8_t { Quit = 0, Refused = 1, Kicked = 2 };
    Reason reason = Reason::Quit;
};

/// A round-trip probe: the receiver of a ping (reply false) sends the same stamp back with reply true.
struct Ping {
    uint64_t stamp = 0;
    bool reply = false;
};

using Payload =
    std::variant<Hello, Welcome, Pose, ChunkRequest, ChunkData, BlockEdit, MobPoses, Goodbye, Ping>;

struct Envelope {
    uint64_t sender = 0;
    uint64_t recipient = EVERYONE;
    uint32_t sequence = 0;
};

struct Message {
    Envelope envelope;
    Payload payload;
};

MessageType typeOf(const Payload& payload);

/// A frame ready for the relay: its header `type` and its body.
struct EncodedMessage {
    uint32_t type = 0;
    std::vector<uint8_t> body;
};

/// Encodes a message; chunk cells are compressed here. Throws std::invalid_argument for a message that
/// breaks its own bounds (a name too long, too many edits, cells of the wrong size).
EncodedMessage encode(const Message& message);

/// Why a frame was not turned into a message.
enum class DropReason : uint8_t {
    Unknown,    // a `type` the protocol does not know
    Oversized,  // the body is longer than the table allows
    Malformed,  // too short, a field out of its bounds, trailing bytes, bad compressed data
    OutOfOrder, // a sequence number not above the last one from that sender
    NotForUs,   // addressed to another peer (not counted as a fault)
    Own,        // carries our own id as sender
    Untagged,   // a keyed inbox: the tag is missing or does not prove the passphrase
};
inline constexpr size_t DROP_REASONS = 7;
const char* dropReasonName(DropReason reason);

/// Decodes one frame body of `type`; `reason` says why when it returns nothing. Checks only the message
/// itself: the inbox adds the checks that need state.
std::optional<Message> decode(uint32_t type, const uint8_t* body, size_t size, DropReason* reason = nullptr);

/// The key of message tags, derived from the shared passphrase (never the passphrase itself). Games that
/// share a passphrase tag every message but the greeting (hello and welcome, which carry the challenge
/// and its answer): the relay hands every frame to every client, and without tags any of them could
/// read the sender ids and send under another player's id.
using MessageKey = std::array<uint8_t, 32>;
MessageKey messageKey(std::string_view secret);
/// Whether messages of `type` carry a tag between keyed games.
bool taggedType(uint32_t type);

/// One game's receiving end: decodes, keeps what is for it (addressed to it or to everyone) and in order
/// per sender, and counts the rest by reason. With a key it first checks and strips every tag. A frame
/// addressed to another peer is then dropped from its envelope, unread (the relay hands every game every
/// frame; inflating the others' chunks is waste).
class Inbox {
  public:
    /// Senders followed at once; sequence state of further senders is dropped oldest-first.
    static constexpr size_t MAX_SENDERS = 256;

    explicit Inbox(uint64_t ownId) : self(ownId) {}
    /// From now on, messages other than the greeting must carry a tag under `key` (none: no tags).
    void requireTags(std::optional<MessageKey> key) { tagKey = key; }
    bool keyed() const { return tagKey.has_value(); }
    std::optional<Message> accept(uint32_t type, const uint8_t* body, size_t size);
    /// Forgets a sender's sequence state (it left or was refused), so it may start again from 0.
    void forget(uint64_t sender) { lastSequence.erase(sender); }

    uint64_t dropped(DropReason reason) const { return drops[size_t(reason)]; }
    /// Dropped messages that count as faults: everything but those addressed to another peer or echoed.
    uint64_t faults() const;
    uint64_t accepted() const { return kept; }

  private:
    uint64_t self;
    std::optional<MessageKey> tagKey;
    std::unordered_map<uint64_t, uint32_t> lastSequence;
    std::array<uint64_t, DROP_REASONS> drops{};
    uint64_t kept = 0;
};

/// Sequence numbers for the messages one game sends, starting at 1.
class Outbox {
  public:
    explicit Outbox(uint64_t ownId) : self(ownId) {}
    /// From now on, every message but the greeting gets a tag under `key` (none: no tags).
    void tagWith(std::optional<MessageKey> key) { tagKey = key; }
    EncodedMessage make(uint64_t recipient, Payload payload);
    /// A chunk data message from cells compressed beforehand (compressCells, on any thread).
    EncodedMessage makeChunk(uint64_t recipient, int32_t cx, int32_t cz, const std::vector<uint8_t>& packed);
    uint64_t id() const { return self; }

  private:
    void tag(EncodedMessage& m) const;
    uint64_t self;
    std::optional<MessageKey> tagKey;
    uint32_t next = 1;
};

// --- Authentication ---

/// A fresh random challenge (libsodium's generator).
std::array<uint8_t, AUTH_BYTES> makeChallenge();
/// A random, non-zero peer id.
uint64_t makePeerId();
/// The answer to `challenge` for `peerId`: a keyed hash (crypto_auth) of the challenge and the id under a key
/// derived from the shared passphrase. The passphrase itself never leaves the game.
std::array<uint8_t, AUTH_BYTES>
answerChallenge(std::string_view secret, const std::array<uint8_t, AUTH_BYTES>& challenge, uint64_t peerId);
/// Constant-time check of an answer.
bool verifyAnswer(std::string_view secret, const std::array<uint8_t, AUTH_BYTES>& challenge, uint64_t peerId,
                  const std::array<uint8_t, AUTH_BYTES>& answer);

// --- Chunk cells ---

/// Compresses CHUNK_WIRE_BYTES of cells with zlib.
std::vector<uint8_t> compressCells(const std::vector<uint8_t>& cells);
/// Inflates exactly CHUNK_WIRE_BYTES; nothing for data that is corrupt or inflates to another size.
std::optional<std::vector<uint8_t>> inflateCells(const uint8_t* data, size_t size);

/// Whether a name may be shown to other players: 1..32 bytes of well-formed UTF-8, no control characters.
bool validName(std::string_view name);
/// What of `raw` may be a name: its well-formed, printable characters, as many whole ones as fit in
/// MAX_NAME_BYTES (empty when none is left).
std::string cleanName(std::string_view raw);

} // namespace session
