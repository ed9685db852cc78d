// The engine's lifecycle: construction, start-up, the main loop with its fixed steps, and shutdown.
// Main thread.
#include "core/engine.h"
#include "core/host_settings.h"
#include "core/host_world.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <thread>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <spdlog/spdlog.h>

#include "audio/audio.h"
#include "core/game/frame_clock.h"
#include "core/stream/chunk_streamer.h"
#include "platform/fatal_error.h"
#include "platform/input_events.h"
#include "platform/window_system.h"
#include "render/chunk_mesh_store.h"
#include "render/packed_mesh_store.h"
#include "render/shader.h"
#include "render/texture.h"
#include "render/world_fog.h"
#include "save/atomic_file.h"
#include "save/mob_file.h"
#include "save/player_check.h"
#include "save/player_data.h"
#include "save/player_state.h"
#include "save/save_manager.h"
#include "save/save_writer.h"
#include "utils/log_text.h"
#include "world/block_registry.h"
#include "world/entities/components.h"
#include "world/entities/mobs.h"

// gcc says it builds with AddressSanitizer by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define QUADERRA_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUADERRA_LEAK_CHECK 1
#endif
#endif
#ifndef QUADERRA_LEAK_CHECK
#define QUADERRA_LEAK_CHECK 0
#endif
#if QUADERRA_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace core {

namespace {
constexpr const char* WINDOW_TITLE = "QUADERRA";
// What a player who double-clicked the game reads when start-up fails (the box on Windows).
constexpr const char* OPENGL_ADVICE =
    "OpenGL 4.6 is required: update the graphics driver\n"
    "QUADERRA needs a graphics card whose driver offers OpenGL 4.6 (core profile).";
constexpr const char* WINDOW_SYSTEM_ADVICE =
    "The window system could not be started: QUADERRA needs a desktop session with a graphics driver.";

// The settings read here, each with its default and range.
const utils::StringSetting DB_HOST{"db.host"};
const utils::StringSetting DB_USER{"db.user"};
const utils::StringSetting DB_NAME{"db.name"};
const utils::StringSetting DB_PASSWORD{"db.password"}; // never logged, shown or written
const utils::BoolSetting SERVER_ENABLED{"server.enabled", true};
const utils::BoolSetting DEBUG_MOBS_STILL{"debug.mobs_still", false};

size_t meshWorkerCount() {
    // The platform may not know its thread count (0); a pool without workers would never mesh.
    return std::max<size_t>(1, std::thread::hardware_concurrency());
}
} // namespace

Engine::Engine(game::RunOptions runOptions, utils::Settings engineSettings)
    : settings(std::move(engineSettings)), options(std::move(runOptions)) {
    meshing.threadPool = std::make_unique<utils::ThreadPool>(meshWorkerCount());
    network.databaseHost = DB_HOST.read(settings);
    network.databaseUser = DB_USER.read(settings);
    network.databaseName = DB_NAME.read(settings);
    network.databasePassword = DB_PASSWORD.read(settings);
    network.serverEnabled = SERVER_ENABLED.read(settings);
    readViewSettings();
    if (auto phase = DEBUG_TIME_OF_DAY.read(settings)) {
        timeOfDay = float(*phase);
        pinnedTimeOfDay = timeOfDay;
    }
}

Engine::~Engine() {
    shutdown();
    // Workers finish their queued jobs before the result queue, its mutex and the world go.
    meshing.threadPool.reset();
}

