// Host and join sessions over the relay.
// Main thread only: called between fixed steps; reads and writes the given World and sends through the
// given link.
#include "core/net/session/session.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <spdlog/spdlog.h>

#include "world/block_registry.h"

namespace core::net {

namespace {

// Runs both ends of a multiplayer world: the host session owns the real world and judges what
// joiners ask for, the join session keeps a copy that follows the host. Each step first pumps the
// link, which decodes incoming messages and passes them to the session's handle, and then sends
// what has gathered since. A joiner greets, may have to answer a challenge, is welcomed, and from
// then on streams its pose, edits and chunk requests. The host queues chunk requests, applies
// accepted edits and announces them in one batch later in the same step. The table of other
// players, refreshed by poses and pings, decides who has gone silent.
constexpr auto PING_INTERVAL = std::chrono::seconds(1);
// Ten ping intervals long, so a few lost or late pings do not end a player's stay.
constexpr auto PLAYER_SILENCE = std::chrono::seconds(10);
constexpr auto GREETING_TIMEOUT = std::chrono::seconds(15);
// Turns editsPerSecond into a window counted in steps; it has to match the rate at which
// HostSession::step is called, or the edit limit stretches or shrinks with it.
constexpr int STEPS_PER_SECOND = 20;

// Microseconds on the local clock. The value means nothing to another machine: a ping's stamp is
// echoed back and compared only with the clock that made it.
uint64_t stampNow(SessionClock::time_point now) {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
}

} // namespace

// Three bytes per cell in the order of the chunk's own array: id low byte, id high byte, state. Id
// 0x1234 with state 5 becomes 34 12 05. installChunk reads the same layout, so the two must change
// together. Light is not sent.
std::vector<uint8_t> chunkCells(const world::Chunk& chunk) {
    std::vector<uint8_t> cells(CHUNK_WIRE_BYTES);
    for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
        const world::Block b = chunk.blocks[i];
        cells[size_t(i) * 3] = uint8_t(b.id);
        cells[size_t(i) * 3 + 1] = uint8_t(b.id >> 8);
        cells[size_t(i) * 3 + 2] = b.state;
    }
    return cells;
}

// Reduces each mob's facing to one yaw angle in degrees, measured from +x towards +z: facing (0,
// 0, 1) gives 90. The vertical part of the facing is lost.
std::vector<MobPose> mobPoses(const std::vector<world::MobView>& mobs) {
    std::vector<MobPose> poses;
    poses.reserve(mobs.size());
    for (const world::MobView& mob : mobs) {
        // With no horizontal facing there is no angle to take, so the yaw becomes 0, which
        // mobViews turns back into a mob facing +x.
        const bool faces = mob.facing.x != 0.0f || mob.facing.z != 0.0f;
        const float yaw =
            faces ? std::atan2(mob.facing.z, mob.facing.x) * (180.0f / std::numbers::pi_v<float>) : 0.0f;
        poses.push_back({mob.id, {mob.position.x, mob.position.y, mob.position.z}, yaw});
    }
    return poses;
}

// The inverse of mobPoses up to length and tilt: the facing comes back as a horizontal unit
// vector, so yaw 90 gives about (0, 0, 1).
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

// --- Shared ---

SessionBase::SessionBase(FrameLink& relayLink, uint64_t ownId)
    : link(relayLink), inbox(ownId), outbox(ownId) {}

// The single way out for both kinds of session: the outbox wraps the payload for its recipient,
// then the link takes over the encoded body.
void SessionBase::send(uint64_t recipient, Payload payload) {
    EncodedMessage m = outbox.make(recipient, std::move(payload));
    link.sendFrame(m.type, std::move(m.body));
}

// What the inbox does not accept is dropped here, before a session sees it. The handlers run
// inside the poll, so replies are sent while frames are still being delivered.
void SessionBase::pump() {
    link.pollFrames([this](uint32_t type, const std::vector<uint8_t>& body) {
        if (std::optional<Message> m = inbox.accept(type, body.data(), body.size())) handle(*m);
    });
}

