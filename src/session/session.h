// Playing together over the relay: the host session (the one authority of its world: admits joiners,
// serves them chunks, checks and applies their edits and announces every applied change) and the join
// session (asks for the chunks around it, sends its edits to the host and applies what the host
// announces or answers). Both speak the message protocol through a FrameLink (the relay's host port or
// a joiner's RelayLink) and know nothing of windows or GL, so tests and the headless test peer drive them
// exactly as the game does. Main thread only: the game calls them between its fixed steps; they read and
// write the World they are given and send through their link.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/net/frame_link.h"
#include "core/net/host_link.h"
#include "session/player_records.h"
#include "session/protocol.h"
#include "session/relay_link.h"
#include "utils/thread_pool.h"
#include "world/entities/mobs.h"
#include "world/world.h"

namespace session {

using SessionClock = std::chrono::steady_clock;

/// Another player as this game sees it.
struct RemotePlayer {
    uint64_t id = 0;
    std::string name;
    Pose pose;
    SessionClock::time_point lastHeard{};
    std::optional<double> rttMilliseconds; // from the last answered ping
};

/// A line of the chat as a game shows it: what the host sent (ChatLine) and the notices of players who
/// joined or left (Presence), in the order they arrived.
struct ChatEntry {
    enum class Kind { Chat, Emote, Whisper, WhisperSent, Notice, Refused, Joined, Left };
    Kind kind = Kind::Chat;
    ChatCode code = ChatCode::None;                      // with Refused
    Goodbye::Reason leaveReason = Goodbye::Reason::Quit; // with Left
    std::string name;
    std::string text;
    SessionClock::time_point at{};
};

/// What both sessions share: the link, the inbox and outbox, other players' poses and round-trip times.
class SessionBase {
  public:
    explicit SessionBase(core::FrameLink& link, uint64_t ownId);
    virtual ~SessionBase() = default;

    uint64_t id() const { return outbox.id(); }
    const std::map<uint64_t, RemotePlayer>& players() const { return others; }
    const Inbox& received() const { return inbox; }
    core::FrameLink& relay() { return link; }
    /// The chat lines and notices that arrived since the last call, oldest first (at most MAX_CHAT_KEPT
    /// wait: a game that never reads loses the oldest).
    std::vector<ChatEntry> takeChat();
    static constexpr size_t MAX_CHAT_KEPT = 256;

  protected:
    void send(uint64_t recipient, Payload payload);
    /// Sends through the relay to `route` (a connection number the relay knows) a message whose envelope
    /// names `recipient` (the id that connection asked for).
    void sendVia(uint64_t route, uint64_t recipient, Payload payload);
    /// Reads what arrived and hands each kept message to handle(), each departure to departed().
    void pump();
    virtual void handle(const Message& message) = 0;
    virtual void departed(uint64_t) {}
    /// About once a second: the host pings everyone, a joiner the host and one other player in turn.
    /// Answers pings; updates round-trip times.
    void keepTime(SessionClock::time_point now);
    bool handlePing(const Message& message, SessionClock::time_point now);
    void notePose(uint64_t sender, const Pose& pose, SessionClock::time_point now);
    /// Forgets players not heard from for `silence`.
    void dropSilent(SessionClock::time_point now, SessionClock::duration silence);
    void noteChat(ChatEntry entry);

    core::FrameLink& link;
    Inbox inbox;
    Outbox outbox;
    std::map<uint64_t, RemotePlayer> others;
    SessionClock::time_point lastPing{};
    uint64_t lastPinged = 0; // the other player a joiner pinged last
    std::deque<ChatEntry> chat;
};

struct HostConfig {
    std::string name = "host";
    std::string secret; // empty: no challenge (only allowed on loopback; the engine checks)
    float reach = 6.0f; // blocks from a player's eye to the centre of a cell it may edit
    int editsPerSecond = 20;
    // Chunk answers each joiner gets at most, in compressed bytes per second (bursts up to a second's
    // worth): a new joiner's view fills as fast as this allows, whoever else plays.
    double chunkBytesPerSecond = 2.0 * 1024 * 1024;
    // The host's view distance: it keeps the world loaded this far around every player (the engine's
    // streamer does), serves a player the chunks within it plus one, and tells joiners in its welcome.
    int viewDistance = 8;
    // Main-thread time one round of chunk copies may take, so a burst of requests never stalls a frame;
    // what is left is copied in the next round.
    std::chrono::microseconds chunkBudget{1000};
    // Workers that compress the copied cells. 0: compressed on the main thread as they are copied (the
    // plain form, kept for comparison).
    size_t packThreads = 1;
    size_t maxPacksInFlight = 32; // copied, not yet compressed and sent
    size_t maxPlayers = 31;
    // Other players' poses each joiner gets per step, the host's among them: nearer ones and those not
    // sent for longest first. A joiner's download stays the same however many play; with few players
    // every pose goes out every step.
    size_t posesPerStep = 2;