void Engine::init() {
    spdlog::info("Engine initializing...");
    // Before any window: a game without its files stops here with a message saying which are missing.
    const StartupAssets assets = findStartupAssets();

    if (!platform::startWindowSystem())
        throw platform::StartupError("Failed to initialize GLFW", WINDOW_SYSTEM_ADVICE);
    glfwStarted = true;
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 6);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    // A full-screen game stays on screen behind its own boxes and other windows instead of minimising.
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);

    window = glfwCreateWindow(width, height, WINDOW_TITLE, nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        glfwStarted = false;
        throw platform::StartupError("Failed to create GLFW window", OPENGL_ADVICE);
    }
    glfwMakeContextCurrent(window);
    applyDisplaySettings(); // vsync (on unless render.vsync says no), fog, mouse, full screen
    // Before the menu's UI layer, which chains its callbacks to these.
    platform::installInputCallbacks(window);
    // The menu bar before the capture: a native bar takes its rows from the client area, and a cursor
    // captured before would see the client's origin move under it as a mouse movement (a turn at
    // start-up).
    installMenuHooks(); // menu hooks and the menu bar
    setCursorCaptured(true);

    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) throw platform::StartupError("Failed to initialize GLEW", OPENGL_ADVICE);
    glGetError(); // GLEW's probing may leave an error flag behind
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);

    world::loadBuiltinBlockTables(world::BlockRegistry::instance());

    const bool joining = !joinTarget().empty(); // the host's world arrives over the network instead
    if (!joining) {
        openWorld();
        world.setChunkIo(
            {save::SaveManager::loadChunk, save::SaveManager::saveChunk, [](int32_t cx, int32_t cz) {
                 return save::fileExistsOrThrow(save::SaveManager::chunkFilePath(cx, cz));
             }});
        world.generateStartArea();
        world.lightSavedEmitters();
    }

    // The built-in lighting program, extended by the distance fog at the edge of the loaded area; for
    // packed quads the same program fed by records instead of vertices.
    gfx.packedMeshes = readMeshForm(settings) == stream::MeshForm::Packed;
    if (gfx.packedMeshes) {
        gfx.shader = std::make_unique<render::Shader>(render::packedWorldVertexSource().c_str(),
                                                      render::packedWorldFragmentSource().c_str());
        gfx.packedStore = std::make_unique<render::PackedMeshStore>();
    } else {
        gfx.shader = std::make_unique<render::Shader>(render::foggedWorldVertexSource().c_str(),
                                                      render::foggedWorldFragmentSource().c_str());
        gfx.meshStore = std::make_unique<render::ChunkMeshStore>();
    }
    gfx.texture = std::make_unique<render::Texture>(assets.atlas);
    gfx.crosshair.init();
    gfx.hotbar.init(assets.hudShader);
    gfx.mobRenderer.init();
    gfx.targetOutline.init();
    gfx.figureRenderer.init();

    save::SaveManager::setWorldName("default");
    game::PlayerView& camera = playerController.view;
    save::PlayerData player{camera.cameraPos, camera.cameraFront, camera.yaw, camera.pitch, inventory};
    save::FileRead playerRead = save::FileRead::Missing;
    if (!joining) {
        // Checked: what of the record cannot be used is reported and replaced by the start's.
        save::PlayerLoad load = save::loadPlayerRecord(save::PlayerData::filePath(), player,
                                                       {game::EYE_HEIGHT_BLOCKS, game::MAX_STACK_COUNT});
        playerRead = load.read;
        player = load.record;
        // A sound position still waits for its ground: buried there, or never loaded, the spawn rule.
        startCheck = {load.read == save::FileRead::Read && load.check.positionSound, 0.0f};
        // Flying is kept beside the record; a start without that file stands on its feet.
        if (save::loadPlayerState(playerState) == save::FileRead::Read)
            playerController.flying = playerState.flying;
    }
    if (joining) {
        spdlog::info("Playing in another game's world: nothing is loaded or saved here.");
    } else if (playerRead == save::FileRead::Read) {
        camera.cameraPos = player.position;
        camera.cameraFront = player.front;
        camera.yaw = player.yaw;
        camera.pitch = player.pitch;
        inventory = player.inventory;
        spdlog::info("Player data loaded.");
    } else if (playerRead == save::FileRead::Missing) {
        spdlog::info("No save found, starting fresh.");
    } else {
        // The error with the path is logged; the file stays as it is and no save of this run writes it.
        spdlog::info("The player file could not be read, starting fresh; it is never overwritten.");
    }
    if (!joining) announceSaveFolder();
    saving.saveWriter = std::make_unique<save::SaveWriter>();
    startStreaming(); // the area around the player fills in from here
    beginLoadingScreen("start");

    spdlog::info("Connecting to MySQL database at {}...", network.databaseHost);
    network.databaseConnected = true;

    if (network.serverEnabled && !joining) {
        int port = int(SERVER_PORT_SETTING.read(settings));
        ServerLimits limits = relayLimits(settings);
        try {
            network.server = std::make_unique<GameServer>(uint16_t(port), limits);
        } catch (const std::exception& e) {
            // Another program holds the port: run on without server and client rather than crash,
            // and never connect the client to someone else's listener.
            spdlog::error("Server could not be started: {}", e.what());
            spdlog::default_logger()->flush();
        }
        network.client.setMaxFrameBytes(limits.maxFrameBytes);
        // The relay listens only where it is bound: dial that address (loopback for an any-address bind).
        if (network.server) {
            network.client.connect(dialAddressFor(limits.bindAddress), port);
            // This game's own client needs no admission: it only reads and drops designed frames.
            if (network.client.linkUp()) network.server->trust(network.client.localEndpoint());
        }
    }

    startNetPlay();
    startAudio(); // engine_audio.cpp: volume, engine, sounds

    if (!joined()) {
        // The world's mobs come back where they were; a world that never saved them gets its first.
        restoreOrSpawnMobs(registry);
        // debug.mobs_still: no mob ever draws a wander (its wait never ends), so it stands where it
        // lands, for looking at the model and for pixel tests. Gravity and collision still act.
        if (DEBUG_MOBS_STILL.read(settings))
            registry.view<world::CAI>().each(
                [](world::CAI& ai) { ai.timer = std::numeric_limits<float>::infinity(); });
    }
    initialised = true;
    installPlatformHooks(); // boxes, the native menu and window moves keep the steps going from here
}