// Does nothing until a full interval has passed since the last ping, so it can be called on each
// step.
void SessionBase::keepTime(SessionClock::time_point now) {
    if (now - lastPing < PING_INTERVAL) return;
    lastPing = now;
    send(EVERYONE, Ping{stampNow(now), false});
}

// Returns true when the message was a ping of either kind, so the caller can stop there. A request
// is sent back with its stamp untouched; a reply yields the round trip.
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
    // The comparison keeps the unsigned difference from wrapping when the stamp lies ahead of the
    // clock. Sent at 5,000,000 and back at 5,042,500 microseconds gives 42.5 ms.
    if (it != others.end() && sentAt <= at) it->second.rttMilliseconds = double(at - sentAt) / 1000.0;
    return true;
}

// Creates the player's entry on first sight and refreshes it afterwards; a round trip already
// measured is kept. It also counts as hearing from the player, which is what the silence checks
// look at.
void SessionBase::notePose(uint64_t sender, const Pose& pose, SessionClock::time_point now) {
    RemotePlayer& p = others[sender];
    p.id = sender;
    p.name = pose.name;
    p.pose = pose;
    p.lastHeard = now;
}

// Only the joiner uses this. The host walks its admitted players itself, because there a timeout
// must also clear the admission and the inbox state.
void SessionBase::dropSilent(SessionClock::time_point now, SessionClock::duration silence) {
    for (auto it = others.begin(); it != others.end();) {
        if (now - it->second.lastHeard > silence)
            it = others.erase(it);
        else
            ++it;
    }
}

// --- Host ---

HostSession::HostSession(FrameLink& relayLink, world::World& hostWorld, HostConfig hostConfig, uint64_t ownId)
    : SessionBase(relayLink, ownId), world(hostWorld), config(std::move(hostConfig)) {
    if (!config.secret.empty()) {
        inbox.requireTags(messageKey(config.secret));
        outbox.tagWith(messageKey(config.secret));
    }
}

// Queues a change for the next step's announcement; it does not touch the world, so the caller has
// to apply the change itself.
void HostSession::noteChange(int32_t x, int32_t y, int32_t z, world::Block block) {
    batch.push_back({x, y, z, block.id, block.state});
}

// Runs one world tick with the world's cell writes recorded into tickWrites, then appends them to
// the batch so joiners get the results instead of simulating them.
void HostSession::tickWorld() {
    tickWrites.clear();
    auto note = [this] {
        world.recordWrites(nullptr);
        for (const world::CellWrite& w : tickWrites)
            batch.push_back({w.x, w.y, w.z, w.block.id, w.block.state});
    };
    // The world holds a pointer to tickWrites from here on; note takes it away again on both the
    // normal and the throwing path, before the list is read.
    world.recordWrites(&tickWrites);
    try {
        world.tick();
    } catch (...) {
        note(); // a chunk file failed under the tick: what it changed before still goes out
        throw;
    }
    note();
    // Keep a busy step's capacity for the next, but not an outlier's.
    if (tickWrites.capacity() > 65536) tickWrites = {};
}

