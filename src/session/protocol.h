// The games' message protocol inside the relay's addressed frames: every message has a type and a body
// that starts with an envelope (sender id, recipient id, sequence number), then the message's own fields,
// all little-endian. The relay routes by the frame's address, stamps the source connection's id on it and
// never looks inside the message. Decoding checks every field against the message table's bounds, so nothing
// a peer sends can make a game allocate without bound or trust a malformed value. Pure functions and small
// value types, no sockets and no window; usable on any thread. The inbox keeps per-sender state and belongs
// to the thread that decodes.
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

#include "core/net/seal.h"
#include "utils/texts.h"
#include "world/world_limits.h"

namespace session {

/// Raised whenever a message layout or its meaning changes; peers of another version refuse each other.
inline constexpr uint16_t PROTOCOL_VERSION = 5;
/// Recipient id of a message meant for every peer.
inline constexpr uint64_t EVERYONE = 0;

inline constexpr size_t MAX_NAME_BYTES = 32;
inline constexpr size_t MAX_REASON_BYTES = 200;
inline constexpr size_t MAX_CHUNK_REQUESTS = 64;   // chunk positions in one request
inline constexpr size_t MAX_EDITS = 1024;          // edits in one block edit or cell changes message
inline constexpr size_t MAX_RUN = 255;             // changes of one chunk in one run of cell changes
inline constexpr size_t MAX_MOBS = 256;            // mob poses in one message
inline constexpr size_t MAX_PLAYER_POSES = 32;     // other players' poses in one message
inline constexpr uint8_t MAX_SERVED_DISTANCE = 64; // chunks around a player the host may serve
inline constexpr size_t AUTH_BYTES = 32;           // challenge, nonce and answer length (crypto_auth)
inline constexpr size_t SALT_BYTES = 16;           // the passphrase key's salt (crypto_pwhash)
inline constexpr size_t CHUNK_CELL_WIRE_BYTES = 3; // id (2 bytes) and state (1 byte); light is recomputed
inline constexpr int CHUNK_CELLS = world::CHUNK_VOLUME;
inline constexpr size_t CHUNK_WIRE_BYTES = size_t(CHUNK_CELLS) * CHUNK_CELL_WIRE_BYTES;
/// World coordinates a pose may name: the world's limits with room for a box beyond the border
/// (world_limits.h); anything beyond is malformed.
inline constexpr float MAX_COORDINATE = float(world::WORLD_BORDER_BLOCKS) + 1024.0f;
inline constexpr int32_t MAX_BLOCK_COORDINATE = 30'000'000;
inline constexpr size_t MAX_CHAT_BYTES = 256;       // a line a player sends (UTF-8, no control characters)
inline constexpr size_t MAX_CHAT_LINE_BYTES = 1024; // a line the host sends (its answers may list players)
inline constexpr size_t MAX_RECORD_SLOTS = 64;      // inventory slots in a player record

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
    PlayerPoses = 0x5144000A,
    Chat = 0x5144000B,
    ChatLine = 0x5144000C,
    Presence = 0x5144000D,
    Correction = 0x5144000E,
    PlayerRecord = 0x5144000F,
    CellChanges = 0x51440010,
};

/// One row of the message table: the frame `type`, a name for logs, the bounds of the body (envelope
/// included) that the decoder checks before it reads a field, and whether its envelope is the short one.
struct MessageSpec {
    MessageType type;
    const char* name;
    size_t minBytes;
    size_t maxBytes;
    bool shortEnvelope = false;
};

/// Bytes of the envelope at the start of every body: sender (u64), recipient (u64), sequence (u32).
inline constexpr size_t ENVELOPE_BYTES = 20;
/// The short envelope of the host's frequent messages to one player: the sequence (u32) alone. Sender and
/// recipient are what the relay stamped and routed (the source connection's id, the connection it was
/// delivered to), which the full envelope only repeats.
inline constexpr size_t SHORT_ENVELOPE_BYTES = 4;