    // The host plays itself (the game's own window): its figure is sent to joiners, its name is taken and
    // it is an operator. A dedicated server does not (its console speaks as `name`).
    bool hostPlayer = true;
    // The world folder: ops.txt, banned.txt, allow.txt and players/<name>.dat. Empty: nothing is kept.
    std::string worldDirectory;
    // Where a new name starts (an eye position); unset: where the host's player stands.
    std::optional<std::array<float, 3>> spawn;
    // Movement a joiner's pose may show: walking, falling and jumping always, flying when allowed, with
    // `movementSlackSeconds` of its fastest movement as slack for a late or bunched pose.
    bool checkMovement = true;
    bool allowFlight = true; // net.allow_flight
    float movementSlackSeconds = 1.0f;
    // Chat lines (commands included) a player may send: a burst of `chatBurst`, then `chatPerSecond`.
    double chatBurst = 8;
    double chatPerSecond = 2;
};

/// What the host's commands reach beyond the session: the game that hosts answers them.
struct HostHooks {
    std::function<bool()> save;                        // /save: writes the world now; true when it went well
    std::function<void()> stop;                        // /stop: saves and ends the game
    std::function<void(float)> setTimeOfDay;           // /time set PHASE (0..1)
    std::function<void(float, float, float)> moveHost; // /tp of the host's own player (an eye position)
};

/// Why the host turned an edit down, for the counters and the tests.
enum class EditVerdict { Applied, UnknownBlock, OutOfReach, NotLoaded, TooFast, NotAPlayer, Unbreakable };

/// Why the host refused a joiner's move, for the counters and the tests.
enum class MoveVerdict { Accepted, TooFar, TooHigh, TooFast };

class HostSession : public SessionBase {
  public:
    /// The host speaks as core::HOST_PEER through the relay's host port. With a passphrase its key is
    /// derived here, once per session, under a fresh salt.
    HostSession(core::HostLink& link, world::World& world, HostConfig config);

    ~HostSession() override;
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    /// Called once per fixed step, after the world has ticked: reads messages, applies joiners' edits,
    /// announces this step's changes, sends the host's pose and its mobs' poses, and serves chunk
    /// requests: a requested chunk that is loaded is copied (within the budget) right after the
    /// announcement, so the copy holds exactly the changes announced so far, and sent once a worker has
    /// compressed it; one that is not loaded waits for the world around that player to load it.
    void step(const Pose& hostPose, float timeOfDay, const std::vector<MobPose>& mobs = {});
    /// Between fixed steps (every frame): reads messages, applies joiners' edits and announces them at
    /// once, and serves chunk requests, so nothing waits for the next step.
    void receive();
    /// The chunks the admitted players stand in: the host keeps its view distance loaded around each.
    std::vector<world::ChunkKey> playerChunks() const;
    /// A change the host's player made; announced with the step's batch, after the changes noted before.
    void noteChange(int32_t x, int32_t y, int32_t z, world::Block block);
    /// Changes the game made in its fixed step (the world tick's, recorded with World::recordWrites), in
    /// the order made; announced with the step's batch.
    void noteWrites(const std::vector<world::CellWrite>& writes);
    /// Tells every joiner the host is leaving (after keepRecords, so every record is on disk).
    void farewell();

    /// The commands' reach into the game that hosts.
    void setHooks(HostHooks hooks) { hostHooks = std::move(hooks); }
    /// A line of the host's own player (chat, or a command with operator rights).
    void sayAsHost(std::string_view text);
    /// A command or a line from the console (a dedicated server's standard input): operator rights; the
    /// answers come back as lines (also in takeChat). A line without '/' is said to everyone.
    std::vector<std::string> consoleCommand(std::string_view text);
    /// Writes every playing joiner's record under its name (autosave, shutdown); false when one failed.
    bool keepRecords();
    /// The names of the players, the host's own first when it plays.
    std::vector<std::string> playerNames() const;
    /// The name lists of the world folder.
    const NameList& operators() const { return ops; }
    const NameList& banned() const { return bans; }
    uint64_t moveVerdicts(MoveVerdict verdict) const { return movesJudged[size_t(verdict)]; }
    uint64_t chatDropped() const { return chatDrops; }
    uint64_t verdicts(EditVerdict verdict) const { return editVerdicts[size_t(verdict)]; }
    uint64_t chunksServed() const { return served; }

