// Host and join sessions over the relay.
// Main thread only: called between fixed steps; reads and writes the given World and sends through the
// given link.
#include "session/session.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <sodium.h>
#include <spdlog/spdlog.h>

#include "core/game/player.h"
#include "core/stream/chunk_streamer.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"
#include "world/world_limits.h"

namespace session {

namespace {

constexpr auto PING_INTERVAL = std::chrono::seconds(1);
constexpr auto PLAYER_SILENCE = std::chrono::seconds(10);
constexpr auto GREETING_TIMEOUT = std::chrono::seconds(15);
constexpr int STEPS_PER_SECOND = 20;
// Connections challenged and not answered yet (the relay lets far fewer wait for admission at once).
constexpr size_t MAX_CHALLENGES = 64;
// What a chunk answer is guessed to cost before it is compressed; the real size is charged once known.
constexpr double GUESSED_CHUNK_BYTES = 4096;
// What goes to a connection before it is closed (a refusal, a kick) has this long to go out.
constexpr auto EXPEL_DELAY = std::chrono::milliseconds(1500);
// The player's body and movement, as the game's controller has them.
constexpr float EYE_HEIGHT = game::EYE_HEIGHT_BLOCKS;
constexpr float PLAYER_WIDTH = 0.6f;
constexpr float WALK_SPEED = game::WALK_SPEED_BLOCKS_PER_SECOND;
constexpr float FLY_SPEED = game::FLY_SPEED_BLOCKS_PER_SECOND;
constexpr float FLY_UP_SPEED = game::FLY_VERTICAL_SPEED_BLOCKS_PER_SECOND;
constexpr float JUMP_SPEED = game::JUMP_SPEED_BLOCKS_PER_SECOND;
constexpr float JUMP_HEIGHT = game::JUMP_HEIGHT_BLOCKS;
constexpr float FALL_SPEED = game::TERMINAL_FALL_SPEED_BLOCKS_PER_SECOND;
constexpr float SPEED_SLACK = 1.25f; // beyond the fastest movement, for clocks and frames that differ

uint64_t stampNow(SessionClock::time_point now) {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
}

} // namespace

void tickRecording(world::World& world, std::vector<world::CellWrite>& writes) {
    // A busy step's capacity is kept for the next, an outlier's not.
    if (writes.capacity() > 65536) writes = {};
    writes.clear();
    world.recordWrites(&writes);
    try {
        world.tick();
    } catch (...) {
        world.recordWrites(nullptr);
        throw;
    }
    world.recordWrites(nullptr);
}

std::vector<uint8_t> chunkCells(const world::Chunk& chunk) {
    std::vector<uint8_t> cells(CHUNK_WIRE_BYTES);
    for (size_t i = 0; i < size_t(world::CHUNK_VOLUME); ++i) {
        const world::Block b = chunk.blocks[i];
        cells[i * 3] = uint8_t(b.id);
        cells[i * 3 + 1] = uint8_t(b.id >> 8);
        cells[i * 3 + 2] = b.state;
    }
    return cells;
}

std::vector<MobPose> mobPoses(const std::vector<world::MobView>& mobs) {
    std::vector<MobPose> poses;
    poses.reserve(mobs.size());
    for (const world::MobView& mob : mobs) {
        const bool faces = mob.facing.x != 0.0f || mob.facing.z != 0.0f;
        const float yaw =
            faces ? std::atan2(mob.facing.z, mob.facing.x) * (180.0f / std::numbers::pi_v<float>) : 0.0f;
        poses.push_back({mob.id, {mob.position.x, mob.position.y, mob.position.z}, yaw});
    }
    return poses;
}

std::vector<world::MobView> mobViews(const std::vector<MobPose>& poses) {
    std::vector<world::MobView> mobs;
    mobs.reserve(poses.size());
    for (const MobPose& pose : poses) {
        const float radians = pose.yaw * (std::numbers::pi_v<float> / 180.0f);
        mobs.push_back({pose.id, glm::vec3(pose.position[0], pose.position[1], pose.position[2]),
                        glm::vec3(std::cos(radians), 0.0f, std::sin(radians))});
    }
    return mobs;
}

void fillFromWire(const std::vector<uint8_t>& cells, world::Chunk& chunk) {
    if (cells.size() != CHUNK_WIRE_BYTES) throw std::runtime_error("chunk cells of a wrong size");
    world::FlatCells flat;
    world::Block* to = flat.get();
    for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
        const uint16_t id = uint16_t(cells[size_t(i) * 3] | cells[size_t(i) * 3 + 1] << 8);
        to[i] = world::Block{id, 0, cells[size_t(i) * 3 + 2]};
    }
    chunk.blocks.copyFrom(to);
    chunk.recount();
    // Light is the receiver's own work: it follows from the cells.
    world::lightLoneChunk(chunk);
}

// --- Shared ---

SessionBase::SessionBase(core::FrameLink& relayLink, uint64_t ownId)
    : link(relayLink), inbox(ownId), outbox(ownId) {}

void SessionBase::send(uint64_t recipient, Payload payload) {
    sendVia(recipient, recipient, std::move(payload));
}

void SessionBase::sendVia(uint64_t route, uint64_t recipient, Payload payload) {
    EncodedMessage m = outbox.make(recipient, std::move(payload));
    link.sendFrame(route, m.type, std::move(m.body));
}

void SessionBase::pump() {
    link.pollFrames([this](const core::LinkFrame& f) {
        if (f.departed) {
            departed(f.source);
            return;
        }
        if (std::optional<Message> m = inbox.accept(f.source, f.type, f.data, f.size, f.sealed)) handle(*m);
    });
}

void SessionBase::keepTime(SessionClock::time_point now) {
    if (now - lastPing < PING_INTERVAL) return;
    lastPing = now;
    const Ping ping{stampNow(now), false};
    if (id() == core::HOST_PEER) {
        send(EVERYONE, ping);
        return;
    }
    // A joiner pings the host and one other player in turn: with many players, pinging everyone every
    // second would cost every joiner a message and a reply per player and second.
    send(core::HOST_PEER, ping);
    auto next = others.upper_bound(lastPinged);
    if (next != others.end() && next->first == core::HOST_PEER) ++next;
    if (next == others.end()) {
        next = others.begin();
        if (next != others.end() && next->first == core::HOST_PEER) ++next;
    }
    if (next == others.end()) return;
    lastPinged = next->first;
    send(lastPinged, ping);
}

bool SessionBase::handlePing(const Message& message, SessionClock::time_point now) {
    const Ping* ping = std::get_if<Ping>(&message.payload);
    if (!ping) return false;
    if (!ping->reply) {
        send(message.envelope.sender, Ping{ping->stamp, true});
        return true;
    }
    const uint64_t sentAt = ping->stamp;
    const uint64_t at = stampNow(now);
    auto it = others.find(message.envelope.sender);
    if (it != others.end() && sentAt <= at) it->second.rttMilliseconds = double(at - sentAt) / 1000.0;
    return true;
}

void SessionBase::notePose(uint64_t sender, const Pose& pose, SessionClock::time_point now) {
    RemotePlayer& p = others[sender];
    p.id = sender;
    p.name = pose.name;
    p.pose = pose;
    p.lastHeard = now;
}