/// Every message the games exchange, with its layout after the envelope:
///   Hello        version u16, name (u8 length + bytes), answered u8, answer [32], nonce [32], view
///                distance u8 (0: no wish; 1..64: the chunks around it the joiner would like served)
///   Welcome      status u8, refusal u8, host version u16, reason (u8 length + bytes), challenge [32],
///                salt [16], spawn x y z f32, time of day f32, view distance u8 (1..64: the chunks around
///                the player the host serves, the joiner's wish cut to the host's)
///   Pose         x y z f32, yaw f32, pitch f32, name (u8 length + bytes), correction u32 (the number of
///                the last correction the joiner applied): a late joiner learns every name from the
///                next pose
///   ChunkRequest count u8 (0..64), count × (cx i32, cz i32), released u8 (0..64), released × (cx i32,
///                cz i32): chunks asked for, and chunks given back (dropped, or no longer awaited), the
///                given back ones first; at least one of either
///   ChunkData    cx i32, cz i32, zlib length u32, zlib bytes (inflating to 98,304 × (id u16, state u8))
///   BlockEdit    step u64, count u16 (1..1024), count × (x y z i32, id u16, state u8): a joiner's
///                edits, and the host's answer to those it turned down
///   CellChanges  (short envelope) step u64, then runs to the end of the body, each cx i32, cz i32,
///                count u8 (1..255), count × (local x | local z << 4 u8, y u16 (0..383), id u16, state u8),
///                1..1024 changes in all; a run follows one of another chunk or a full one: from the
///                host to one player, the changes applied in the chunks it holds or asked for
///   MobPoses     count u16 (0..256), count × (id u32, x y z f32, yaw f32)
///   Goodbye      reason u8, text (u8 length + bytes, 0..200: a kick's reason)
///   Ping         stamp u64, reply u8
///   PlayerPoses  count u8 (1..32), count × (id u64, x y z f32, yaw f32, pitch f32, name (u8 length +
///                bytes)): from the host, the other players as they last told it, a few per step
///   Chat         text (u16 length + bytes, 1..256): a joiner's line or command for the host
///   ChatLine     kind u8, code u8, name (u8 length + bytes, 0..32), text (u16 length + bytes, 0..1024):
///                from the host, a line to show
///   Presence     event u8, reason u8, id u64, name (u8 length + bytes): from the host, who joined, who
///                left (and why) and, to a newcomer, who is here already
///   Correction   number u32, x y z f32: from the host, where the joiner really is (its eye); numbered
///                so the host can tell the poses sent before the joiner applied it
///   PlayerRecord x y z f32, yaw f32, pitch f32, flying u8, count u8 (0..64), count × (id u16, count u8):
///                from the host, the record it keeps for the joiner's name (sent after the welcome);
///                from a joiner, its inventory and flight as they are now (the position is the host's)
const std::vector<MessageSpec>& messageTable();
/// The table row of `type`, or null for a type the protocol does not know.
const MessageSpec* findMessage(uint32_t type);

/// A joiner's greeting. Unanswered it asks to join; answered it carries the proof of the passphrase for the
/// host's challenge (sessionSecrets) and the joiner's own random nonce that went into it.
struct Hello {
    uint16_t version = PROTOCOL_VERSION;
    std::string name;
    bool answered = false;
    std::array<uint8_t, AUTH_BYTES> answer{};
    std::array<uint8_t, AUTH_BYTES> nonce{};
    uint8_t viewDistance = 0; // wished for; 0: whatever the host serves
};

/// Why a host turned a joiner away (Welcome::refusal), for the joiner to show in its own words.
enum class Refusal : uint8_t {
    None = 0,
    Version = 1,     // another protocol version
    Passphrase = 2,  // the answer did not prove net.secret
    NameTaken = 3,   // somebody of that name plays already (or it is the host's own)
    NameInvalid = 4, // not 1..32 bytes of letters, digits, '_' and '-'
    Banned = 5,      // the name is in banned.txt
    NotAllowed = 6,  // allow.txt exists and does not name it
    Full = 7,        // the world holds as many players as it takes
    IdTaken = 8,     // the player id is in use (a fault of the joining game)
    Busy = 9,        // too many players are joining at once
    TimedOut = 10,   // the greeting did not end in time
};
inline constexpr uint8_t MAX_REFUSAL = 10;