  private:
    struct Player {
        std::string name; // unique (ASCII case aside) among the players
        bool operatorRights = false;
        std::deque<uint64_t> editSteps;     // the steps of the edits applied within the last second
        std::deque<world::ChunkKey> wanted; // requested, not yet copied
        // Asked for and not given back: the chunks whose changes it is told of (it holds each, or has one
        // on its way, whose copy is taken after the request).
        std::unordered_set<world::ChunkKey, world::ChunkKeyHash> held;
        double chunkBytes = 0; // what it may still be sent now (refilled by time)
        SessionClock::time_point refilled{};
        size_t inFlight = 0;                   // copied, not yet sent
        bool announced = false;                // its join was logged (with the name of its first pose)
        std::map<uint64_t, uint64_t> poseSent; // the step each other player's pose was last sent to it
        // The number of the latest request for each chunk: a copy taken for an earlier one is not sent,
        // since the joiner dropped what was announced for that chunk between the two.
        std::unordered_map<world::ChunkKey, uint64_t, world::ChunkKeyHash> requests;
        uint64_t lastRequest = 0;
        // Movement: the position the host holds for it (its eye), when it was last moved, what it may
        // still move (refilled by time), the feet's height where it last stood, and the last correction.
        std::array<float, 3> position{};
        SessionClock::time_point moved{};
        float horizontalBudget = 0, upBudget = 0, downBudget = 0;
        float groundFeetY = 0;
        uint32_t correction = 0;
        // Chat: what it may still send (refilled by time) and when it was last told it sends too fast.
        double chatTokens = 0;
        SessionClock::time_point chatRefilled{};
        SessionClock::time_point toldTooFast{};
        PlayerRecord record; // inventory and flight as it last sent them; the position is `position`
    };
    // A connection that proved the passphrase and is bound, waiting for its sealed, named hello.
    struct Naming {
        SessionClock::time_point deadline{};
    };
    // A connection that asked to join and was challenged: what its answer must prove.
    struct Challenge {
        uint64_t claimed = 0; // the id it asked for
        std::array<uint8_t, AUTH_BYTES> challenge{};
    };
    // A requested chunk's cells copied on the main thread (layers above the top non-air one left out).
    struct Snapshot {
        uint64_t peer = 0;
        world::ChunkKey key;
        std::vector<world::Block> cells;
        uint64_t request = 0; // the request it answers (Player::requests)
    };
    struct Packed {
        uint64_t peer = 0;
        world::ChunkKey key;
        uint64_t request = 0;
        std::vector<uint8_t> zlib;       // empty: could not be compressed
        std::vector<world::Block> spare; // the copy's storage, for the next copy
    };
    void handle(const Message& message) override;
    void departed(uint64_t source) override;
    void admit(const Message& message, const Hello& hello);
    void welcome(uint64_t connection, uint64_t peer, const Hello& hello, std::optional<core::SealKeys> keys);
    void accept(uint64_t peer, const Hello& hello);
    void refuse(uint64_t connection, uint64_t peer, Refusal refusal, const std::string& reason);
    Refusal checkName(const std::string& name) const;
    // Ends a bound connection after what was sent to it has had time to go out.
    void expelSoon(uint64_t peer);
    void expelDue(SessionClock::time_point now);
    void leaveWith(uint64_t peer, Goodbye::Reason reason);
    std::array<float, 3> spawnFor(const std::optional<PlayerRecord>& kept, uint64_t peer) const;
    MoveVerdict checkMove(Player& player, const Pose& pose, SessionClock::time_point now);
    bool supported(const float* eye) const;
    void correct(uint64_t peer, Player& player);
    // --- Chat and commands (host_chat.cpp) ---
    struct Speaker {
        uint64_t peer = 0; // 0: the console; id(): the host's own player
        std::string name;
        bool operatorRights = false;
    };
    void handleChat(uint64_t peer, Player& player, const Chat& chat, SessionClock::time_point now);
    void speak(const Speaker& speaker, std::string_view text);
    void runCommand(const Speaker& speaker, std::string_view line);
    void reply(const Speaker& speaker, ChatLine line);
    void broadcast(const ChatLine& line);
    std::optional<uint64_t> findPlayer(std::string_view name) const;
    bool isOperator(std::string_view name) const;
    void announce();
    void takeRequest(uint64_t peer, const ChunkRequest& request);
    void sendPoses();
    void leave(uint64_t peer);
    EditVerdict checkEdit(uint64_t peer, const BlockChange& change);
    void serveChunks();
    void sendPacked();
    bool copyWanted(Player& player, uint64_t peer, SessionClock::time_point now);
    bool wantsChunk(uint64_t peer, int32_t cx, int32_t cz) const;
    static Packed pack(Snapshot&& snapshot);

