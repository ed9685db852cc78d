// Message table, encoder and decoder, inbox, authentication and chunk compression.
// Pure functions over the buffers they are given; the inbox and outbox belong to one thread.
#include "session/protocol.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <tuple>

#include <sodium.h>
#include <zlib.h>

#include "core/net/address.h"

namespace session {

namespace {

constexpr size_t HELLO_MIN = ENVELOPE_BYTES + 2 + 1 + 1 + 1 + 2 * AUTH_BYTES;
constexpr size_t WELCOME_MIN = ENVELOPE_BYTES + 1 + 2 + 1 + AUTH_BYTES + SALT_BYTES + 16 + 1;
constexpr size_t CHUNK_DATA_MIN = ENVELOPE_BYTES + 12;
// zlib's bound for the largest chunk: the input plus 0.1 % and a few bytes of framing.
const size_t CHUNK_DATA_MAX = CHUNK_DATA_MIN + compressBound(uLong(CHUNK_WIRE_BYTES));
constexpr size_t CHANGE_BYTES = 15;
constexpr size_t MOB_BYTES = 20;
constexpr size_t PLAYER_POSE_MIN = 8 + 20 + 2; // id, position, yaw, pitch, a name of one byte

const std::vector<MessageSpec> TABLE = {
    {MessageType::Hello, "hello", HELLO_MIN, HELLO_MIN - 1 + MAX_NAME_BYTES},
    {MessageType::Welcome, "welcome", WELCOME_MIN, WELCOME_MIN + MAX_REASON_BYTES},
    {MessageType::Pose, "pose", ENVELOPE_BYTES + 22, ENVELOPE_BYTES + 21 + MAX_NAME_BYTES},
    {MessageType::ChunkRequest, "chunk request", ENVELOPE_BYTES + 1 + 8,
     ENVELOPE_BYTES + 1 + 8 * MAX_CHUNK_REQUESTS},
    {MessageType::ChunkData, "chunk data", CHUNK_DATA_MIN + 1, CHUNK_DATA_MAX},
    {MessageType::BlockEdit, "block edit", ENVELOPE_BYTES + 10 + CHANGE_BYTES,
     ENVELOPE_BYTES + 10 + CHANGE_BYTES* MAX_EDITS},
    {MessageType::MobPoses, "mob poses", ENVELOPE_BYTES + 2, ENVELOPE_BYTES + 2 + MOB_BYTES* MAX_MOBS},
    {MessageType::Goodbye, "goodbye", ENVELOPE_BYTES + 1, ENVELOPE_BYTES + 1},
    {MessageType::Ping, "ping", ENVELOPE_BYTES + 9, ENVELOPE_BYTES + 9},
    {MessageType::PlayerPoses, "player poses", ENVELOPE_BYTES + 1 + PLAYER_POSE_MIN,
     ENVELOPE_BYTES + 1 + (PLAYER_POSE_MIN - 1 + MAX_NAME_BYTES) * MAX_PLAYER_POSES},
};

// Little-endian writer.
class Writer {
  public:
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void i32(int32_t v) { put(uint32_t(v), 4); }
    void f32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put(bits, 4);
    }
    void bytes(const uint8_t* data, size_t n) { out.insert(out.end(), data, data + n); }
    void text(const std::string& s) {
        u8(uint8_t(s.size()));
        bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    std::vector<uint8_t> out;

  private:
    void put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
    }
};

// Little-endian reader that fails (and stays failed) instead of reading past its end.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : p(data), left(size) {}
    bool ok() const { return good; }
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
    std::string text(size_t maxBytes) {
        const size_t n = u8();
        if (n > maxBytes) good = false;
        const uint8_t* at = take(n);
        return at ? std::string(reinterpret_cast<const char*>(at), n) : std::string();
    }
    void fail() { good = false; }

  private:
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
    std::call_once(once, [] {
        if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    });
}

void require(bool condition, const char* what) {
    if (!condition) throw std::invalid_argument(what);
}

void writePackedChunk(Writer& w, int32_t cx, int32_t cz, const std::vector<uint8_t>& packed) {
    require(!packed.empty() && packed.size() <= compressBound(uLong(CHUNK_WIRE_BYTES)),
            "chunk data: compressed cells of a wrong size");
    w.i32(cx);
    w.i32(cz);
    w.u32(uint32_t(packed.size()));
    w.bytes(packed.data(), packed.size());
}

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
    if (!std::isfinite(m.yaw) || std::fabs(m.yaw) > 1e6f || !std::isfinite(m.pitch) ||
        std::fabs(m.pitch) > 90.0f)
        return std::nullopt;
    return m;
}