// The order matters: pump applies the joiners' edits and fills the batch, serveChunks then copies
// chunks that already contain them, and the announcement follows. A joiner that receives both
// writes the same final values twice, which changes nothing.
void HostSession::step(const Pose& hostPose, float timeOfDay, const std::vector<MobPose>& mobs) {
    ++steps;
    currentTimeOfDay = timeOfDay;
    // Remembered because admit, which runs inside pump, uses the host's position and time of day
    // for a newcomer's welcome.
    currentPose = hostPose;
    currentPose.name = config.name;
    pump();
    serveChunks();
    // One announcement per step, in the order the changes were applied; a long batch is split.
    for (size_t at = 0; at < batch.size(); at += MAX_EDITS) {
        BlockEdit edit;
        // All pieces of a split batch carry the same step number; the joiner drops only lower
        // numbers, so the later pieces still get through.
        edit.step = steps;
        edit.changes.assign(batch.begin() + long(at),
                            batch.begin() + long(std::min(batch.size(), at + MAX_EDITS)));
        send(EVERYONE, std::move(edit));
    }
    batch.clear();
    if (!admitted.empty()) {
        send(EVERYONE, currentPose);
        // Every fourth step, which at 20 steps a second is five times a second. Mobs beyond the
        // first MAX_MOBS are left out of the message.
        if (steps % 4 == 0 && !mobs.empty()) {
            MobPoses m;
            m.mobs.assign(mobs.begin(), mobs.begin() + long(std::min(mobs.size(), MAX_MOBS)));
            send(EVERYONE, std::move(m));
        }
    }
    const auto now = SessionClock::now();
    keepTime(now);
    // A joiner that went silent (killed, cut off) is forgotten; the game goes on.
    for (auto it = admitted.begin(); it != admitted.end();) {
        auto other = others.find(it->first);
        // A player without an entry in others counts as timed out, so admitted and others must be
        // filled together, as admit does. Poses and pings move lastHeard; edits and chunk requests
        // do not.
        if (other == others.end() || now - other->second.lastHeard > PLAYER_SILENCE) {
            spdlog::info("[net] Player {:016x} timed out", it->first);
            if (other != others.end()) others.erase(other);
            inbox.forget(it->first);
            it = admitted.erase(it);
        } else {
            ++it;
        }
    }
}

void HostSession::farewell() {
    send(EVERYONE, Goodbye{Goodbye::Reason::Quit});
}

// The reason is cut to MAX_REASON_BYTES for the message, while the log keeps it whole.
void HostSession::refuse(uint64_t peer, const std::string& reason) {
    Welcome w;
    w.status = Welcome::Status::Refused;
    w.reason = reason.substr(0, MAX_REASON_BYTES);
    send(peer, w);
    spdlog::warn("[net] Refused player {:016x}: {}", peer, reason);
    inbox.forget(peer);
}

// With a secret set, admission takes two hellos: the first earns a challenge, the second carries
// the answer. Without one, the first hello is enough. The version is compared before either, so a
// mismatch is reported as such and not as a wrong secret.
void HostSession::admit(const Envelope& envelope, const Hello& hello) {
    const uint64_t peer = envelope.sender;
    if (admitted.count(peer)) return; // a repeated hello changes nothing
    if (hello.version != PROTOCOL_VERSION) {
        refuse(peer, "protocol version " + std::to_string(hello.version) + " is not the host's version " +
                         std::to_string(PROTOCOL_VERSION));
        return;
    }
    if (!config.secret.empty()) {
        auto challenge = challenges.find(peer);
        // A hello that claims an answer when no challenge is on record is treated like a first
        // hello and gets a fresh challenge.
        if (!hello.answered || challenge == challenges.end()) {
            // Bounded: a peer that sends hellos under ever new ids only replaces old challenges.
            if (challenges.size() >= 64) challenges.erase(challenges.begin());
            Welcome w;
            w.status = Welcome::Status::Challenge;
            w.challenge = makeChallenge();
            challenges[peer] = w.challenge;
            send(peer, w);
            return;
        }
        const bool good = verifyAnswer(config.secret, challenge->second, peer, hello.answer);
        challenges.erase(challenge); // each challenge is answered once
        if (!good) {
            refuse(peer, "wrong net.secret");
            return;
        }
    }
    // Counts joiners only: a limit of 4 means four players besides the host. Coming after the
    // secret, it tells only peers that answered correctly that the world is full.
    if (admitted.size() >= config.maxPlayers) {
        refuse(peer, "the world is full");
        return;
    }
    admitted[peer] = {};
    Welcome w;
    w.status = Welcome::Status::Accepted;
    w.spawn[0] = currentPose.position[0];
    w.spawn[1] = currentPose.position[1];
    w.spawn[2] = currentPose.position[2];
    w.timeOfDay = std::clamp(currentTimeOfDay, 0.0f, 1.0f);
    send(peer, w);
    // Gives the newcomer an entry in others at the spawn point before its own first pose arrives.
    // Without it the silence check would drop the player at once, and checkEdit and wantsChunk
    // would have no position to measure from.
    notePose(
        peer,
        Pose{{currentPose.position[0], currentPose.position[1], currentPose.position[2]}, 0, 0, hello.name},
        SessionClock::now());
    spdlog::info("[net] Player \"{}\" joined ({:016x})", hello.name, peer);
}