    core::HostLink& port;
    world::World& world;
    HostConfig config;
    uint64_t steps = 0;
    std::map<uint64_t, Player> admitted;
    // Outstanding, one per connection waiting for admission (the relay bounds those), none of which a
    // stranger can push out: each goes with its connection.
    std::map<uint64_t, Challenge> challenges;
    Salt salt{};
    std::optional<PassKey> passphraseKey; // with a passphrase
    std::vector<BlockChange> batch;       // applied in this step
    float currentTimeOfDay = 0;
    Pose currentPose;
    std::array<uint64_t, 7> editVerdicts{};
    std::array<uint64_t, 4> movesJudged{};
    uint64_t chatDrops = 0;
    std::map<uint64_t, Naming> naming;
    std::map<uint64_t, SessionClock::time_point> expelling; // peer, when its connection closes
    NameList ops, bans, allowed;
    PlayerRecords records;
    HostHooks hostHooks;
    std::vector<std::string>* consoleAnswers = nullptr; // while a console command runs
    uint64_t served = 0;
    size_t packsInFlight = 0;
    size_t nextPlayer = 0; // where the next round of chunk copies starts

    std::mutex packedMutex;
    std::vector<Packed> packed; // compressed, waiting to be sent; guarded by packedMutex
    // Storage of earlier copies, kept so a copy neither allocates nor faults fresh pages in.
    std::vector<std::vector<world::Block>> spareCopies;
    std::unique_ptr<utils::ThreadPool> packers; // last: its jobs push into `packed`
};

struct JoinConfig {
    std::string name = "player";
    std::string secret;
    size_t maxOutstandingChunks = 32; // chunk requests not yet answered (the streamer's bound)
    uint8_t viewDistance = 0;         // the view distance wished for (0: whatever the host serves)
};

class JoinSession : public SessionBase {
  public:
    enum class State { Greeting, Playing, Refused, Disconnected };

    /// Greets the host at once. With a passphrase the join goes on only through the host's challenge, and
    /// from its answer on everything on `link` is sealed.
    JoinSession(RelayLink& link, world::World& world, JoinConfig config, uint64_t ownId = makePeerId());

    /// Called once per fixed step: reads messages, applies announced changes, hands arrived chunks on,
    /// sends `pose`, the edits asked for and the chunk requests gathered since the last step.
    void step(const Pose& pose);
    /// Reads what has arrived and applies it, sending nothing: for reading between fixed steps.
    void receive();
    /// Asks the host for an edit. The caller may show it at once: the host answers an edit it turns down
    /// with the cell as it really is.
    void requestEdit(const BlockChange& change);
    /// Tells the host this joiner is leaving.
    void farewell();

    State state() const { return joinState; }
    /// Why the host refused, or why the connection ended (for the log; refusal() for the player).
    const std::string& reason() const { return why; }
    /// Why the host refused, when it said (Refusal::None otherwise: the link failed, the host went
    /// silent, or it left).
    Refusal refusal() const { return refusedFor; }
    /// How the host ended a game that was playing: Quit when it left, Kicked or Banned with the
    /// operator's text in reason().
    Goodbye::Reason endedBy() const { return hostGoodbye; }
    const Welcome& welcome() const { return hostWelcome; }
    /// The view distance the host serves this joiner (its welcome), and whether the wish was cut.
    int grantedViewDistance() const { return hostWelcome.viewDistance; }
    bool viewDistanceCut() const {
        return config.viewDistance != 0 && hostWelcome.viewDistance < config.viewDistance;
    }

    /// Sends a chat line or a command ('/...') to the host. Checked here first: ChatCode::None when it
    /// went out, else why not (not playing yet counts as BadText).
    ChatCode say(std::string_view text);
    /// A correction the host sent since the last call: the player must be put at its position (eye) and
    /// stopped; the poses sent from then on carry its number. The newest only.
    std::optional<Correction> takeCorrection();
    /// The record the host keeps for this name (position and view it left with, inventory, flight),
    /// once it has arrived after the welcome; taken once.
    std::optional<PlayerRecord> takeRecord();
    /// The player's inventory and flight as they are now; sent to the host when they changed (at most
    /// twice a second, and with the farewell), which keeps them under the name.
    void keepRecord(const PlayerRecord& record);
    uint64_t hostId() const { return host; }
    size_t chunksReceived() const { return chunkCount; }
    size_t maxOutstandingChunks() const { return config.maxOutstandingChunks; }