void writeEnvelope(Writer& w, const Envelope& envelope) {
    w.u64(envelope.sender);
    w.u64(envelope.recipient);
    w.u32(envelope.sequence);
}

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
            } else if constexpr (std::is_same_v<T, Welcome>) {
                require(m.reason.size() <= MAX_REASON_BYTES, "welcome: reason too long");
                w.u8(uint8_t(m.status));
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
            } else if constexpr (std::is_same_v<T, PlayerPoses>) {
                require(!m.players.empty() && m.players.size() <= MAX_PLAYER_POSES,
                        "player poses: 1 to 32 players");
                w.u8(uint8_t(m.players.size()));
                for (const PlayerPose& p : m.players) {
                    require(p.id != EVERYONE, "player poses: an id of nobody");
                    w.u64(p.id);
                    writePose(w, p.pose);
                }
            } else if constexpr (std::is_same_v<T, ChunkRequest>) {
                require(!m.chunks.empty() && m.chunks.size() <= MAX_CHUNK_REQUESTS,
                        "chunk request: 1 to 64 chunks");
                w.u8(uint8_t(m.chunks.size()));
                for (const auto& c : m.chunks) {
                    w.i32(c[0]);
                    w.i32(c[1]);
                }
            } else if constexpr (std::is_same_v<T, ChunkData>) {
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
            } else if constexpr (std::is_same_v<T, MobPoses>) {
                require(m.mobs.size() <= MAX_MOBS, "mob poses: at most 256 mobs");
                w.u16(uint16_t(m.mobs.size()));
                for (const MobPose& mob : m.mobs) {
                    w.u32(mob.id);
                    for (float v : mob.position) w.f32(v);
                    w.f32(mob.yaw);
                }
            } else if constexpr (std::is_same_v<T, Goodbye>) {
                w.u8(uint8_t(m.reason));
            } else if constexpr (std::is_same_v<T, Ping>) {
                w.u64(m.stamp);
                w.u8(m.reply ? 1 : 0);
            }
        },
        payload);
}