struct Welcome {
    /// Proven: the passphrase is proven and the link sealed; the joiner now names itself in a sealed hello
    /// (its name never crosses the wire in the clear), and the host answers Accepted or Refused.
    enum class Status : uint8_t { Accepted = 0, Refused = 1, Challenge = 2, Proven = 3 };
    Status status = Status::Accepted;
    Refusal refusal = Refusal::None; // with Refused
    uint16_t hostVersion = PROTOCOL_VERSION;
    std::string reason;
    std::array<uint8_t, AUTH_BYTES> challenge{};
    std::array<uint8_t, SALT_BYTES> salt{}; // of the passphrase key (a challenge's)
    float spawn[3] = {0, 0, 0};
    float timeOfDay = 0;
    uint8_t viewDistance = 8;
};

struct Pose {
    float position[3] = {0, 0, 0};
    float yaw = 0;
    float pitch = 0;
    std::string name;
    uint32_t correction = 0; // a joiner's own pose only: the last correction it applied
};

struct ChunkRequest {
    std::vector<std::array<int32_t, 2>> chunks;   // (cx, cz) asked for
    std::vector<std::array<int32_t, 2>> released; // (cx, cz) given back: the host announces nothing of them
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

/// From the host to one player: the changes it applied in fixed step `step`, in the order it applied
/// them, of the chunks that player holds or asked for (a player hears nothing of the others).
struct CellChanges {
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
    /// Why a player leaves: its own wish, or the host's doing (refused, kicked, banned, the host stops,
    /// it went silent).
    enum class Reason : uint8_t { Quit = 0, Refused = 1, Kicked = 2, Banned = 3, Stopping = 4, TimedOut = 5 };
    Reason reason = Reason::Quit;
    std::string text; // a kick's or ban's reason, as the operator gave it
};
inline constexpr uint8_t MAX_GOODBYE_REASON = 5;

/// A round-trip probe: the receiver of a ping (reply false) sends the same stamp back with reply true.
struct Ping {
    uint64_t stamp = 0;
    bool reply = false;
};

/// Other players' poses as the host relays them: each entry speaks for the player whose connection sent
/// it (the host took it from that connection only).
struct PlayerPose {
    uint64_t id = 0;
    Pose pose;
};
struct PlayerPoses {
    std::vector<PlayerPose> players;
};

/// A joiner's line for the host: chat, or a command when it starts with '/'.
struct Chat {
    std::string text;
};

/// Why the host dropped a line or turned a command down (ChatLine::code of a Refused line).
enum class ChatCode : uint8_t {
    None = 0,
    RateLimited = 1,    // sent faster than the host takes lines; this one and the next are dropped
    TooLong = 2,        // more than 256 bytes
    BadText = 3,        // empty, broken UTF-8 or control characters
    NotOperator = 4,    // the command needs operator rights
    UnknownCommand = 5, // no such command
    Usage = 6,          // the command's arguments are wrong (the text shows its form)
    NoSuchPlayer = 7,   // nobody of that name plays (or is listed)
};
inline constexpr uint8_t MAX_CHAT_CODE = 7;

/// A line from the host, to show in the chat.
struct ChatLine {
    enum class Kind : uint8_t {
        Chat = 0,        // `name` says `text`
        Emote = 1,       // /me: `name` does `text`
        Whisper = 2,     // /msg from `name` to this player
        WhisperSent = 3, // /msg from this player to `name`, as the host delivered it
        Notice = 4,      // the host's own words: a command's answer, a broadcast of an operator
        Refused = 5,     // this player's line was dropped or its command turned down: `code` says why
    };
    Kind kind = Kind::Chat;
    ChatCode code = ChatCode::None;
    std::string name;
    std::string text;
};
inline constexpr uint8_t MAX_CHAT_KIND = 5;

/// Who is in the game: sent by the host to every player when somebody joins or leaves, and to a
/// newcomer once for each player already there (Here), so its player list is whole at once.
struct Presence {
    enum class Event : uint8_t { Joined = 0, Left = 1, Here = 2 };
    Event event = Event::Joined;
    Goodbye::Reason reason = Goodbye::Reason::Quit; // with Left
    uint64_t id = 0;
    std::string name;
};

/// The host refused a move: the joiner is put back at `position` (its eye) and stops there.
struct Correction {
    uint32_t number = 0;
    float position[3] = {0, 0, 0};
};

/// A player's record as the host keeps it under its name: the position and view it left with, its
/// inventory and whether it flew.
struct PlayerRecord {
    float position[3] = {0, 0, 0};
    float yaw = 0;
    float pitch = 0;
    bool flying = false;
    std::vector<std::pair<uint16_t, uint8_t>> slots; // (block id, count)
    friend bool operator==(const PlayerRecord&, const PlayerRecord&) = default;
};

using Payload =
    std::variant<Hello, Welcome, Pose, ChunkRequest, ChunkData, BlockEdit, MobPoses, Goodbye, Ping,
                 PlayerPoses, Chat, ChatLine, Presence, Correction, PlayerRecord, CellChanges>;

struct Envelope {
    uint64_t sender = 0;
    uint64_t recipient = EVERYONE;
    uint32_t sequence = 0;
};

struct Message {
    Envelope envelope;
    Payload payload;
    uint64_t source = 0; // the connection's id as the relay stamped it (the inbox fills it in)
    bool sealed = false; // it arrived encrypted and authenticated on its connection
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
    Forged,     // the sender id is not the one the relay stamped for its connection
    Stranger,   // from a connection not admitted yet, and not a greeting
    Unsealed,   // an inbox that requires sealed messages got one in the clear
};
inline constexpr size_t DROP_REASONS = 9;
const char* dropReasonName(DropReason reason);

/// Decodes one frame body of `type`; `reason` says why when it returns nothing. Checks only the message
/// itself: the inbox adds the checks that need state. A short envelope decodes with sender 0 and
/// recipient EVERYONE: the inbox puts in the relay's source and this game's id.
std::optional<Message> decode(uint32_t type, const uint8_t* body, size_t size, DropReason* reason = nullptr);

/// One game's receiving end: decodes, keeps what is for it (addressed to it or to everyone) and in order
/// per sender, and counts the rest by reason. The sender id must be the one the relay stamped for the
/// message's connection; a connection that is not admitted yet may only greet, and never touches the
/// sequence state, so nobody but an admitted peer can make another peer's messages look out of order.
class Inbox {
  public:
    /// Senders followed at once (admitted peers and the host; far more than a world holds). A sender
    /// beyond them is dropped, never one that is followed already.
    static constexpr size_t MAX_SENDERS = 256;