void SessionBase::noteChat(ChatEntry entry) {
    if (chat.size() >= MAX_CHAT_KEPT) chat.pop_front();
    chat.push_back(std::move(entry));
}

std::vector<ChatEntry> SessionBase::takeChat() {
    std::vector<ChatEntry> lines(std::make_move_iterator(chat.begin()), std::make_move_iterator(chat.end()));
    chat.clear();
    return lines;
}

void SessionBase::dropSilent(SessionClock::time_point now, SessionClock::duration silence) {
    for (auto it = others.begin(); it != others.end();) {
        if (now - it->second.lastHeard > silence)
            it = others.erase(it);
        else
            ++it;
    }
}

// --- Host ---

HostSession::HostSession(core::HostLink& hostLink, world::World& hostWorld, HostConfig hostConfig)
    : SessionBase(hostLink, core::HOST_PEER), port(hostLink), world(hostWorld),
      config(std::move(hostConfig)) {
    if (!config.secret.empty()) {
        salt = makeSalt();
        passphraseKey = passKey(config.secret, salt);
    }
    config.viewDistance = std::clamp(config.viewDistance, 1, int(MAX_SERVED_DISTANCE));
    if (!config.worldDirectory.empty()) {
        ops = NameList(config.worldDirectory + "/ops.txt");
        bans = NameList(config.worldDirectory + "/banned.txt");
        allowed = NameList(config.worldDirectory + "/allow.txt");
        records = PlayerRecords(config.worldDirectory);
    }
    if (config.packThreads > 0) packers = std::make_unique<utils::ThreadPool>(config.packThreads);
}

HostSession::~HostSession() {
    packers.reset(); // its jobs hold `this`
}

std::vector<world::ChunkKey> HostSession::playerChunks() const {
    std::vector<world::ChunkKey> keys;
    for (const auto& [peer, player] : admitted) {
        auto it = others.find(peer);
        if (it == others.end()) continue;
        const float* p = it->second.pose.position;
        keys.push_back(world::chunkAt(p[0], p[2]));
    }
    return keys;
}

void HostSession::noteChange(int32_t x, int32_t y, int32_t z, world::Block block) {
    batch.push_back({x, y, z, block.id, block.state});
}

void HostSession::noteWrites(const std::vector<world::CellWrite>& writes) {
    for (const world::CellWrite& w : writes) batch.push_back({w.x, w.y, w.z, w.block.id, w.block.state});
}

// Each player hears, in one message, the changes of the chunks it holds or asked for, in the order they
// were applied; a player far from a change pays nothing for it. (A long batch is split.)
void HostSession::announce() {
    if (batch.empty()) return;
    for (auto& [peer, player] : admitted) {
        if (player.held.empty()) continue;
        CellChanges m;
        m.step = steps;
        world::ChunkKey last{0, 0};
        bool lastHeld = false;
        for (size_t i = 0; i < batch.size(); ++i) {
            const world::ChunkKey key{world::chunkCoord(batch[i].x), world::chunkCoord(batch[i].z)};
            if (i == 0 || !(key == last)) {
                last = key;
                lastHeld = player.held.count(key) != 0;
            }
            if (!lastHeld) continue;
            m.changes.push_back(batch[i]);
            if (m.changes.size() == MAX_EDITS) {
                send(peer, m);
                m.changes.clear();
            }
        }
        if (!m.changes.empty()) send(peer, std::move(m));
    }
    batch.clear();
}

void HostSession::receive() {
    pump();
    announce();
    // Right after the announcement: a chunk copied now holds every change announced so far and none
    // announced later, which a joiner applies over it once it arrives.
    serveChunks();
    port.flush();
}

void HostSession::step(const Pose& hostPose, float timeOfDay, const std::vector<MobPose>& mobs) {
    ++steps;
    currentTimeOfDay = timeOfDay;
    currentPose = hostPose;
    currentPose.name = config.name;
    receive();
    if (!admitted.empty()) {
        sendPoses();
        // Every step, like the poses: a joiner draws mobs where they are, without jumps between updates.
        if (!mobs.empty()) {
            MobPoses m;
            m.mobs.assign(mobs.begin(), mobs.begin() + long(std::min(mobs.size(), MAX_MOBS)));
            send(EVERYONE, std::move(m));
        }
    }
    const auto now = SessionClock::now();
    keepTime(now);
    // A joiner that went silent (killed, cut off) is forgotten and its connection closed; the game goes on.
    std::vector<uint64_t> silent;
    for (const auto& [peer, player] : admitted) {
        auto other = others.find(peer);
        if (other == others.end() || now - other->second.lastHeard > PLAYER_SILENCE) silent.push_back(peer);
    }
    for (uint64_t peer : silent) {
        spdlog::info("[net] Player \"{}\" timed out", admitted[peer].name);
        leaveWith(peer, Goodbye::Reason::TimedOut);
        port.expel(peer);
    }
    // Proven, but never named: the greeting ends here.
    for (auto it = naming.begin(); it != naming.end();) {
        if (now < it->second.deadline) {
            ++it;
            continue;
        }
        send(it->first, Welcome{Welcome::Status::Refused, Refusal::TimedOut, PROTOCOL_VERSION,
                                "the greeting took too long"});
        expelSoon(it->first);
        it = naming.erase(it);
    }
    expelDue(now);
    port.flush();
}

void HostSession::expelSoon(uint64_t peer) {
    expelling[peer] = SessionClock::now() + EXPEL_DELAY;
}

void HostSession::expelDue(SessionClock::time_point now) {
    for (auto it = expelling.begin(); it != expelling.end();) {
        if (now < it->second) {
            ++it;
            continue;
        }
        port.expel(it->first);
        inbox.forget(it->first);
        it = expelling.erase(it);
    }
}