    // --- The world around the joiner (a ChunkStreamer with the host as its source; connectStreaming) ---

    /// Asks the host for a chunk with the next step's requests; false when not playing yet.
    bool askChunk(world::ChunkKey key);
    /// An asked chunk was linked into the world (true): the changes announced for it since it was asked
    /// are applied now, over the cells the host copied; or it was given up (false): they are dropped.
    void chunkSettled(world::ChunkKey key, bool linked);
    /// Called for each answer to an asked chunk with its cells (wire layout); true when it was taken.
    std::function<bool(world::ChunkKey key, std::vector<uint8_t> cells)> onChunkData;
    /// The announced changes applied so far, in order (step, change); kept only when `record` is set.
    void recordChanges(bool on) { record = on; }
    const std::vector<std::pair<uint64_t, BlockChange>>& appliedChanges() const { return applied; }
    /// The mob poses the host sent last.
    const std::vector<MobPose>& mobs() const { return lastMobs; }

  private:
    void handle(const Message& message) override;
    void applyChange(const BlockChange& change);
    void sendChunkRequests();
    void releaseDropped();
    void applyAnnounced(uint64_t step, const std::vector<BlockChange>& changes);
    void greet(const Hello& hello);
    std::string greetingName() const;
    void answer(const Welcome& challenge);
    void end(State state, const std::string& reason, Refusal refusal = Refusal::None);
    void dropSignalChanges();
    void handlePresence(const Presence& presence, SessionClock::time_point now);
    void sendRecord(SessionClock::time_point now, bool force);

    RelayLink& relayLink;
    world::World& world;
    JoinConfig config;
    State joinState = State::Greeting;
    bool challenged = false; // the host asked for the passphrase and was answered: the link is sealed
    std::string why;
    Welcome hostWelcome;
    uint64_t host = 0;
    // Asked chunks not yet linked, with the changes announced for their cells since they were asked (the
    // last per cell: each is a whole cell, so the last one is the cell's state).
    std::unordered_map<world::ChunkKey, std::unordered_map<int, BlockChange>, world::ChunkKeyHash> awaited;
    std::vector<world::ChunkKey> toAsk; // with the next step's requests
    // Linked chunks the host tells this joiner of; one that left the world is given back with the next
    // requests, so the host stops announcing its changes.
    std::unordered_set<world::ChunkKey, world::ChunkKeyHash> held;
    std::vector<world::ChunkKey> toRelease;
    size_t chunkCount = 0;
    uint64_t lastStep = 0;
    bool record = false;
    std::vector<std::pair<uint64_t, BlockChange>> applied;
    std::vector<BlockChange> pendingEdits;
    std::vector<MobPose> lastMobs;
    SessionClock::time_point greeted{};
    Refusal refusedFor = Refusal::None;
    Goodbye::Reason hostGoodbye = Goodbye::Reason::Quit;
    std::optional<Correction> correction; // arrived, not taken yet
    uint32_t appliedCorrection = 0;       // sent with every pose
    std::optional<PlayerRecord> hostRecord;
    std::optional<PlayerRecord> ownRecord;  // as keepRecord last gave it
    std::optional<PlayerRecord> sentRecord; // as the host last got it
    SessionClock::time_point recordSent{};
};

/// The fixed step's world tick of a game that hosts: World::tick with every cell it changes recorded in
/// `writes` (cleared first), in the order changed, for HostSession::noteWrites. A tick that throws (a
/// chunk file failed under it) leaves what it changed before in `writes` and rethrows.
void tickRecording(world::World& world, std::vector<world::CellWrite>& writes);

/// The cells of a loaded chunk in the wire layout (id, state; no light).
std::vector<uint8_t> chunkCells(const world::Chunk& chunk);
/// Fills a fresh chunk from cells in the wire layout and lights it as if alone (world::lightLoneChunk):
/// what a host's answer becomes before the streamer links it. Any thread; touches only `chunk`.
void fillFromWire(const std::vector<uint8_t>& cells, world::Chunk& chunk);

/// The host's mobs as the wire carries them: yaw in degrees, the facing being (cos yaw, 0, sin yaw)
/// as for a player; a mob that faces nowhere in particular gets yaw 0 (+x), the way it is drawn.
std::vector<MobPose> mobPoses(const std::vector<world::MobView>& mobs);
/// Announced mob poses as the mob renderer draws them.
std::vector<world::MobView> mobViews(const std::vector<MobPose>& poses);

} // namespace session