// One game per world: the lock is held until the engine is gone, after its last save. A second game
// refuses to start; a folder where no lock can be taken (read-only, not a folder) is reported and
// played as before, since its saves fail on their own and say so.
void Engine::lockWorld() {
    const std::string directory = save::SaveManager::worldDirectory();
    std::error_code ec;
    worldFolderMadeForLock = !std::filesystem::exists(directory, ec);
    std::filesystem::create_directories(directory, ec);
    std::string reason;
    bool inUse = false;
    if (worldLock.acquire(directory + "/" + WORLD_LOCK_NAME, reason, inUse)) return;
    if (inUse) {
        spdlog::error("[world] The world {} is in use by another game; close that game first", directory);
        spdlog::default_logger()->flush();
        throw std::runtime_error("The world " + directory +
                                 " is in use by another game; close that game first");
    }
    spdlog::warn("[world] The world {} could not be locked ({}): a second game could open it too", directory,
                 utils::clipForLog(reason));
}

// A start that failed leaves nothing behind: a world folder made only to hold the lock goes again
// (with "saves" when that was made for it too); a folder that was there keeps everything but the lock.
void Engine::releaseWorldAfterFailedStart() {
    if (!worldLock.held()) return;
    worldLock.release();
    const std::filesystem::path directory = save::SaveManager::worldDirectory();
    std::error_code ec;
    if (!worldFolderMadeForLock) return;
    std::filesystem::remove(directory / WORLD_LOCK_NAME, ec);
    std::filesystem::remove(directory, ec);                        // only when empty
    if (!ec) std::filesystem::remove(directory.parent_path(), ec); // likewise
}

void Engine::openWorld() {
    save::SaveManager::setWorldName("default");
    lockWorld();
    newWorldGenerator = WORLD_GENERATOR.read(settings);
    save::WorldIdentity identity =
        save::openWorldIdentity(save::SaveManager::worldDirectory(),
                                {WORLD_SEED.read(settings), newWorldGenerator, save::randomWorldSeed()});
    if (identity.origin == save::WorldIdentity::Origin::Refused) {
        // Starting anyway would mean new ground from another seed beside the saved one: the world
        // waits until its file is repaired or moved away, and the file is left exactly as it is.
        spdlog::error("[world] {}; the world is not started, so its seed is kept: repair or move the file",
                      identity.error);
        spdlog::default_logger()->flush();
        throw std::runtime_error(identity.error + "; repair or move the file to start this world");
    }
    worldInfo = identity.info;
    // A new world writes compressed chunk files; an older one keeps writing the raw files it has.
    save::SaveManager::setChunkFileFormat(worldInfo.chunkFileFormat());
    const world::WorldGenerator& generator = worldInfo.generator;
    switch (identity.origin) {
    case save::WorldIdentity::Origin::Recorded:
        if (!pinnedTimeOfDay) timeOfDay = float(worldInfo.timeOfDay);
        spdlog::info("[world] {} world, seed {}, generator version {}, time of day {:.3f} (from world.dat)",
                     generator.name(), int64_t(generator.seed), generator.version, worldInfo.timeOfDay);
        break;
    case save::WorldIdentity::Origin::Legacy:
        spdlog::info("[world] a world without world.dat: its new ground stays flat");
        break;
    default:
        spdlog::info("[world] new {} world, seed {}", generator.name(), int64_t(generator.seed));
        worldInfo.timeOfDay = double(timeOfDay);
        break;
    }
}