// Judges one change without applying it. The rate limit comes last because passing it records the
// edit, so changes refused for other reasons use up none of the allowance.
EditVerdict HostSession::checkEdit(uint64_t peer, const BlockChange& change) {
    auto player = admitted.find(peer);
    auto pose = others.find(peer);
    if (player == admitted.end() || pose == others.end()) return EditVerdict::NotAPlayer;
    // Air, or a block of the table; ids the table does not define (fluids, relays, nothing) are refused.
    if (change.id != 0 && world::BlockRegistry::instance().get(change.id).id != change.id)
        return EditVerdict::UnknownBlock;
    const float* eye = pose->second.pose.position;
    // Measured to the middle of the cell, hence the half: cell x 10 seen from 10.5 is at distance
    // 0 on that axis.
    const float dx = float(change.x) + 0.5f - eye[0], dy = float(change.y) + 0.5f - eye[1],
                dz = float(change.z) + 0.5f - eye[2];
    // Compares squares to avoid a root: offsets 3, 0, 4 give 25, which is within a reach of 6
    // (36).
    if (dx * dx + dy * dy + dz * dz > config.reach * config.reach) return EditVerdict::OutOfReach;
    if (!world.findChunk(world::chunkCoord(change.x), world::chunkCoord(change.z)))
        return EditVerdict::NotLoaded;
    // The steps of this player's recent accepted edits, oldest first. An entry from step 100
    // leaves at step 120, so the limit holds over a sliding second and not per calendar second.
    auto& times = player->second.editSteps;
    while (!times.empty() && times.front() + STEPS_PER_SECOND <= steps) times.pop_front();
    if (times.size() >= size_t(config.editsPerSecond)) return EditVerdict::TooFast;
    times.push_back(steps);
    return EditVerdict::Applied;
}

// Accepts a square around the player's last known position, one chunk wider than the view, since
// that position can lag behind the one the joiner asked from.
bool HostSession::wantsChunk(uint64_t peer, int32_t cx, int32_t cz) const {
    auto pose = others.find(peer);
    if (pose == others.end()) return false;
    // Floor before the cast, because a plain cast rounds towards zero: -0.5 has to become block
    // -1, not block 0 in the next chunk.
    const int32_t pcx = world::chunkCoord(int32_t(std::floor(pose->second.pose.position[0])));
    const int32_t pcz = world::chunkCoord(int32_t(std::floor(pose->second.pose.position[2])));
    const int32_t r = config.viewDistance + 1;
    return std::abs(cx - pcx) <= r && std::abs(cz - pcz) <= r;
}

// Works the queue off front first under two limits, a count and a time budget per step. The budget
// is tested only from the second turn on, so a slow load cannot stall the queue for good.
void HostSession::serveChunks() {
    const auto start = SessionClock::now();
    for (size_t n = 0; n < config.chunksPerStep && !chunkQueue.empty(); ++n) {
        if (n > 0 && SessionClock::now() - start > config.chunkBudget) break; // the rest next step
        const auto [peer, c] = chunkQueue.front();
        chunkQueue.pop_front();
        // Requests of a player who has left stay in the queue and are discarded here, before a
        // chunk is loaded for them.
        if (!admitted.count(peer)) continue;
        // A loaded chunk is served as it is; another is loaded from its file or generated as air (the
        // world's own rules), like any chunk the host's own player walks into.
        std::shared_ptr<world::Chunk> chunk = world.getOrCreateChunk(c[0], c[1]);
        send(peer, ChunkData{c[0], c[1], chunkCells(*chunk)});
        ++served;
    }
}