std::optional<Payload> decodePayload(MessageType type, Reader& r) {
    switch (type) {
    case MessageType::Hello: {
        Hello m;
        m.version = r.u16();
        m.name = r.text(MAX_NAME_BYTES);
        const uint8_t answered = r.u8();
        const uint8_t* answer = r.take(AUTH_BYTES);
        const uint8_t* nonce = r.take(AUTH_BYTES);
        if (!r.ok() || answered > 1 || !validName(m.name)) return std::nullopt;
        m.answered = answered == 1;
        std::memcpy(m.answer.data(), answer, AUTH_BYTES);
        std::memcpy(m.nonce.data(), nonce, AUTH_BYTES);
        return m;
    }
    case MessageType::Welcome: {
        Welcome m;
        const uint8_t status = r.u8();
        m.hostVersion = r.u16();
        m.reason = r.text(MAX_REASON_BYTES);
        const uint8_t* challenge = r.take(AUTH_BYTES);
        const uint8_t* salt = r.take(SALT_BYTES);
        for (float& v : m.spawn) v = r.f32();
        m.timeOfDay = r.f32();
        m.viewDistance = r.u8();
        if (!r.ok() || status > 2) return std::nullopt;
        if (m.viewDistance < 1 || m.viewDistance > MAX_SERVED_DISTANCE) return std::nullopt;
        for (float v : m.spawn)
            if (!validCoordinate(v)) return std::nullopt;
        if (!std::isfinite(m.timeOfDay) || m.timeOfDay < 0 || m.timeOfDay > 1) return std::nullopt;
        for (char c : m.reason)
            if (uint8_t(c) < 0x20) return std::nullopt;
        m.status = Welcome::Status(status);
        std::memcpy(m.challenge.data(), challenge, AUTH_BYTES);
        std::memcpy(m.salt.data(), salt, SALT_BYTES);
        return m;
    }
    case MessageType::Pose: {
        std::optional<Pose> m = readPose(r);
        if (!m) return std::nullopt;
        return *m;
    }
    case MessageType::PlayerPoses: {
        PlayerPoses m;
        const size_t count = r.u8();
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
        const size_t count = r.u8();
        if (count == 0 || count > MAX_CHUNK_REQUESTS || r.remaining() != count * 8) return std::nullopt;
        for (size_t i = 0; i < count; ++i) {
            const int32_t cx = r.i32();
            const int32_t cz = r.i32();
            if (!validBlockCoordinate(cx) || !validBlockCoordinate(cz)) return std::nullopt;
            m.chunks.push_back({cx, cz});
        }
        return m;
    }
    case MessageType::ChunkData: {
        ChunkData m;
        m.cx = r.i32();
        m.cz = r.i32();
        const uint32_t length = r.u32();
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
        if (!r.ok() || reason > 2) return std::nullopt;
        return Goodbye{Goodbye::Reason(reason)};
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
    return std::nullopt;
}

} // namespace

const std::vector<MessageSpec>& messageTable() {
    return TABLE;
}

const MessageSpec* findMessage(uint32_t type) {
    for (const MessageSpec& spec : TABLE)
        if (uint32_t(spec.type) == type) return &spec;
    return nullptr;
}

MessageType typeOf(const Payload& payload) {
    static constexpr MessageType TYPES[] = {
        MessageType::Hello,     MessageType::Welcome,    MessageType::Pose,     MessageType::ChunkRequest,
        MessageType::ChunkData, MessageType::BlockEdit,  MessageType::MobPoses, MessageType::Goodbye,
        MessageType::Ping,      MessageType::PlayerPoses};
    static_assert(std::size(TYPES) == std::variant_size_v<Payload>);
    return TYPES[payload.index()];
}

EncodedMessage encode(const Message& message) {
    Writer w;
    writeEnvelope(w, message.envelope);
    encodePayload(w, message.payload);
    const MessageType type = typeOf(message.payload);
    const MessageSpec* spec = findMessage(uint32_t(type));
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

std::optional<Message> decode(uint32_t type, const uint8_t* body, size_t size, DropReason* reason) {
    auto drop = [&](DropReason why) {
        if (reason) *reason = why;
        return std::nullopt;
    };
    const MessageSpec* spec = findMessage(type);
    if (!spec) return drop(DropReason::Unknown);
    if (size > spec->maxBytes) return drop(DropReason::Oversized);
    if (size < spec->minBytes) return drop(DropReason::Malformed);
    Reader r(body, size);
    Message message;
    message.envelope.sender = r.u64();
    message.envelope.recipient = r.u64();
    message.envelope.sequence = r.u32();
    if (message.envelope.sender == EVERYONE) return drop(DropReason::Malformed);
    std::optional<Payload> payload = decodePayload(spec->type, r);
    if (!payload || !r.atEnd()) return drop(DropReason::Malformed);
    message.payload = std::move(*payload);
    return message;
}

std::optional<Message> Inbox::accept(uint64_t source, uint32_t type, const uint8_t* body, size_t size,
                                     bool sealed) {
    auto drop = [&](DropReason reason) -> std::optional<Message> {
        ++drops[size_t(reason)];
        return std::nullopt;
    };
    const bool greeting = type == uint32_t(MessageType::Hello) || type == uint32_t(MessageType::Welcome);
    if (sealedOnly && !sealed && !greeting) return drop(DropReason::Unsealed);
    const bool stranger = (source & core::UNADMITTED_PEER_BIT) != 0;
    if (stranger && type != uint32_t(MessageType::Hello)) return drop(DropReason::Stranger);
    if (size >= ENVELOPE_BYTES && findMessage(type)) {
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
    const Envelope& e = message->envelope;
    if (e.sender == self || source == self) return drop(DropReason::Own);
    // A stranger's greeting names the id it asks for; it keeps no state here, so a faked one costs
    // nobody anything.
    if (stranger) {
        ++kept;
        return message;
    }
    if (e.sender != source) return drop(DropReason::Forged);
    auto it = lastSequence.find(e.sender);
    if (it != lastSequence.end()) {
        if (e.sequence <= it->second) return drop(DropReason::OutOfOrder);
        it->second = e.sequence;
    } else {
        if (lastSequence.size() >= MAX_SENDERS) return drop(DropReason::Stranger);
        lastSequence.emplace(e.sender, e.sequence);
    }
    ++kept;
    return message;
}

uint64_t Inbox::faults() const {
    return drops[size_t(DropReason::Unknown)] + drops[size_t(DropReason::Oversized)] +
           drops[size_t(DropReason::Malformed)] + drops[size_t(DropReason::OutOfOrder)] +
           drops[size_t(DropReason::Forged)] + drops[size_t(DropReason::Stranger)] +
           drops[size_t(DropReason::Unsealed)];
}

EncodedMessage Outbox::make(uint64_t recipient, Payload payload) {
    Message message{{self, recipient, next++}, std::move(payload)};
    return encode(message);
}

EncodedMessage Outbox::makeChunk(uint64_t recipient, int32_t cx, int32_t cz,
                                 const std::vector<uint8_t>& packed) {
    Writer w;
    w.out.reserve(CHUNK_DATA_MIN + packed.size());
    writeEnvelope(w, Envelope{self, recipient, next++});
    writePackedChunk(w, cx, cz, packed);
    return {uint32_t(MessageType::ChunkData), std::move(w.out)};
}

std::array<uint8_t, AUTH_BYTES> makeChallenge() {
    ensureSodium();
    std::array<uint8_t, AUTH_BYTES> challenge{};
    randombytes_buf(challenge.data(), challenge.size());
    return challenge;
}

uint64_t makePeerId() {
    ensureSodium();
    uint64_t id = 0;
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

SessionSecrets sessionSecrets(const PassKey& passphraseKey, const std::array<uint8_t, AUTH_BYTES>& challenge,
                              const std::array<uint8_t, AUTH_BYTES>& joinerNonce, uint64_t hostId,
                              uint64_t joinerId) {
    ensureSodium();
    // Everything both ends agreed on, so a key belongs to exactly one admission of one joiner by one host.
    std::array<uint8_t, 2 * AUTH_BYTES + 16> transcript{};
    std::memcpy(transcript.data(), challenge.data(), AUTH_BYTES);
    std::memcpy(transcript.data() + AUTH_BYTES, joinerNonce.data(), AUTH_BYTES);
    for (size_t i = 0; i < 8; ++i) {
        transcript[2 * AUTH_BYTES + i] = uint8_t(hostId >> (8 * i));
        transcript[2 * AUTH_BYTES + 8 + i] = uint8_t(joinerId >> (8 * i));
    }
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
    sodium_memzero(proofKey.data(), proofKey.size());
    derive("quaderra joiner to relay v3", s.keys.fromPeer.data(), s.keys.fromPeer.size());
    derive("quaderra relay to joiner v3", s.keys.toPeer.data(), s.keys.toPeer.size());
    return s;
}

bool sameAnswer(const std::array<uint8_t, AUTH_BYTES>& expected,
                const std::array<uint8_t, AUTH_BYTES>& given) {
    return sodium_memcmp(expected.data(), given.data(), AUTH_BYTES) == 0;
}

std::vector<uint8_t> compressCells(const std::vector<uint8_t>& cells) {
    require(cells.size() == CHUNK_WIRE_BYTES, "chunk data: cells of the wrong size");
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
    std::vector<uint8_t> cells(CHUNK_WIRE_BYTES);
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(size);
    stream.next_out = cells.data();
    stream.avail_out = uInt(cells.size());
    const int status = inflate(&stream, Z_FINISH);
    // Exactly one complete stream that fills the cells, with no bytes left over on either side.
    const bool whole = status == Z_STREAM_END && stream.avail_out == 0 && stream.avail_in == 0;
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
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

bool controlCharacter(std::string_view character) {
    const uint8_t lead = uint8_t(character[0]);
    if (lead < 0x20 || lead == 0x7F) return true;
    // U+0080..U+009F, the C1 controls.
    return character.size() == 2 && lead == 0xC2 && uint8_t(character[1]) < 0xA0;
}

} // namespace

bool validName(std::string_view name) {
    if (name.empty() || name.size() > MAX_NAME_BYTES) return false;
    for (size_t at = 0; at < name.size();) {
        const size_t length = utf8CharLength(name.substr(at));
        if (length == 0 || controlCharacter(name.substr(at, length))) return false;
        at += length;
    }
    return true;
}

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
        if (clean.size() + length > MAX_NAME_BYTES) break; // whole characters only
        clean += character;
    }
    return clean;
}

} // namespace session
