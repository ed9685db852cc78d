// The dedicated server's loop: the fixed step (relay, tick, mobs, session, streaming around every
// player), the session between steps, the console's lines, autosave and the save at the end.
// Main thread; the console reader thread only queues lines.
#include "core/dedicated_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

#include "core/game/frame_clock.h"
#include "core/game/player.h"
#include "core/host_settings.h"
#include "core/host_world.h"
#include "core/net/host_link.h"
#include "core/stream/chunk_streamer.h"
#include "os/file_lock.h"
#include "platform/console_events.h"
#include "save/atomic_file.h"
#include "save/mob_file.h"
#include "save/save_manager.h"
#include "save/save_writer.h"
#include "save/world_info.h"
#include "session/session.h"
#include "utils/log_text.h"
#include "world/block_registry.h"
#include "world/chunk_stream.h"
#include "world/entities/mobs.h"
#include "world/entities/registry.h"
#include "world/entities/sample_random.h"
#include "world/world.h"

namespace core {

namespace {

using Clock = std::chrono::steady_clock;
// Twenty steps a second. Each one advances the world by game::FIXED_STEP_SECONDS, so the two have
// to agree, and the 60 * 20 in run() counts on this rate for its one-minute figures.
constexpr auto STEP = std::chrono::milliseconds(50);
// The session reads what arrived this often between steps, as a game does every frame.
constexpr auto RECEIVE_INTERVAL = std::chrono::milliseconds(5);
constexpr const char* SERVER_NAME = "Server";

// Lines from standard input, read on a thread of their own (a read blocks) and taken by the loop. Held
// by a shared pointer: the reader may still wait for a line when the server ends.
struct ConsoleLines {
    std::mutex mutex;
    std::deque<std::string> lines;
    bool closed = false;
};

// The thread holds its own copy of the shared pointer, so the queue stays valid for it even after
// the server object has been destroyed.
std::shared_ptr<ConsoleLines> startConsoleReader() {
    auto console = std::make_shared<ConsoleLines>();
    std::thread([console] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::lock_guard<std::mutex> lock(console->mutex);
            // Bounds the memory that piped input can take between two steps: once 256 lines wait,
            // further ones are dropped, not delayed.
            if (console->lines.size() < 256) console->lines.push_back(line);
        }
        std::lock_guard<std::mutex> lock(console->mutex);
        console->closed = true;
    }).detach(); // a read of standard input cannot be interrupted; the process ends it
    return console;
}

// Resident and peak resident memory of this process in MiB (Linux; 0 where it cannot be read).
std::pair<double, double> residentMiB() {
    // Where the file does not exist the first getline fails and both figures stay 0.
    std::ifstream status("/proc/self/status");
    double now = 0, peak = 0;
    for (std::string line; std::getline(status, line);) {
        // The kernel gives the value in kB after some padding; stod skips the blanks and stops at
        // the unit, so "VmRSS:   204800 kB" gives 200 MiB.
        if (line.rfind("VmRSS:", 0) == 0) now = std::stod(line.substr(6)) / 1024.0;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024.0;
    }
    return {now, peak};
}