// Hello is handled before the admission check because its sender is not admitted yet.
void HostSession::handle(const Message& message) {
    const uint64_t peer = message.envelope.sender;
    const auto now = SessionClock::now();
    if (const auto* hello = std::get_if<Hello>(&message.payload)) {
        // A joiner's first hello goes to everyone, as it does not know the host's id; the one
        // answering a challenge is addressed to the host.
        if (message.envelope.recipient == EVERYONE || message.envelope.recipient == id())
            admit(message.envelope, *hello);
        return;
    }
    // Everything else only from admitted players; a stranger's messages are dropped unread.
    if (!admitted.count(peer)) return;
    if (handlePing(message, now)) {
        if (auto it = others.find(peer); it != others.end()) it->second.lastHeard = now;
        return;
    }
    if (const auto* pose = std::get_if<Pose>(&message.payload)) {
        notePose(peer, *pose, now);
    } else if (const auto* request = std::get_if<ChunkRequest>(&message.payload)) {
        // Only chunks around the asker, and at most a view's worth queued per player.
        size_t queuedForPeer = 0;
        for (const auto& q : chunkQueue) queuedForPeer += q.first == peer;
        // The number of chunks wantsChunk can accept around one position: a view distance of 8
        // gives 19 * 19 = 361. Requests already waiting in the queue count towards it.
        const size_t cap = size_t((2 * config.viewDistance + 3) * (2 * config.viewDistance + 3));
        for (const auto& c : request->chunks)
            if (wantsChunk(peer, c[0], c[1]) && queuedForPeer++ < cap) chunkQueue.emplace_back(peer, c);
    } else if (const auto* edit = std::get_if<BlockEdit>(&message.payload)) {
        BlockEdit corrections;
        corrections.step = steps;
        // Each change is judged on its own, so a refused one does not hold back the others in the
        // same message.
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
            // Announced later in this same step to everyone, whereas corrections go straight back
            // to the asker alone.
            batch.push_back(change);
        }
        if (!corrections.changes.empty()) send(peer, std::move(corrections));
    } else if (std::holds_alternative<Goodbye>(message.payload)) {
        // Logged before the erasures below, which remove the name.
        spdlog::info("[net] Player \"{}\" left", others.count(peer) ? others[peer].name : std::string("?"));
        admitted.erase(peer);
        others.erase(peer);
        inbox.forget(peer);
    }
}

// --- Joiner ---

JoinSession::JoinSession(FrameLink& relayLink, world::World& joinWorld, JoinConfig joinConfig, uint64_t ownId)
    : SessionBase(relayLink, ownId), world(joinWorld), config(std::move(joinConfig)) {
    // A host with a passphrase tags what it sends; one without it welcomes without a challenge, and
    // then nothing is tagged either way.
    if (!config.secret.empty()) inbox.requireTags(messageKey(config.secret));
    // The first hello leaves from the constructor, so the link must be ready for sending by then,
    // and the greeting timeout starts here.
    greet(false, {});
}

// Restarts the timeout each time, so answering a challenge gives the host another full 15 seconds.
void JoinSession::greet(bool answered, const std::array<uint8_t, AUTH_BYTES>& answer) {
    Hello hello;
    hello.name = config.name;
    hello.answered = answered;
    hello.answer = answer;
    send(host == 0 ? EVERYONE : host, hello);
    greeted = SessionClock::now();
}

// Refused and Disconnected are final and the first reason stays: a later "the host went silent"
// cannot replace "the host has left".
void JoinSession::end(State state, const std::string& reason) {
    if (joinState == State::Refused || joinState == State::Disconnected) return;
    joinState = state;
    why = reason;
}