void HostSession::sendPoses() {
    struct Candidate {
        uint64_t id;
        const Pose* pose;
        double score;
    };
    std::vector<Candidate> candidates;
    for (auto& entry : admitted) {
        const uint64_t peer = entry.first;
        Player& player = entry.second; // named, not bound: the lambda below takes it
        const float* at = player.position.data();
        candidates.clear();
        auto consider = [&](uint64_t id, const Pose& pose) {
            auto sent = player.poseSent.find(id);
            const double waited = double(steps - (sent != player.poseSent.end() ? sent->second : 0));
            const double chunks = std::hypot(pose.position[0] - at[0], pose.position[2] - at[2]) / 16.0;
            candidates.push_back({id, &pose, waited / (1.0 + chunks)});
        };
        if (config.hostPlayer) consider(id(), currentPose);
        for (const auto& [other, remote] : others)
            if (other != peer && admitted.count(other)) consider(other, remote.pose);
        const size_t count = std::min({candidates.size(), config.posesPerStep, MAX_PLAYER_POSES});
        std::partial_sort(candidates.begin(), candidates.begin() + long(count), candidates.end(),
                          [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        PlayerPoses m;
        for (size_t i = 0; i < count; ++i) {
            m.players.push_back({candidates[i].id, *candidates[i].pose});
            player.poseSent[candidates[i].id] = steps;
        }
        if (!m.players.empty()) send(peer, std::move(m));
    }
}

void HostSession::leave(uint64_t peer) {
    for (auto& [other, player] : admitted) player.poseSent.erase(peer);
    admitted.erase(peer);
    others.erase(peer);
    naming.erase(peer);
    inbox.forget(peer);
}

// The record is kept under its name, everyone hears of the leave at once (its figure goes), the log
// says so.
void HostSession::leaveWith(uint64_t peer, Goodbye::Reason reason) {
    auto it = admitted.find(peer);
    if (it == admitted.end()) {
        leave(peer);
        return;
    }
    Player& player = it->second;
    PlayerRecord record = player.record;
    std::copy(player.position.begin(), player.position.end(), record.position);
    if (auto pose = others.find(peer); pose != others.end()) {
        record.yaw = pose->second.pose.yaw;
        record.pitch = pose->second.pose.pitch;
    }
    if (!records.save(player.name, record))
        spdlog::error("[players] The record of \"{}\" could not be written", player.name);
    const std::string name = player.name;
    leave(peer);
    send(EVERYONE, Presence{Presence::Event::Left, reason, peer, name});
    noteChat({ChatEntry::Kind::Left, ChatCode::None, reason, name, {}, SessionClock::now()});
}

void HostSession::departed(uint64_t source) {
    challenges.erase(source);
    naming.erase(source);
    expelling.erase(source);
    if (!admitted.count(source)) return;
    spdlog::info("[net] Player \"{}\" left", admitted[source].name);
    leaveWith(source, Goodbye::Reason::Quit);
}

bool HostSession::keepRecords() {
    bool ok = true;
    for (const auto& [peer, player] : admitted) {
        PlayerRecord record = player.record;
        std::copy(player.position.begin(), player.position.end(), record.position);
        if (auto pose = others.find(peer); pose != others.end()) {
            record.yaw = pose->second.pose.yaw;
            record.pitch = pose->second.pose.pitch;
        }
        if (!records.save(player.name, record)) {
            spdlog::error("[players] The record of \"{}\" could not be written", player.name);
            ok = false;
        }
    }
    return ok;
}

std::vector<std::string> HostSession::playerNames() const {
    std::vector<std::string> names;
    if (config.hostPlayer) names.push_back(config.name);
    std::vector<std::string> joiners;
    for (const auto& [peer, player] : admitted) joiners.push_back(player.name);
    std::sort(joiners.begin(), joiners.end(),
              [](const std::string& a, const std::string& b) { return playerFileKey(a) < playerFileKey(b); });
    names.insert(names.end(), joiners.begin(), joiners.end());
    return names;
}

void HostSession::farewell() {
    send(EVERYONE, Goodbye{Goodbye::Reason::Stopping, {}});
    port.flush();
}

void HostSession::refuse(uint64_t connection, uint64_t peer, Refusal refusal, const std::string& reason) {
    Welcome w;
    w.status = Welcome::Status::Refused;
    w.refusal = refusal;
    w.reason = reason.substr(0, MAX_REASON_BYTES);
    sendVia(connection, peer, w);
    spdlog::warn("[net] Refused player {:016x}: {}", peer, reason);
}

Refusal HostSession::checkName(const std::string& name) const {
    if (!validPlayerName(name)) return Refusal::NameInvalid;
    const std::string key = playerFileKey(name);
    if (config.hostPlayer && playerFileKey(config.name) == key) return Refusal::NameTaken;
    for (const auto& [peer, player] : admitted)
        if (playerFileKey(player.name) == key) return Refusal::NameTaken;
    if (bans.contains(name)) return Refusal::Banned;
    if (allowed.present() && !allowed.contains(name) && !ops.contains(name)) return Refusal::NotAllowed;
    return Refusal::None;
}

namespace {

std::string refusalLog(Refusal refusal, const std::string& name) {
    switch (refusal) {
    case Refusal::NameTaken:
        return "the name \"" + name + "\" is taken";
    case Refusal::NameInvalid:
        return "\"" + name + "\" is no player name (1 to 32 bytes of letters, digits, _ and -)";
    case Refusal::Banned:
        return "\"" + name + "\" is banned";
    case Refusal::NotAllowed:
        return "\"" + name + "\" is not on the allow-list";
    default:
        return "refused";
    }
}

} // namespace

// A hello comes only from a connection the relay has not bound yet: the relay stamps a bound one with its
// id, and a bound connection's hello changes nothing. Without a passphrase the first hello admits; with
// one, the first is answered with a challenge (the session's salt, a fresh nonce) and the second must
// prove the passphrase for exactly that challenge, that connection and the id it asked for; the name
// follows in a sealed hello once the link is sealed.
void HostSession::admit(const Message& message, const Hello& hello) {
    const uint64_t connection = message.source;
    const uint64_t peer = message.envelope.sender;
    if (hello.version != PROTOCOL_VERSION) {
        refuse(connection, peer, Refusal::Version,
               "protocol version " + std::to_string(hello.version) + " is not the host's version " +
                   std::to_string(PROTOCOL_VERSION));
        return;
    }
    if (!core::bindablePeer(peer) || admitted.count(peer) || naming.count(peer) || expelling.count(peer)) {
        refuse(connection, peer, Refusal::IdTaken, "that player id is taken");
        return;
    }
    if (!passphraseKey) {
        // The name crossed in the clear (loopback without a passphrase): judged now.
        const Refusal verdict = checkName(hello.name);
        if (verdict != Refusal::None) {
            refuse(connection, peer, verdict, refusalLog(verdict, hello.name));
            return;
        }
        welcome(connection, peer, hello, std::nullopt);
        return;
    }
    auto pending = challenges.find(connection);
    if (!hello.answered || pending == challenges.end()) {
        // One per waiting connection; the relay holds at most a few of those, so this never fills up
        // unless something is badly wrong, and then new ones are refused, never old ones pushed out.
        if (pending == challenges.end() && challenges.size() >= MAX_CHALLENGES) {
            refuse(connection, peer, Refusal::Busy, "too many players are joining at once");
            return;
        }
        Welcome w;
        w.status = Welcome::Status::Challenge;
        w.challenge = makeChallenge();
        w.salt = salt;
        challenges[connection] = {peer, w.challenge};
        sendVia(connection, peer, w);
        return;
    }
    const Challenge asked = pending->second;
    challenges.erase(pending); // each challenge is answered once
    SessionSecrets secrets = sessionSecrets(*passphraseKey, asked.challenge, hello.nonce, id(), peer);
    if (asked.claimed != peer || !sameAnswer(secrets.answer, hello.answer)) {
        refuse(connection, peer, Refusal::Passphrase, "wrong net.secret");
        return;
    }
    welcome(connection, peer, hello, secrets.keys);
    sodium_memzero(&secrets, sizeof secrets);
}

void HostSession::welcome(uint64_t connection, uint64_t peer, const Hello& hello,
                          std::optional<core::SealKeys> keys) {
    if (admitted.size() + naming.size() >= config.maxPlayers) {
        refuse(connection, peer, Refusal::Full, "the world is full");
        return;
    }
    // Bound before the answer goes out, in this order on the relay: the answer is already sealed.
    port.admit(connection, peer, keys);
    if (keys) {
        // The passphrase is proven; the name comes in the sealed hello that answers this.
        naming[peer] = {SessionClock::now() + GREETING_TIMEOUT};
        Welcome w;
        w.status = Welcome::Status::Proven;
        send(peer, w);
        return;
    }
    accept(peer, hello);
}

std::array<float, 3> HostSession::spawnFor(const std::optional<PlayerRecord>& kept, uint64_t peer) const {
    std::array<float, 3> at{};
    if (kept)
        at = {kept->position[0], kept->position[1], kept->position[2]};
    else if (config.spawn)
        at = *config.spawn;
    else
        at = {currentPose.position[0], currentPose.position[1], currentPose.position[2]};
    if (kept) return at; // where it left, as it left
    // Never inside another player: the first place around the spawn, in rings of one block, whose column
    // holds nobody within a body's width (whatever the height: a spawn in the air falls) and whose body's
    // cells are free.
    auto overlaps = [&](const float* p, float x, float z) {
        return std::fabs(p[0] - x) < PLAYER_WIDTH && std::fabs(p[2] - z) < PLAYER_WIDTH;
    };
    auto freeSpot = [&](float x, float z) {
        if (config.hostPlayer && overlaps(currentPose.position, x, z)) return false;
        for (const auto& [other, player] : admitted)
            if (other != peer && overlaps(player.position.data(), x, z)) return false;
        const world::BlockRegistry& blocks = world::BlockRegistry::instance();
        const int32_t cx = int32_t(std::floor(x)), cz = int32_t(std::floor(z));
        const int32_t feet = int32_t(std::floor(at[1] - EYE_HEIGHT));
        for (int32_t y = feet; y <= feet + 1; ++y)
            if (blocks.solidHeight(world.getBlock(cx, y, cz).id) > 0.0f) return false;
        return true;
    };
    for (int ring = 0; ring <= 8; ++ring)
        for (int dx = -ring; dx <= ring; ++dx)
            for (int dz = -ring; dz <= ring; ++dz) {
                if (std::max(std::abs(dx), std::abs(dz)) != ring) continue;
                if (freeSpot(at[0] + float(dx), at[2] + float(dz)))
                    return {at[0] + float(dx), at[1], at[2] + float(dz)};
            }
    return at;
}

// A named joiner plays from here: its record (or the spawn), everyone told, the newcomer told who is here.
void HostSession::accept(uint64_t peer, const Hello& hello) {
    const std::optional<PlayerRecord> kept = records.load(hello.name);
    const std::array<float, 3> at = spawnFor(kept, peer);
    Player& player = admitted[peer];
    player.name = hello.name;
    player.operatorRights = ops.contains(hello.name);
    player.position = at;
    player.moved = SessionClock::now();
    player.groundFeetY = at[1] - EYE_HEIGHT;
    // Free to move at once, as far as the slack goes.
    player.horizontalBudget =
        (config.allowFlight ? FLY_SPEED : WALK_SPEED) * SPEED_SLACK * config.movementSlackSeconds;
    player.upBudget =
        (config.allowFlight ? FLY_UP_SPEED : JUMP_SPEED) * SPEED_SLACK * config.movementSlackSeconds;
    player.downBudget = FALL_SPEED * SPEED_SLACK * config.movementSlackSeconds;
    player.chatTokens = config.chatBurst;
    player.chatRefilled = player.moved;
    Welcome w;
    w.status = Welcome::Status::Accepted;
    w.spawn[0] = at[0];
    w.spawn[1] = at[1];
    w.spawn[2] = at[2];
    w.timeOfDay = std::clamp(currentTimeOfDay, 0.0f, 1.0f);
    w.viewDistance =
        uint8_t(hello.viewDistance == 0 ? config.viewDistance
                                        : std::min(int(hello.viewDistance), config.viewDistance));
    send(peer, w);
    if (kept) {
        player.record = *kept;
        send(peer, *kept);
    }
    notePose(peer, Pose{{at[0], at[1], at[2]}, kept ? kept->yaw : 0, kept ? kept->pitch : 0, hello.name},
             SessionClock::now());
    // Who is here already, then everyone hears of the newcomer.
    if (config.hostPlayer)
        send(peer, Presence{Presence::Event::Here, Goodbye::Reason::Quit, id(), config.name});
    for (const auto& [other, p] : admitted)
        if (other != peer) send(peer, Presence{Presence::Event::Here, Goodbye::Reason::Quit, other, p.name});
    send(EVERYONE, Presence{Presence::Event::Joined, Goodbye::Reason::Quit, peer, hello.name});
    noteChat({ChatEntry::Kind::Joined,
              ChatCode::None,
              Goodbye::Reason::Quit,
              hello.name,
              {},
              SessionClock::now()});
    spdlog::info("[net] Player \"{}\" joined ({:016x}){}", hello.name, peer,
                 kept ? ", back where it left" : "");
}

// Movement the joiner's own rules allow between two poses, with slack: what it may move refills with
// time up to `movementSlackSeconds` of its fastest movement, so a late pose or a bunch of them passes
// and a jump far away does not.
MoveVerdict HostSession::checkMove(Player& player, const Pose& pose, SessionClock::time_point now) {
    if (!config.checkMovement) return MoveVerdict::Accepted;
    const float seconds = std::clamp(std::chrono::duration<float>(now - player.moved).count(), 0.0f,
                                     2.0f * config.movementSlackSeconds);
    player.moved = now;
    const float slack = config.movementSlackSeconds;
    const float horizontalSpeed = (config.allowFlight ? FLY_SPEED : WALK_SPEED) * SPEED_SLACK;
    const float upSpeed = (config.allowFlight ? FLY_UP_SPEED : JUMP_SPEED) * SPEED_SLACK;
    const float downSpeed = FALL_SPEED * SPEED_SLACK;
    auto refill = [&](float& budget, float speed) {
        budget = std::min(budget + speed * seconds, speed * slack + 1.0f);
    };
    refill(player.horizontalBudget, horizontalSpeed);
    refill(player.upBudget, upSpeed);
    refill(player.downBudget, downSpeed);
    const float dx = pose.position[0] - player.position[0], dz = pose.position[2] - player.position[2];
    const float dy = pose.position[1] - player.position[1];
    const float horizontal = std::sqrt(dx * dx + dz * dz);
    if (horizontal > player.horizontalBudget) return MoveVerdict::TooFar;
    if (dy > player.upBudget || -dy > player.downBudget) return MoveVerdict::TooFast;
    // Without flight the feet rise at most a jump (and a step) above where the player last stood.
    const float feet = pose.position[1] - EYE_HEIGHT;
    const bool standing = supported(pose.position);
    if (!config.allowFlight && !standing && feet > player.groundFeetY + JUMP_HEIGHT + 0.6f)
        return MoveVerdict::TooHigh;
    player.horizontalBudget -= horizontal;
    if (dy > 0) player.upBudget -= dy;
    if (dy < 0) player.downBudget += dy;
    if (standing || config.allowFlight) player.groundFeetY = feet;
    return MoveVerdict::Accepted;
}

// Whether the body at `eye` stands on something, hangs in a fluid, or stands where the world has not
// loaded (given the benefit of the doubt).
bool HostSession::supported(const float* eye) const {
    const world::BlockRegistry& blocks = world::BlockRegistry::instance();
    const float feet = eye[1] - EYE_HEIGHT;
    for (float ox : {-0.3f, 0.3f})
        for (float oz : {-0.3f, 0.3f}) {
            const int32_t x = int32_t(std::floor(eye[0] + ox)), z = int32_t(std::floor(eye[2] + oz));
            if (!world.findChunk(world::chunkCoord(x), world::chunkCoord(z))) return true;
            const uint16_t below = world.getBlock(x, int32_t(std::floor(feet - 0.05f)), z).id;
            if (blocks.solidHeight(below) > 0.0f) return true;
            for (int32_t y = int32_t(std::floor(feet)); y <= int32_t(std::floor(eye[1])); ++y)
                if (world::isFluidId(world.getBlock(x, y, z).id)) return true;
        }
    return false;
}

void HostSession::correct(uint64_t peer, Player& player) {
    Correction c;
    c.number = ++player.correction;
    std::copy(player.position.begin(), player.position.end(), c.position);
    send(peer, c);
}

EditVerdict HostSession::checkEdit(uint64_t peer, const BlockChange& change) {
    auto player = admitted.find(peer);
    if (player == admitted.end()) return EditVerdict::NotAPlayer;
    // Air, or a block of the table; ids the table does not define (fluids, relays, nothing) are refused.
    if (change.id != 0 && world::BlockRegistry::instance().get(change.id).id != change.id)
        return EditVerdict::UnknownBlock;
    // From where the host holds the player, never from where it claims to be.
    const float* eye = player->second.position.data();
    const float dx = float(change.x) + 0.5f - eye[0], dy = float(change.y) + 0.5f - eye[1],
                dz = float(change.z) + 0.5f - eye[2];
    if (dx * dx + dy * dy + dz * dz > config.reach * config.reach) return EditVerdict::OutOfReach;
    if (!world.findChunk(world::chunkCoord(change.x), world::chunkCoord(change.z)))
        return EditVerdict::NotLoaded;
    // The world's floor stays, as it does for the host's own player.
    const uint16_t current = world.getBlock(change.x, change.y, change.z).id;
    if (current != change.id && world::BlockRegistry::instance().isUnbreakable(current))
        return EditVerdict::Unbreakable;
    auto& times = player->second.editSteps;
    while (!times.empty() && times.front() + STEPS_PER_SECOND <= steps) times.pop_front();
    if (times.size() >= size_t(config.editsPerSecond)) return EditVerdict::TooFast;
    times.push_back(steps);
    return EditVerdict::Applied;
}

void HostSession::takeRequest(uint64_t peer, const ChunkRequest& request) {
    Player& player = admitted[peer];
    std::deque<world::ChunkKey>& wanted = player.wanted;
    // What it gave back first: it holds none of those now, and awaits none (an answer on its way is not
    // sent), unless it asks again below.
    for (const auto& c : request.released) {
        const world::ChunkKey key{c[0], c[1]};
        player.held.erase(key);
        player.requests.erase(key);
        if (auto it = std::find(wanted.begin(), wanted.end(), key); it != wanted.end()) wanted.erase(it);
    }
    // Only chunks around the asker, each once, and at most a view's worth queued per player.
    const int32_t view = config.viewDistance;
    const size_t cap = size_t((2 * view + 3) * (2 * view + 3));
    for (const auto& c : request.chunks) {
        const world::ChunkKey key{c[0], c[1]};
        if (wanted.size() >= cap || !wantsChunk(peer, key.cx, key.cz)) continue;
        if (std::find(wanted.begin(), wanted.end(), key) == wanted.end()) wanted.push_back(key);
        player.requests[key] = ++player.lastRequest;
        player.held.insert(key);
    }
    // A joiner gives back what it drops; one that never does still holds no more than the ground around
    // it, a few chunks of walking beyond what its streamer keeps (the view and a margin) aside.
    const int32_t kept = view + 1 + int32_t(stream::UNLOAD_MARGIN) + 4;
    if (player.held.size() > size_t((2 * kept + 1) * (2 * kept + 1))) {
        auto pose = others.find(peer);
        const float* p = pose != others.end() ? pose->second.pose.position : currentPose.position;
        const world::ChunkKey standing = world::chunkAt(p[0], p[2]);
        std::erase_if(player.held,
                      [&](world::ChunkKey k) { return world::chunkDistance(k, standing) > kept; });
    }
}

bool HostSession::wantsChunk(uint64_t peer, int32_t cx, int32_t cz) const {
    auto pose = others.find(peer);
    if (pose == others.end()) return false;
    if (!world::chunkInsideLimits({cx, cz})) return false;
    const world::ChunkKey player =
        world::chunkAt(pose->second.pose.position[0], pose->second.pose.position[2]);
    const int32_t r = config.viewDistance + 1;
    // Both sides lie within the limits, so the differences cannot overflow.
    return std::abs(cx - player.cx) <= r && std::abs(cz - player.cz) <= r;
}

HostSession::Packed HostSession::pack(Snapshot&& snapshot) {
    Packed out{snapshot.peer, snapshot.key, snapshot.request, {}, {}};
    std::vector<uint8_t> cells(CHUNK_WIRE_BYTES); // the layers left out of the copy are air
    for (size_t i = 0; i < snapshot.cells.size(); ++i) {
        const world::Block b = snapshot.cells[i];
        cells[i * 3] = uint8_t(b.id);
        cells[i * 3 + 1] = uint8_t(b.id >> 8);
        cells[i * 3 + 2] = b.state;
    }
    try {
        out.zlib = compressCells(cells);
    } catch (const std::exception& e) {
        spdlog::error("[net] chunk {}, {} could not be compressed: {}", snapshot.key.cx, snapshot.key.cz,
                      e.what());
    }
    out.spare = std::move(snapshot.cells);
    return out;
}

void HostSession::sendPacked() {
    std::vector<Packed> ready;
    {
        std::lock_guard<std::mutex> lock(packedMutex);
        ready.swap(packed);
    }
    for (Packed& p : ready) {
        --packsInFlight;
        if (spareCopies.size() < config.maxPacksInFlight) spareCopies.push_back(std::move(p.spare));
        // A player that left meanwhile gets nothing; one that walked on takes what it still awaits.
        auto player = admitted.find(p.peer);
        if (player == admitted.end()) continue;
        --player->second.inFlight;
        // The guess charged at the copy is replaced by what the answer really costs.
        player->second.chunkBytes += GUESSED_CHUNK_BYTES - double(p.zlib.size());
        auto latest = player->second.requests.find(p.key);
        if (latest == player->second.requests.end() || latest->second != p.request) continue; // asked again
        player->second.requests.erase(latest);
        if (p.zlib.empty()) continue;
        EncodedMessage m = outbox.makeChunk(p.peer, p.key.cx, p.key.cz, p.zlib);
        link.sendFrame(p.peer, m.type, std::move(m.body));
        ++served;
    }
}

bool HostSession::copyWanted(Player& player, uint64_t peer, SessionClock::time_point now) {
    // What the player walked away from is dropped (the joiner gave it up too).
    std::erase_if(player.wanted, [&](world::ChunkKey k) {
        if (wantsChunk(peer, k.cx, k.cz)) return false;
        player.requests.erase(k);
        return true;
    });
    if (player.wanted.empty()) return false;
    // The budget refills with time, up to one second's worth, so a player who asked for nothing for a
    // while gets a burst and no more.
    const double seconds = std::chrono::duration<double>(now - player.refilled).count();
    player.refilled = now;
    player.chunkBytes = std::min(config.chunkBytesPerSecond,
                                 player.chunkBytes + config.chunkBytesPerSecond * std::max(0.0, seconds));
    if (player.chunkBytes <= 0) return false;
    // Its own fair share of the compressing workers, so one whole view asked for never holds up others.
    const size_t share = std::max<size_t>(2, config.maxPacksInFlight / std::max<size_t>(1, admitted.size()));
    if (player.inFlight >= share) return false;
    // Nearest first, from where the player stands now; a chunk still loading does not hold up the
    // loaded ones behind it.
    auto pose = others.find(peer);
    const float* p = pose != others.end() ? pose->second.pose.position : currentPose.position;
    const world::ChunkKey standing = world::chunkAt(p[0], p[2]);
    const int32_t pcx = standing.cx, pcz = standing.cz;
    auto best = player.wanted.end();
    int64_t bestDistance = 0;
    for (auto it = player.wanted.begin(); it != player.wanted.end(); ++it) {
        const int64_t dx = it->cx - pcx, dz = it->cz - pcz;
        const int64_t d = dx * dx + dz * dz;
        if (best != player.wanted.end() && d >= bestDistance) continue;
        if (!world.findChunk(it->cx, it->cz)) continue;
        best = it;
        bestDistance = d;
    }
    if (best == player.wanted.end()) return false;
    const world::ChunkKey key = *best;
    player.wanted.erase(best);
    const world::Chunk& chunk = *world.findChunk(key.cx, key.cz);
    auto request = player.requests.find(key);
    Snapshot snapshot{peer, key, {}, request != player.requests.end() ? request->second : 0};
    if (!spareCopies.empty()) {
        snapshot.cells = std::move(spareCopies.back());
        spareCopies.pop_back();
    }
    const size_t layers = size_t(std::clamp(chunk.topNonAirLayer() + 1, 0, world::CHUNK_HEIGHT));
    snapshot.cells.resize(layers * world::CHUNK_LAYER);
    for (size_t y = 0; y < layers; ++y) {
        const world::Block* layer = chunk.blocks.layer(int(y));
        std::copy(layer, layer + world::CHUNK_LAYER,
                  snapshot.cells.begin() + ptrdiff_t(y * world::CHUNK_LAYER));
    }
    ++packsInFlight;
    ++player.inFlight;
    player.chunkBytes -= GUESSED_CHUNK_BYTES;
    if (!packers) {
        Packed done = pack(std::move(snapshot));
        std::lock_guard<std::mutex> lock(packedMutex);
        packed.push_back(std::move(done));
        return true;
    }
    packers->enqueue([this, snapshot = std::move(snapshot)]() mutable {
        Packed done = pack(std::move(snapshot));
        std::lock_guard<std::mutex> lock(packedMutex);
        packed.push_back(std::move(done));
    });
    return true;
}

// Round-robin, one chunk per player per round, each within its own byte budget: a player who asked for a
// whole view gets its bandwidth's worth and never starves the others.
void HostSession::serveChunks() {
    sendPacked();
    if (admitted.empty()) return;
    const auto start = SessionClock::now();
    for (bool progress = true; progress;) {
        progress = false;
        for (size_t n = 0; n < admitted.size(); ++n) {
            if (packsInFlight >= config.maxPacksInFlight) break;
            if (SessionClock::now() - start > config.chunkBudget) break; // the rest next round
            auto it = std::next(admitted.begin(), long((nextPlayer + n) % admitted.size()));
            if (copyWanted(it->second, it->first, start)) progress = true;
        }
        if (packsInFlight >= config.maxPacksInFlight || SessionClock::now() - start > config.chunkBudget)
            break;
    }
    nextPlayer = (nextPlayer + 1) % admitted.size();
    if (!packers) sendPacked(); // compressed here: out in the same round
}

void HostSession::handle(const Message& message) {
    // The inbox has checked that the sender id is the one the relay bound to its connection: whatever a
    // message says, it speaks only for that connection's player.
    const uint64_t peer = message.envelope.sender;
    const auto now = SessionClock::now();
    if (const auto* hello = std::get_if<Hello>(&message.payload)) {
        const bool forHost = message.envelope.recipient == EVERYONE || message.envelope.recipient == id();
        if ((message.source & core::UNADMITTED_PEER_BIT) && forHost) {
            admit(message, *hello);
        } else if (naming.count(peer) && forHost && !hello->answered) {
            // The name of a proven joiner, over its sealed link (the relay takes nothing else from a
            // connection bound with keys).
            naming.erase(peer);
            const Refusal verdict = checkName(hello->name);
            if (verdict != Refusal::None) {
                refuse(peer, peer, verdict, refusalLog(verdict, hello->name));
                expelSoon(peer);
                return;
            }
            accept(peer, *hello);
        }
        return;
    }
    // Everything else only from admitted players; a stranger's messages never get here.
    auto it = admitted.find(peer);
    if (it == admitted.end()) return;
    Player& player = it->second;
    if (handlePing(message, now)) {
        if (auto other = others.find(peer); other != others.end()) other->second.lastHeard = now;
        return;
    }
    if (const auto* pose = std::get_if<Pose>(&message.payload)) {
        // Sent before the joiner applied the last correction: only the view counts.
        Pose judged = *pose;
        judged.name = player.name;
        if (pose->correction != player.correction) {
            std::copy(player.position.begin(), player.position.end(), judged.position);
        } else {
            const MoveVerdict verdict = checkMove(player, *pose, now);
            ++movesJudged[size_t(verdict)];
            if (verdict == MoveVerdict::Accepted) {
                std::copy(pose->position, pose->position + 3, player.position.begin());
            } else {
                spdlog::debug("[net] A move of \"{}\" refused ({:.1f}, {:.1f}, {:.1f})", player.name,
                              pose->position[0], pose->position[1], pose->position[2]);
                std::copy(player.position.begin(), player.position.end(), judged.position);
                correct(peer, player);
            }
        }
        notePose(peer, judged, now);
    } else if (const auto* request = std::get_if<ChunkRequest>(&message.payload)) {
        takeRequest(peer, *request);
    } else if (const auto* edit = std::get_if<BlockEdit>(&message.payload)) {
        BlockEdit corrections;
        corrections.step = steps;
        for (const BlockChange& change : edit->changes) {
            const EditVerdict verdict = checkEdit(peer, change);
            ++editVerdicts[size_t(verdict)];
            if (verdict != EditVerdict::Applied) {
                // The joiner shows its edit at once; tell it how the cell really is.
                const world::Block real = world.getBlock(change.x, change.y, change.z);
                corrections.changes.push_back({change.x, change.y, change.z, real.id, real.state});
                continue;
            }
            const world::Block block{change.id, 0, change.state};
            world.setBlock(change.x, change.y, change.z, block);
            batch.push_back(change);
        }
        if (!corrections.changes.empty()) send(peer, std::move(corrections));
    } else if (const auto* chatLine = std::get_if<Chat>(&message.payload)) {
        handleChat(peer, player, *chatLine, now);
    } else if (const auto* record = std::get_if<PlayerRecord>(&message.payload)) {
        // Its inventory and flight; where it is stays the host's word.
        player.record.slots = record->slots;
        player.record.flying = record->flying && config.allowFlight;
    } else if (std::holds_alternative<Goodbye>(message.payload)) {
        spdlog::info("[net] Player \"{}\" left", player.name);
        leaveWith(peer, Goodbye::Reason::Quit);
        port.expel(peer);
    }
}

// --- Joiner ---

JoinSession::JoinSession(RelayLink& joinLink, world::World& joinWorld, JoinConfig joinConfig, uint64_t ownId)
    : SessionBase(joinLink, ownId), relayLink(joinLink), world(joinWorld), config(std::move(joinConfig)) {
    host = core::HOST_PEER;
    config.viewDistance = std::min(config.viewDistance, MAX_SERVED_DISTANCE);
    Hello hello;
    hello.name = greetingName();
    hello.viewDistance = config.viewDistance;
    greet(hello);
}

std::string JoinSession::greetingName() const {
    // The greeting crosses the wire before anything is sealed: with a passphrase it names nobody, and
    // the host learns the name from the first (sealed) pose.
    return config.secret.empty() ? config.name : std::string("?");
}

void JoinSession::greet(const Hello& hello) {
    send(host, hello);
    greeted = SessionClock::now();
}

// The proof of the passphrase for this challenge, this host and this joiner's id, and from now on a
// sealed link: nothing after the answer crosses the wire in the clear.
void JoinSession::answer(const Welcome& challenge) {
    Hello hello;
    hello.name = greetingName();
    hello.viewDistance = config.viewDistance;
    hello.answered = true;
    hello.nonce = makeChallenge();
    SessionSecrets secrets;
    try {
        secrets = sessionSecrets(passKey(config.secret, challenge.salt), challenge.challenge, hello.nonce,
                                 host, id());
    } catch (const std::exception& e) {
        end(State::Refused, e.what());
        return;
    }
    hello.answer = secrets.answer;
    greet(hello);
    relayLink.seal(secrets.keys);
    sodium_memzero(&secrets, sizeof secrets);
    inbox.requireSealed(true);
    challenged = true;
}

void JoinSession::end(State state, const std::string& reason, Refusal refusal) {
    if (joinState == State::Refused || joinState == State::Disconnected) return;
    joinState = state;
    why = reason;
    refusedFor = refusal;
}

ChatCode JoinSession::say(std::string_view text) {
    const ChatCode check = checkChatText(text);
    if (check != ChatCode::None) return check;
    if (joinState != State::Playing) return ChatCode::BadText;
    send(host, Chat{std::string(text)});
    return ChatCode::None;
}

std::optional<Correction> JoinSession::takeCorrection() {
    std::optional<Correction> taken = std::exchange(correction, std::nullopt);
    if (taken) appliedCorrection = taken->number;
    return taken;
}

std::optional<PlayerRecord> JoinSession::takeRecord() {
    return std::exchange(hostRecord, std::nullopt);
}

void JoinSession::keepRecord(const PlayerRecord& current) {
    ownRecord = current;
}

void JoinSession::sendRecord(SessionClock::time_point now, bool force) {
    if (!ownRecord || joinState != State::Playing || (sentRecord && *sentRecord == *ownRecord)) return;
    if (!force && now - recordSent < std::chrono::milliseconds(500)) return;
    PlayerRecord sent = *ownRecord;
    if (sent.slots.size() > MAX_RECORD_SLOTS) sent.slots.resize(MAX_RECORD_SLOTS);
    send(host, sent);
    sentRecord = *ownRecord;
    recordSent = now;
}

void JoinSession::handlePresence(const Presence& presence, SessionClock::time_point now) {
    if (presence.id == id()) return;
    if (presence.event == Presence::Event::Left) {
        // Gone for everyone at once: its figure and its place in the list.
        others.erase(presence.id);
        noteChat({ChatEntry::Kind::Left, ChatCode::None, presence.reason, presence.name, {}, now});
        return;
    }
    RemotePlayer& p = others[presence.id];
    if (p.id == 0) {
        // Known by name before its first pose: where the host last saw it is not known yet, so it waits
        // at the welcome's spawn until then.
        p.pose.position[0] = hostWelcome.spawn[0];
        p.pose.position[1] = hostWelcome.spawn[1];
        p.pose.position[2] = hostWelcome.spawn[2];
    }
    p.id = presence.id;
    p.name = presence.name;
    p.pose.name = presence.name;
    p.lastHeard = now;
    if (presence.event == Presence::Event::Joined)
        noteChat({ChatEntry::Kind::Joined, ChatCode::None, Goodbye::Reason::Quit, presence.name, {}, now});
}

void JoinSession::receive() {
    if (joinState == State::Playing || joinState == State::Greeting) pump();
    dropSignalChanges();
}

// A joiner's world never ticks: the host works out every signal and announces each cell it changes, dust
// power included. What this world's writes note for the tick's signal pass (announced changes, the
// player's own edits shown at once) would never be taken, and would pile up for as long as the game runs.
void JoinSession::dropSignalChanges() {
    world.pendingSignalChanges().clear();
}

void JoinSession::step(const Pose& pose) {
    if (joinState == State::Refused || joinState == State::Disconnected) {
        dropSignalChanges();
        return;
    }
    const bool wasGreeting = joinState == State::Greeting;
    pump();
    dropSignalChanges();
    const auto now = SessionClock::now();
    if (!link.linkUp()) {
        end(State::Disconnected,
            link.linkDownReason().empty() ? "the connection ended" : link.linkDownReason());
        return;
    }
    if (joinState == State::Greeting) {
        if (now - greeted > GREETING_TIMEOUT) end(State::Disconnected, "the host did not answer");
        return;
    }
    // Welcomed just now: `pose` is from before the game put its player at the welcome's spawn, so the
    // first pose goes with the next step.
    if (wasGreeting) return;
    Pose mine = pose;
    mine.name = config.name;
    mine.correction = appliedCorrection;
    send(host, mine); // the host checks edits against it and tells the others
    sendRecord(now, false);
    if (!pendingEdits.empty()) {
        for (size_t at = 0; at < pendingEdits.size(); at += MAX_EDITS) {
            BlockEdit edit;
            edit.changes.assign(pendingEdits.begin() + long(at),
                                pendingEdits.begin() + long(std::min(pendingEdits.size(), at + MAX_EDITS)));
            send(host, std::move(edit));
        }
        pendingEdits.clear();
    }
    releaseDropped();
    sendChunkRequests(); // after the pose: the host checks them against it
    keepTime(now);
    dropSilent(now, PLAYER_SILENCE);
    if (!others.count(host)) end(State::Disconnected, "the host went silent");
}

void JoinSession::requestEdit(const BlockChange& change) {
    if (joinState == State::Playing) pendingEdits.push_back(change);
}

void JoinSession::farewell() {
    if (joinState != State::Playing) return;
    sendRecord(SessionClock::now(), true); // what changed since the last is kept too
    send(host, Goodbye{Goodbye::Reason::Quit, {}});
}

bool JoinSession::askChunk(world::ChunkKey key) {
    // Bounded whatever the caller does: the streamer asks for far fewer.
    if (joinState != State::Playing || awaited.size() >= 4096) return false;
    // Left the world a moment ago and not given back yet: the request below covers it.
    held.erase(key);
    if (awaited.emplace(key, std::unordered_map<int, BlockChange>{}).second) toAsk.push_back(key);
    return true;
}

// The linked chunks that have left the world (the streamer dropped them beyond its view) go back to the
// host, which then stops announcing their changes; asked again later, they come with every change.
void JoinSession::releaseDropped() {
    for (auto it = held.begin(); it != held.end();) {
        if (world.findChunk(it->cx, it->cz)) {
            ++it;
            continue;
        }
        toRelease.push_back(*it);
        it = held.erase(it);
    }
}

// Given back first, then asked for: the host takes them in that order, so a chunk given up and asked
// again in one step stays asked.
void JoinSession::sendChunkRequests() {
    size_t asked = 0, released = 0;
    while (asked < toAsk.size() || released < toRelease.size()) {
        ChunkRequest request;
        for (; released < toRelease.size() && request.released.size() < MAX_CHUNK_REQUESTS; ++released)
            request.released.push_back({toRelease[released].cx, toRelease[released].cz});
        // Nothing asked goes before a give-back still waiting for the next message.
        if (released == toRelease.size())
            for (; asked < toAsk.size() && request.chunks.size() < MAX_CHUNK_REQUESTS; ++asked)
                request.chunks.push_back({toAsk[asked].cx, toAsk[asked].cz});
        send(host, std::move(request));
    }
    toAsk.clear();
    toRelease.clear();
}

void JoinSession::chunkSettled(world::ChunkKey key, bool linked) {
    auto it = awaited.find(key);
    if (it == awaited.end()) return;
    std::unordered_map<int, BlockChange> changes = std::move(it->second);
    awaited.erase(it);
    if (!linked) {
        // Given up (left behind, or no answer in time): the host need not serve it or tell of it.
        toRelease.push_back(key);
        return;
    }
    held.insert(key);
    // The host's copy was taken at or after the request, so what was announced since then covers every
    // change the copy may lack; a change it holds already writes the same cell again.
    for (const auto& [cell, c] : changes) world.setBlock(c.x, c.y, c.z, world::Block{c.id, 0, c.state});
}

void JoinSession::applyChange(const BlockChange& c) {
    const world::ChunkKey key{world::chunkCoord(c.x), world::chunkCoord(c.z)};
    // Asked for and on its way: applied once it is linked (whatever light may have made there meanwhile
    // is replaced by it).
    auto it = awaited.find(key);
    if (it != awaited.end()) {
        it->second[world::chunkIndex(world::localCoord(c.x), c.y, world::localCoord(c.z))] = c;
        return;
    }
    // Any chunk not here comes later with the change in it: the host copies it after the request.
    if (world.findChunk(key.cx, key.cz)) world.setBlock(c.x, c.y, c.z, world::Block{c.id, 0, c.state});
}

void JoinSession::applyAnnounced(uint64_t step, const std::vector<BlockChange>& changes) {
    if (step < lastStep) return; // announcements only move forward
    lastStep = step;
    for (const BlockChange& c : changes) {
        if (record) applied.emplace_back(step, c);
        applyChange(c);
    }
}

void JoinSession::handle(const Message& message) {
    const uint64_t sender = message.envelope.sender;
    const auto now = SessionClock::now();
    if (const auto* w = std::get_if<Welcome>(&message.payload)) {
        // Only the host the link dialled speaks for the host: the relay stamps no other connection so.
        if (message.source != host || message.envelope.recipient != id() || joinState != State::Greeting)
            return;
        hostWelcome = *w;
        if (w->hostVersion != PROTOCOL_VERSION) {
            end(State::Refused, "the host speaks protocol version " + std::to_string(w->hostVersion) +
                                    ", this game " + std::to_string(PROTOCOL_VERSION));
            return;
        }
        switch (w->status) {
        case Welcome::Status::Refused:
            end(State::Refused, w->reason.empty() ? refusalText(w->refusal) : w->reason, w->refusal);
            return;
        case Welcome::Status::Proven: {
            // Only over the link our answer sealed: now the name may cross it.
            if (config.secret.empty() || !(challenged && message.sealed)) {
                end(State::Refused, "the host did not ask for the passphrase (net.secret)");
                return;
            }
            Hello named;
            named.name = config.name;
            named.viewDistance = config.viewDistance;
            send(host, named);
            return;
        }
        case Welcome::Status::Challenge:
            if (config.secret.empty()) {
                end(State::Refused, "the host requires a passphrase (net.secret)");
                return;
            }
            if (challenged) return; // one answer per join
            answer(*w);
            return;
        case Welcome::Status::Accepted:
            // With a passphrase, only a welcome sealed under the keys of our answer proves the host knows
            // it; anything else is somebody else's.
            if (!config.secret.empty() && !(challenged && message.sealed)) {
                end(State::Refused, "the host did not ask for the passphrase (net.secret)");
                return;
            }
            joinState = State::Playing;
            notePose(host, Pose{{w->spawn[0], w->spawn[1], w->spawn[2]}, 0, 0, "host"}, now);
            return;
        }
        return;
    }
    if (joinState != State::Playing) return;
    if (sender == host)
        if (auto it = others.find(host); it != others.end()) it->second.lastHeard = now;
    if (handlePing(message, now)) {
        if (auto it = others.find(sender); it != others.end()) it->second.lastHeard = now;
        return;
    }
    if (const auto* pose = std::get_if<Pose>(&message.payload)) {
        notePose(sender, *pose, now);
        return;
    }
    // What changes the world, who plays and what is said come from the host only.
    if (sender != host) return;
    if (const auto* line = std::get_if<ChatLine>(&message.payload)) {
        noteChat({ChatEntry::Kind(int(line->kind)), line->code, Goodbye::Reason::Quit, line->name, line->text,
                  now});
        return;
    }
    if (const auto* presence = std::get_if<Presence>(&message.payload)) {
        handlePresence(*presence, now);
        return;
    }
    if (const auto* fix = std::get_if<Correction>(&message.payload)) {
        correction = *fix;
        return;
    }
    if (const auto* kept = std::get_if<PlayerRecord>(&message.payload)) {
        hostRecord = *kept;
        return;
    }
    if (const auto* data = std::get_if<ChunkData>(&message.payload)) {
        // Only what was asked for is taken: nothing else may overwrite a cell.
        const world::ChunkKey key{data->cx, data->cz};
        if (awaited.count(key) && onChunkData && onChunkData(key, data->cells)) ++chunkCount;
    } else if (const auto* changes = std::get_if<CellChanges>(&message.payload)) {
        applyAnnounced(changes->step, changes->changes);
    } else if (const auto* edit = std::get_if<BlockEdit>(&message.payload)) {
        applyAnnounced(edit->step, edit->changes); // the host's answer to edits it turned down
    } else if (const auto* poses = std::get_if<PlayerPoses>(&message.payload)) {
        for (const PlayerPose& p : poses->players)
            if (p.id != id()) notePose(p.id, p.pose, now);
    } else if (const auto* mobs = std::get_if<MobPoses>(&message.payload)) {
        lastMobs = mobs->mobs;
    } else if (const auto* goodbye = std::get_if<Goodbye>(&message.payload)) {
        hostGoodbye = goodbye->reason;
        std::string text = goodbye->reason == Goodbye::Reason::Kicked   ? "kicked by an operator"
                           : goodbye->reason == Goodbye::Reason::Banned ? "banned by an operator"
                                                                        : "the host has left";
        if (!goodbye->text.empty()) text += ": " + goodbye->text;
        end(State::Disconnected, text);
    }
}

} // namespace session