void Engine::fixedStep() {
    if (network.server) network.server->poll();
    // Only the host ticks its world and moves its mobs; a joiner's cells change by announcements.
    if (!joined()) {
        tickWorld();
        world::updateMobs(registry, world, mobRandom, game::FIXED_STEP_SECONDS);
        if (!mobsLandedLogged) logWhenMobsLand();
    }
    netPlayStep();
}

// Once after start-up: the spawned mobs fall from the air, and tests and players reading the log learn
// when they stand (a step that ended with no vertical speed left is a step onto the ground).
void Engine::logWhenMobsLand() {
    size_t mobs = 0, standing = 0;
    // A mob whose ground is not loaded yet is frozen in the air: it stands on nothing.
    registry.view<world::CPosition, world::CVelocity>().each(
        [&](world::CPosition& p, world::CVelocity& velocity) {
            ++mobs;
            standing += velocity.y == 0.0f && !world::mobFrozen(world, {p.x, p.y, p.z});
        });
    if (mobs == 0 || standing != mobs) return;
    mobsLandedLogged = true;
    spdlog::info("[mobs] every mob stands on the ground");
}

int Engine::run() {
    try {
        init();
    } catch (const std::exception& e) {
        showStartFailure(e.what()); // engine_loading.cpp: on the loading screen, when a player is there
        throw;
    }
    if (glfwWindowShouldClose(window)) {
        shutdown();
        return exitCode;
    }
    frameClock = game::FrameClock(glfwGetTime()); // start-up is not a frame: its seconds are no backlog
    do {
        followQuitRequests();
        deltaTime = frameClock.tick(glfwGetTime());
        measureFrame(deltaTime);
        timeOfDay = pinnedTimeOfDay ? *pinnedTimeOfDay : game::advanceTimeOfDay(timeOfDay, deltaTime);
        game::runFixedSteps(
            tickAccumulator, double(deltaTime), [this] { timedFixedStep(); }, droppedFixedSteps);
        update(deltaTime);
        autosaveIfDue(deltaTime);
        ++framesRendered;
        if (options.frameLimit > 0 && framesRendered >= options.frameLimit)
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        render();
        rethrowModalLoopError();
        handleSaveReports();
    } while (!glfwWindowShouldClose(window));
    shutdown();
    return exitCode;
}

void Engine::update(float dt) {
    const glm::vec3 feetBefore = feetPosition();
    // The cells the input step writes (the player's digs and placements, and what they wake), as the
    // world records them: the one account of the player's edits that the session and the sounds read.
    playerWrites.clear();
    world.recordWrites(&playerWrites);
    processInput(dt);
    world.recordWrites(nullptr);
    shareEdits(playerWrites);             // engine_net.cpp: announcements (host) or requests (joiner)
    playSounds(playerWrites, feetBefore); // engine_audio.cpp
    watchDisconnect();
    network.client.poll();
    netPlayReceive();
    updateStreaming();
    dispatchMeshJobs();
}

void Engine::shutdown() {
    if (shutDown) return;
    shutDown = true;
    removePlatformHooks();
    if (initialised && !savedForExit) stopNetPlay();
    if (initialised && !joined() && !savedForExit) {
        // Only a completed start-up saves: a failed one would write defaults over a stored world.
        spdlog::info("Saving world...");
        if (!saveBeforeExit()) {
            exitCode = 1;
            showFailedShutdownSave(lastExitSave);
        }
    }
    saving.saveWriter.reset();
    if (!initialised) releaseWorldAfterFailedStart();
    if (audioReady) shutdownAudio();
    shutdownMenuAndOverlays(); // needs the GL context: before the window system ends
    gfx.meshStore.reset();
    gfx.packedStore.reset();
    gfx.shader.reset();
    gfx.texture.reset();
    gfx.crosshair.release(); // HUD objects go while the context still exists
    gfx.hotbar.release();
    gfx.mobRenderer.release();
    gfx.targetOutline.release();
    gfx.figureRenderer.release();
    if (glfwStarted) {
#if QUADERRA_LEAK_CHECK
        // Check for leaks while the GL driver is still loaded: once glfwTerminate unloads it, its
        // remaining allocations belong to no module and would read as leaks of the game.
        __lsan_do_leak_check();
#endif
        glfwTerminate();
        glfwStarted = false;
        window = nullptr;
    }
    spdlog::default_logger()->flush();
}

} // namespace core