void JoinSession::step(const Pose& pose) {
    if (joinState == State::Refused || joinState == State::Disconnected) return;
    pump();
    const auto now = SessionClock::now();
    if (!link.linkUp()) {
        // Falls back to a general text when the link gives no reason of its own.
        end(State::Disconnected,
            link.linkDownReason().empty() ? "the connection ended" : link.linkDownReason());
        return;
    }
    if (joinState == State::Greeting) {
        if (now - greeted > GREETING_TIMEOUT) end(State::Disconnected, "the host did not answer");
        return;
    }
    Pose mine = pose;
    mine.name = config.name;
    send(EVERYONE, mine); // the host checks edits against it; the others draw the figure
    if (!pendingEdits.empty()) {
        for (size_t at = 0; at < pendingEdits.size(); at += MAX_EDITS) {
            // The step field is left alone here: the host stamps its announcements with its own
            // step and does not read the joiner's.
            BlockEdit edit;
            edit.changes.assign(pendingEdits.begin() + long(at),
                                pendingEdits.begin() + long(std::min(pendingEdits.size(), at + MAX_EDITS)));
            send(host, std::move(edit));
        }
        pendingEdits.clear();
    }
    askForChunks(pose);
    keepTime(now);
    dropSilent(now, PLAYER_SILENCE);
    // Works because the accepted welcome puts the host into others, and dropSilent has just
    // removed it if nothing was heard for ten seconds.
    if (!others.count(host)) end(State::Disconnected, "the host went silent");
}

// Held until the next step sends it. Before the welcome and after the end, changes are dropped.
void JoinSession::requestEdit(const BlockChange& change) {
    if (joinState == State::Playing) pendingEdits.push_back(change);
}

void JoinSession::farewell() {
    if (joinState == State::Playing) send(host, Goodbye{Goodbye::Reason::Quit});
}

// Asks for chunks in view that are neither here nor on the way. With a view distance of 8 that is
// at most 17 * 17 = 289 candidates, rescanned on each call.
void JoinSession::askForChunks(const Pose& pose) {
    const int32_t pcx = world::chunkCoord(int32_t(std::floor(pose.position[0])));
    const int32_t pcz = world::chunkCoord(int32_t(std::floor(pose.position[2])));
    const int32_t r = config.viewDistance;
    // Nearest first, so the ground under the player comes before the horizon.
    std::vector<std::pair<int32_t, std::array<int32_t, 2>>> wanted;
    for (int32_t dz = -r; dz <= r; ++dz)
        for (int32_t dx = -r; dx <= r; ++dx) {
            const std::pair<int32_t, int32_t> key{pcx + dx, pcz + dz};
            if (have.count(key) || asked.count(key)) continue;
            wanted.push_back({dx * dx + dz * dz, {pcx + dx, pcz + dz}});
        }
    std::sort(wanted.begin(), wanted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ChunkRequest request;
    for (const auto& w : wanted) {
        // Two limits: chunks on the way in total, and chunks in one message. What does not fit is
        // found again in a later step, once arrivals have shrunk asked.
        if (asked.size() >= config.maxOutstandingChunks || request.chunks.size() >= MAX_CHUNK_REQUESTS) break;
        request.chunks.push_back(w.second);
        asked.insert({w.second[0], w.second[1]});
    }
    if (!request.chunks.empty()) send(host, std::move(request));
}

// Overwrites a whole chunk with the host's cells, then rebuilds what is derived from them. The
// cells must hold three bytes for each cell, laid out as chunkCells writes them.
void JoinSession::installChunk(const ChunkData& data) {
    const std::pair<int32_t, int32_t> key{data.cx, data.cz};
    if (!asked.erase(key)) return; // never asked for (or already here): not trusted to overwrite anything
    std::shared_ptr<world::Chunk> chunk = world.getOrCreateChunk(data.cx, data.cz);
    const world::BlockRegistry& registry = world::BlockRegistry::instance();
    // Light sources are only noted during the loop; their light is spread once all cells and the
    // sky light are in place.
    std::vector<glm::ivec3> lights;
    // The index packs x in the low four bits, z in the next four and y above: i = 4660 is x 4, z
    // 3, y 18.
    for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
        const uint16_t id = uint16_t(data.cells[size_t(i) * 3] | data.cells[size_t(i) * 3 + 1] << 8);
        chunk->blocks[i] = world::Block{id, 0, data.cells[size_t(i) * 3 + 2]};
        if (registry.get(id).lightLevel != 0)
            lights.push_back({data.cx * 16 + (i & 15), i >> 8, data.cz * 16 + ((i >> 4) & 15)});
    }
    // The loop wrote the block array directly, so the chunk's own counts have to be brought up to
    // date.
    chunk->recount();
    chunk->dirty = true;
    chunk->unsaved = false;
    // Light is the receiver's own work: it follows from the cells.
    world.initChunkSkyLight(data.cx, data.cz);
    for (const glm::ivec3& p : lights) world.addBlockLight(p, registry.get(world.getBlock(p).id).lightLevel);
    // Goes along all four edges, since neighbouring chunks may have been built while this one was
    // missing or different. Corners are marked twice, which does no harm.
    for (int l = 0; l < 16; ++l) {
        world.markNeighboursDirty(data.cx, data.cz, 0, l);
        world.markNeighboursDirty(data.cx, data.cz, 15, l);
        world.markNeighboursDirty(data.cx, data.cz, l, 0);
        world.markNeighboursDirty(data.cx, data.cz, l, 15);
    }
    have.insert(key);
    ++chunkCount;
    // Called last, so the listener finds the chunk filled, lit and counted as present.
    if (onChunk) onChunk(data.cx, data.cz);
}