    explicit Inbox(uint64_t ownId) : self(ownId) {}
    /// From now on, only sealed messages are kept, greetings aside.
    void requireSealed(bool on) { sealedOnly = on; }
    /// A message from `source` (stamped by the relay) that arrived `sealed` or not.
    std::optional<Message> accept(uint64_t source, uint32_t type, const uint8_t* body, size_t size,
                                  bool sealed = false);
    /// Forgets a sender's sequence state (it left or was refused), so it may start again from 0.
    void forget(uint64_t sender) { lastSequence.erase(sender); }

    uint64_t dropped(DropReason reason) const { return drops[size_t(reason)]; }
    /// Dropped messages that count as faults: everything but those addressed to another peer or echoed.
    uint64_t faults() const;
    uint64_t accepted() const { return kept; }

  private:
    uint64_t self;
    bool sealedOnly = false;
    std::unordered_map<uint64_t, uint32_t> lastSequence;
    std::array<uint64_t, DROP_REASONS> drops{};
    uint64_t kept = 0;
};

/// Sequence numbers for the messages one game sends, starting at 1.
class Outbox {
  public:
    explicit Outbox(uint64_t ownId) : self(ownId) {}
    EncodedMessage make(uint64_t recipient, Payload payload);
    /// A chunk data message from cells compressed beforehand (compressCells, on any thread).
    EncodedMessage makeChunk(uint64_t recipient, int32_t cx, int32_t cz, const std::vector<uint8_t>& packed);
    uint64_t id() const { return self; }