// Takes the values by copy because it sorts them; the caller's list keeps its order.
double percentileOf(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank without interpolation. With 1200 values, p = 0.5 reads index 600; p = 1.0 would
    // give 1200, one past the end, so the clamp turns it into 1199, the maximum.
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Owns everything the server runs on. openWorld fills the world, writer and streamer, startRelay
// builds the network side on top of them, and run drives both from one thread. The members are
// declared so that later ones may use earlier ones; keep that order when adding any, as
// destruction runs in reverse.
class DedicatedServer {
  public:
    explicit DedicatedServer(utils::Settings serverSettings) : settings(std::move(serverSettings)) {}
    // The session goes first because it was built on hostLink and the world, then the streamer
    // while the writer that its submitter calls still exists. After a failed start some of these
    // are still null, which reset() accepts and the relay check covers.
    ~DedicatedServer() {
        session.reset();
        streamer.reset();
        if (relay) relay->stopThread();
    }

    int run();

  private:
    bool openWorld();
    bool startRelay();
    void step();
    void saveWorld(bool everything);
    bool saveAtExit();
    void handleReports();
    void takeConsoleLines();

    utils::Settings settings;
    world::World world;
    world::Registry registry;
    world::SampleRandom mobRandom; // the mobs' wander draws, at its fixed seed
    save::WorldInfo worldInfo;
    // Declared before the writer and so destroyed after it: the lock object outlives whatever
    // still writes into the world's folder.
    os::FileLock lock;
    float timeOfDay = 0.0f;
    // When set, run() stops advancing the clock, and the session's setTimeOfDay hook moves the pin
    // along with the time.
    std::optional<float> pinnedTimeOfDay;
    std::unique_ptr<save::SaveWriter> writer;
    std::unique_ptr<stream::ChunkStreamer> streamer;
    std::unique_ptr<GameServer> relay;
    std::unique_ptr<HostLink> hostLink;
    std::unique_ptr<session::HostSession> session;
    std::vector<world::CellWrite> tickWrites;
    std::shared_ptr<ConsoleLines> console;
    // Set by the session's stop hook and read only by the loop condition in run(), so the step or
    // command under way finishes first.
    bool stopAsked = false;
    // Raised by handleReports and saveWorld. saveAtExit clears it before the final save, so the
    // exit status speaks for that save and not for an earlier one that has since been repeated.
    bool saveFailed = false;
    std::vector<double> stepMilliseconds; // the work of each fixed step since the last figures (a minute)
    void logFigures(const char* span, const std::vector<double>& steps) const;
    world::ChunkKey spawnChunk{0, 0};
};

bool DedicatedServer::openWorld() {
    save::SaveManager::setWorldName("default");
    const std::string directory = save::SaveManager::worldDirectory();
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    std::string reason;
    bool inUse = false;
    // Only a lock held by another game refuses the start. A lock that fails for any other reason
    // is logged and the server goes on without it.
    if (!lock.acquire(directory + "/world.lock", reason, inUse)) {
        if (inUse) {
            spdlog::error("[world] The world {} is in use by another game; close that game first", directory);
            return false;
        }
        spdlog::warn("[world] The world {} could not be locked ({}): a second game could open it too",
                     directory, utils::clipForLog(reason));
    }
    save::WorldIdentity identity = save::openWorldIdentity(
        directory, {WORLD_SEED.read(settings), WORLD_GENERATOR.read(settings), save::randomWorldSeed()});
    if (identity.origin == save::WorldIdentity::Origin::Refused) {
        spdlog::error("[world] {}; the world is not started, so its seed is kept: repair or move the file",
                      identity.error);
        return false;
    }
    worldInfo = identity.info;
    // Has to come before the first chunk is read or written below, as the format depends on the
    // world just opened.
    save::SaveManager::setChunkFileFormat(worldInfo.chunkFileFormat());
    if (const std::optional<double> pinned = DEBUG_TIME_OF_DAY.read(settings))
        pinnedTimeOfDay = float(*pinned);
    // A pinned time wins over the recorded one, and a world without a recorded time starts at 0.
    timeOfDay = pinnedTimeOfDay                                            ? *pinnedTimeOfDay
                : identity.origin == save::WorldIdentity::Origin::Recorded ? float(worldInfo.timeOfDay)
                                                                           : 0.0f;
    worldInfo.timeOfDay = double(timeOfDay);
    spdlog::info("[world] {} world, seed {}, in {}", worldInfo.generator.name(),
                 int64_t(worldInfo.generator.seed), directory);

    world::loadBuiltinBlockTables(world::BlockRegistry::instance());
    // Provisional access straight to the chunk files, for generating the start area while no
    // streamer exists yet. It is replaced further down.
    world.setChunkIo({save::SaveManager::loadChunk, save::SaveManager::saveChunk, [](int32_t cx, int32_t cz) {
                          return save::fileExistsOrThrow(save::SaveManager::chunkFilePath(cx, cz));
                      }});
    world.generateStartArea();
    world.lightSavedEmitters();
    // Created before the streamer, whose write submitter calls into it.
    writer = std::make_unique<save::SaveWriter>();
    const size_t loaders = stream::loaderThreadsFor(worldInfo.generator, std::thread::hardware_concurrency());
    streamer = std::make_unique<stream::ChunkStreamer>(
        world, loaders, fillFromFileOrGround(worldInfo.generator), save::SaveManager::saveChunk);
    streamer->setViewDistance(int(VIEW_DISTANCE.read(settings)));
    // Copies the chunk's cells into a batch, so the writer works on its own data while the world
    // may go on changing or drop the chunk. The number returned lets the streamer match this write
    // with the lastTicket that handleReports passes to settleWrites.
    streamer->setWriteSubmitter([this](world::ChunkKey key, const world::Chunk& chunk) -> uint64_t {
        save::SaveBatch batch;
        batch.chunks.push_back(save::ChunkCells::copyOf(key, chunk, [this](size_t mixed, size_t light) {
            return writer->recycledStorage(mixed, light);
        }));
        return writer->submit(std::move(batch));
    });
    streamer->replaceStartAreaRim(worldInfo.generator);
    // From here on, chunks the world asks for directly come through the streamer. The last
    // function always answers true because the streamer's fill function covers both cases, saved
    // file or generated ground, so no chunk counts as absent.
    world.setChunkIo(
        {[this](int32_t cx, int32_t cz, world::Chunk& chunk) { return streamer->loadNow(cx, cz, chunk); },
         save::SaveManager::saveChunk, [](int32_t, int32_t) { return true; }});
    restoreOrSpawnMobs(registry);
    spawnChunk = world::chunkAt(game::START_EYE_POSITION.x, game::START_EYE_POSITION.z);
    return true;
}

// Needs openWorld to have succeeded: the configuration reads the streamer's view distance and the
// session works on the loaded world.
bool DedicatedServer::startRelay() {
    const int port = int(SERVER_PORT_SETTING.read(settings));
    // The constructor reports failure by throwing; catching it here turns that into a logged error
    // and exit status 1.
    try {
        relay = std::make_unique<GameServer>(uint16_t(port), relayLimits(settings));
    } catch (const std::exception& e) {
        spdlog::error("Server could not be started: {}", e.what());
        return false;
    }
    hostLink = std::make_unique<HostLink>(*relay);
    session::HostConfig config;
    const std::string configured = NET_NAME.read(settings);
    config.name = configured.empty() ? SERVER_NAME : hostPlayerName(settings);
    config.secret = NET_SECRET.read(settings);
    config.hostPlayer = false;
    config.reach = game::REACH_BLOCKS + 1.0f;
    config.viewDistance = streamer->viewDistance();
    config.worldDirectory = save::SaveManager::worldDirectory();
    config.allowFlight = NET_ALLOW_FLIGHT.read(settings);
    config.spawn = {game::START_EYE_POSITION.x, game::START_EYE_POSITION.y, game::START_EYE_POSITION.z};
    session = std::make_unique<session::HostSession>(*hostLink, world, config);
    session::HostHooks hooks;
    // Saving is normally asynchronous. This hook waits for the writer and takes its reports before
    // answering, so the result includes the write just asked for; the loop stands still meanwhile.
    hooks.save = [this] {
        saveWorld(false);
        writer->waitIdle();
        handleReports();
        return !saveFailed;
    };
    hooks.stop = [this] { stopAsked = true; };
    hooks.setTimeOfDay = [this](float phase) {
        timeOfDay = phase;
        if (pinnedTimeOfDay) pinnedTimeOfDay = phase;
    };
    session->setHooks(std::move(hooks));
    // Started last, once the session and its hooks are in place.
    relay->startThread();
    return true;
}

// Order matters: the tick's cell writes are handed to the session before session->step, and the
// streamer runs last so that it sees the players' current chunks.
void DedicatedServer::step() {
    relay->poll(); // nothing while the relay runs on its own thread
    try {
        session::tickRecording(world, tickWrites);
    } catch (...) {
        // Cells written before the exception stay changed in the world, so the session still has
        // to learn of them before the error travels on.
        session->noteWrites(tickWrites);
        throw;
    }
    session->noteWrites(tickWrites);
    world::updateMobs(registry, world, mobRandom, game::FIXED_STEP_SECONDS);
    // Nobody stands for the server: its pose is the spawn's, which no joiner sees (hostPlayer is off).
    const session::Pose pose{
        {game::START_EYE_POSITION.x, game::START_EYE_POSITION.y, game::START_EYE_POSITION.z},
        0,
        0,
        SERVER_NAME};
    session->step(pose, std::clamp(timeOfDay, 0.0f, 1.0f), session::mobPoses(world::mobViews(registry)));
    // The spawn stays loaded for the next joiner; every player's surroundings are streamed.
    std::vector<world::ChunkKey> centres{spawnChunk};
    for (world::ChunkKey key : session->playerChunks()) centres.push_back(key);
    streamer->update(centres);
}

// Queues the save and returns; write failures only show up in a later handleReports. Reports
// already waiting are taken first, so chunks whose last write failed are marked unsaved again in
// time for this batch.
void DedicatedServer::saveWorld(bool everything) {
    handleReports();
    save::SaveBatch batch = save::copyWorldForSave(world, everything, *writer);
    // A mob file marked unreadable is left as it is, so its contents are not replaced by the mobs
    // of this run.
    if (const std::string mobPath = save::mobFilePath(); !save::isMarkedUnreadable(mobPath))
        batch.mobs = save::SaveBatch::RecordFile{mobPath, save::encodeMobs(save::collectMobs(registry))};
    save::WorldInfo info = worldInfo;
    info.timeOfDay = double(std::clamp(timeOfDay, 0.0f, 1.0f));
    batch.worldInfo = info;
    writer->submit(std::move(batch));
    if (!session->keepRecords()) saveFailed = true;
}

// A failed chunk still in memory is marked unsaved again so that a later save retries it;
// findChunk gives null for one that has been unloaded.
void DedicatedServer::handleReports() {
    for (save::SaveReport& report : writer->takeReports()) {
        streamer->settleWrites(report.lastTicket, report.failedChunks);
        for (const world::ChunkKey& key : report.failedChunks)
            if (world::Chunk* chunk = world.findChunk(key.cx, key.cz)) chunk->unsaved = true;
        if (!report.ok()) {
            saveFailed = true;
            spdlog::error("[save] {} chunk file(s) could not be written{}{}", report.failedChunks.size(),
                          report.mobsFailed ? ", nor the mob file" : "",
                          report.worldInfoFailed ? ", nor world.dat" : "");
        }
    }
}

bool DedicatedServer::saveAtExit() {
    spdlog::info("Saving world...");
    // Drains the earlier writes first, so their failed chunks are marked again and the final save
    // below gets another try at them.
    writer->waitIdle();
    handleReports();
    saveFailed = false;
    saveWorld(false);
    writer->waitIdle();
    handleReports();
    if (saveFailed) {
        spdlog::error("Game not saved completely");
        return false;
    }
    spdlog::info("Game saved.");
    return true;
}

void DedicatedServer::takeConsoleLines() {
    std::deque<std::string> lines;
    {
        std::lock_guard<std::mutex> guard(console->mutex);
        // Swapping keeps the lock short: commands such as a save can take long, and the reader
        // must not wait for them.
        lines.swap(console->lines);
    }
    for (const std::string& line : lines) {
        // The cut at 300 characters is for the log only; the command gets the whole line.
        spdlog::info("[console] {}", line.substr(0, 300));
        for (const std::string& answer : session->consoleCommand(line)) std::cout << answer << std::endl;
    }
}

// What an operator watches: the step's work (wall time, without the wait for the next step), the
// players and the memory.
void DedicatedServer::logFigures(const char* span, const std::vector<double>& steps) const {
    const auto [resident, peak] = residentMiB();
    spdlog::info("[server] {}: {} steps, work p50 {:.2f} ms, p99 {:.2f} ms, max {:.2f} ms; {} player(s); "
                 "{} chunks loaded; resident {:.0f} MiB (peak {:.0f} MiB)",
                 span, steps.size(), percentileOf(steps, 0.5), percentileOf(steps, 0.99),
                 percentileOf(steps, 1.0), session->playerNames().size(), world.chunks().size(), resident,
                 peak);
}

// Returns the process's exit status: 1 when the start failed or anything was not saved at the end,
// otherwise 0.
int DedicatedServer::run() {
    if (!openWorld()) return 1;
    if (!startRelay()) return 1;
    console = startConsoleReader();
    const double autosaveSeconds = double(SAVE_INTERVAL_SECONDS.read(settings));
    spdlog::info("[server] Ready: {} on port {}, view distance {}; commands on standard input (/help)",
                 save::SaveManager::worldDirectory(), relay->port(), streamer->viewDistance());
    auto nextStep = Clock::now();
    auto lastSave = Clock::now();
    while (!stopAsked && !platform::quitRequestedFromOutside()) {
        const auto now = Clock::now();
        if (now >= nextStep) {
            // A step that fell far behind (the machine stalled) is not made up for by a burst.
            if (now - nextStep > 5 * STEP) nextStep = now;
            // Counted from the due time, not from now, so small delays do not add up. A step due
            // at 1000 ms but run at 1120 ms is followed at once by those due at 1050 and 1100,
            // then the loop waits for 1150. Beyond 250 ms of delay the line above drops the
            // backlog.
            nextStep += STEP;
            if (!pinnedTimeOfDay)
                timeOfDay = game::advanceTimeOfDay(timeOfDay, float(game::FIXED_STEP_SECONDS));
            const auto workStart = Clock::now();
            step();
            const double work = std::chrono::duration<double, std::milli>(Clock::now() - workStart).count();
            stepMilliseconds.push_back(work);
            if (stepMilliseconds.size() >= 60 * 20) {
                logFigures("the last minute", stepMilliseconds);
                stepMilliseconds.clear();
            }
            takeConsoleLines();
            handleReports();
            // An interval of 0 or less turns autosave off. The check sits in the step branch, so a
            // save never falls in the middle of a step.
            if (autosaveSeconds > 0 && now - lastSave >= std::chrono::duration<double>(autosaveSeconds)) {
                lastSave = now;
                saveWorld(false);
            }
        } else {
            session->receive();
        }
        // Wakes for whichever comes first, the next step or the next receive; a time already past
        // returns at once, which is how late steps catch up.
        std::this_thread::sleep_until(std::min(nextStep, Clock::now() + RECEIVE_INTERVAL));
    }
    spdlog::info("[server] Stopping{}", stopAsked ? " (/stop)" : "");
    logFigures("since the last figures", stepMilliseconds);
    // Every record first, then everyone told; what the relay still holds goes out before it closes.
    const bool recordsKept = session->keepRecords();
    session->farewell();
    // The relay's thread takes the farewell up a moment later: give it that moment, then the writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Waits only while the relay still has data to send, and at most half a second, so a stalled
    // connection cannot hold up the final save.
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    while (relay->sending() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // saveAtExit stands first because && stops at a false left side: the world is saved even when
    // the session's records were not.
    const bool saved = saveAtExit() && recordsKept;
    spdlog::default_logger()->flush();
    return saved ? 0 : 1;
}

} // namespace

int runDedicatedServer(const game::RunOptions&, utils::Settings settings) {
    spdlog::info("Engine initializing... (dedicated server: no window, graphics or sound)");
    DedicatedServer server(std::move(settings));
    return server.run();
}

} // namespace core