void JoinSession::handle(const Message& message) {
    const uint64_t sender = message.envelope.sender;
    const auto now = SessionClock::now();
    if (const auto* w = std::get_if<Welcome>(&message.payload)) {
        // A welcome counts only when addressed to this player and only while greeting. A challenge
        // leaves the state at Greeting, so the final welcome still passes.
        if (message.envelope.recipient != id() || joinState != State::Greeting) return;
        host = sender;
        hostWelcome = *w;
        if (w->hostVersion != PROTOCOL_VERSION) {
            end(State::Refused, "the host speaks protocol version " + std::to_string(w->hostVersion) +
                                    ", this game " + std::to_string(PROTOCOL_VERSION));
            return;
        }
        switch (w->status) {
        case Welcome::Status::Refused:
            end(State::Refused, w->reason);
            return;
        case Welcome::Status::Challenge:
            if (config.secret.empty()) {
                end(State::Refused, "the host requires a passphrase (net.secret)");
                return;
            }
            challenged = true;
            // Set before the reply below, so the answering hello is already tagged.
            outbox.tagWith(messageKey(config.secret));
            greet(true, answerChallenge(config.secret, w->challenge, id()));
            return;
        case Welcome::Status::Accepted:
            if (!challenged) inbox.requireTags(std::nullopt);
            joinState = State::Playing;
            // Enters the host as heard from just now, so that step does not report it silent
            // before its first pose or ping.
            notePose(host, Pose{{w->spawn[0], w->spawn[1], w->spawn[2]}, 0, 0, "host"}, now);
            return;
        }
        return;
    }
    if (joinState != State::Playing) return;
    if (handlePing(message, now)) {
        if (auto it = others.find(sender); it != others.end()) it->second.lastHeard = now;
        return;
    }
    if (const auto* pose = std::get_if<Pose>(&message.payload)) {
        notePose(sender, *pose, now);
        return;
    }
    // What changes the world comes from the host only.
    if (sender != host) return;
    if (const auto* data = std::get_if<ChunkData>(&message.payload)) {
        installChunk(*data);
    } else if (const auto* edit = std::get_if<BlockEdit>(&message.payload)) {
        // Equal steps pass on purpose: a split batch and the corrections sent during that step
        // share one number.
        if (edit->step < lastStep) return; // announcements only move forward
        lastStep = edit->step;
        for (const BlockChange& c : edit->changes) {
            if (record) applied.emplace_back(edit->step, c);
            // A chunk not here yet arrives later with the change in it.
            if (!world.findChunk(world::chunkCoord(c.x), world::chunkCoord(c.z))) continue;
            world.setBlock(c.x, c.y, c.z, world::Block{c.id, 0, c.state});
        }
    } else if (const auto* mobs = std::get_if<MobPoses>(&message.payload)) {
        // Each message replaces the whole list, so a mob missing from it is gone from the joiner's
        // view.
        lastMobs = mobs->mobs;
    } else if (std::holds_alternative<Goodbye>(message.payload)) {
        end(State::Disconnected, "the host has left");
    }
}

} // namespace core::net