  private:
    uint64_t self;
    uint32_t next = 1;
};

// --- Authentication ---

/// Cost of one derivation of the passphrase key (Argon2id): every guess of the passphrase costs as much
/// (about 70 ms of one core and 64 MiB here).
inline constexpr unsigned long long PASS_KEY_OPS = 2;
inline constexpr size_t PASS_KEY_MEMORY = size_t(64) << 20;
using PassKey = std::array<uint8_t, 32>;
using Salt = std::array<uint8_t, SALT_BYTES>;

/// The key the passphrase gives under `salt` (crypto_pwhash, Argon2id). The passphrase itself never
/// leaves the game. Throws std::runtime_error when the memory cannot be had.
PassKey passKey(std::string_view secret, const Salt& salt);
/// A fresh random salt (the host draws one per session and sends it in every challenge).
Salt makeSalt();

/// What one admission yields on both ends: the joiner's answer and the keys of its connection.
struct SessionSecrets {
    std::array<uint8_t, AUTH_BYTES> answer{};
    core::SealKeys keys; // as the relay holds them: `fromPeer` opens what the joiner sends
};
/// Derived from the passphrase key, the host's challenge, the joiner's nonce and both ids, so an answer
/// or a key belongs to one admission of one joiner by one host and to nothing else.
SessionSecrets sessionSecrets(const PassKey& passphraseKey, const std::array<uint8_t, AUTH_BYTES>& challenge,
                              const std::array<uint8_t, AUTH_BYTES>& joinerNonce, uint64_t hostId,
                              uint64_t joinerId);
/// Constant-time comparison of two answers.
bool sameAnswer(const std::array<uint8_t, AUTH_BYTES>& expected,
                const std::array<uint8_t, AUTH_BYTES>& given);

/// A fresh random challenge or nonce (libsodium's generator).
std::array<uint8_t, AUTH_BYTES> makeChallenge();
/// A random peer id a connection may be bound to (core::bindablePeer).
uint64_t makePeerId();

// --- Chunk cells ---

/// Compresses CHUNK_WIRE_BYTES of cells with zlib.
std::vector<uint8_t> compressCells(const std::vector<uint8_t>& cells);
/// Inflates exactly CHUNK_WIRE_BYTES; nothing for data that is corrupt or inflates to another size.
std::optional<std::vector<uint8_t>> inflateCells(const uint8_t* data, size_t size);

/// Whether a name may be shown to other players: 1..32 bytes of well-formed UTF-8, no control characters.
bool validName(std::string_view name);
/// Whether a name may be a player's: 1..32 bytes of UTF-8 letters, digits, '_' and '-' (letters: ASCII
/// ones and every character beyond U+00BF that is not punctuation, a symbol, a space, a mark or private).
bool validPlayerName(std::string_view name);
/// Whether a chat line may be sent: 1..256 bytes of well-formed UTF-8 without control characters;
/// ChatCode::None when it may, else why not.
ChatCode checkChatText(std::string_view text);
/// The words a joiner shows for a refusal, from the game's text tables.
std::string refusalText(Refusal refusal, utils::Language language = utils::Language::German);
/// What of `raw` may be a name: its well-formed, printable characters, as many whole ones as fit in
/// MAX_NAME_BYTES (empty when none is left).
std::string cleanName(std::string_view raw);

} // namespace session
