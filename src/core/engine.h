// The engine: owns the window, the world, the render resources, the thread pool, the mesh result queue,
// the network server and client, the mob registry and the audio flag; runs start-up, the loop, shutdown.
// Main thread, except the mesh jobs it submits to the pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "audio/sounds.h"
#include "core/game/frame_clock.h"
#include "core/game/options.h"
#include "core/game/player.h"
#include "core/game/settings_edit.h"
#include "core/menu/menu.h"
#include "core/net/game_client.h"
#include "core/net/game_server.h"
#include "core/stream/mesh_pipeline.h"
#include "core/stream/mesh_result.h"
#include "os/file_lock.h"
#include "platform/window_mode.h"
#include "render/figure_renderer.h"
#include "render/hud.h"
#include "render/mob_renderer.h"
#include "render/target_outline.h"
#include "save/player_state.h"
#include "save/world_info.h"
#include "ui/ui_layer.h"
#include "utils/settings.h"
#include "utils/thread_pool.h"
#include "world/entities/registry.h"
#include "world/inventory.h"
#include "world/world.h"

struct GLFWwindow;

namespace save {
class SaveWriter;
struct SaveReport;
} // namespace save

namespace stream {
class ChunkStreamer;
} // namespace stream

namespace core {
/// What the writes reported in one look at the save writer's reports came to.
struct SaveSummary {
    uint64_t lastTicket = 0;
    int failedChunks = 0;
    bool playerFailed = false;
    bool mobsFailed = false;
    bool worldInfoFailed = false;
    std::string error; // the system's reason for the first failed write
};
} // namespace core

namespace render {
class Shader;
class Texture;
class ChunkMeshStore;
class PackedMeshStore;
} // namespace render

namespace core {

struct NetPlay; // engine_net.cpp

/// The mesh form the render.mesh setting names ("packed" by default, "designed"); any other value is
/// warned about and gives the default. engine_mesh.cpp.
stream::MeshForm readMeshForm(const utils::Settings& settings);

class Engine {
  public:
    explicit Engine(game::RunOptions options = {}, utils::Settings settings = utils::Settings::load());
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    /// Starts up, runs the loop until the window closes, shuts down. Returns the exit code: 0, or 1 when
    /// the last save or a requested screenshot failed (the error was logged).
    int run();

  private:
    void init();
    void openWorld(); // world.dat (or the settings of a new world): generator, seed, time of day
    void update(float dt);
    void render();
    void shutdown();

    // Per-frame steps, each in its own source file.
    void processInput(float dt);                   // engine_input.cpp
    void readViewSettings();                       // engine_input.cpp: mouse sensitivity, field of view
    void dispatchMeshJobs();                       // engine_mesh.cpp
    void drainMeshResults();                       // engine_mesh.cpp
    void dropChunkMesh(world::ChunkKey key);       // engine_mesh.cpp: the chunk's meshes leave the GPU
    void fixedStep();                              // engine.cpp
    void logWhenMobsLand();                        // engine.cpp, from the fixed step
    void installMenuHooks();                       // engine_menu.cpp
    void attachMenuBar(bool startUi = true);       // engine_menu.cpp; again after a language change
    void drawMenuAndOverlays();                    // engine_menu.cpp, called before the buffer swap
    bool writeScreenshot(const std::string& path); // engine_render.cpp; false (logged) on failure
    // engine_render.cpp: the tint and fog density of the fluid the eye is in ((0, 0, 0, 0) in air),
    // and the translucent pass over (distance, chunk) pairs of the chunks the opaque pass drew.
    glm::vec4 immersionAt(glm::vec3 eye) const;
    void drawTranslucentPass(std::vector<std::pair<float, world::ChunkKey>>& chunks);

    // --- Window, configuration and run state (engine.cpp) ---
    GLFWwindow* window = nullptr;
    int32_t width = 1280;
    int32_t height = 720;
    utils::Settings settings;
    game::RunOptions options;
    float deltaTime = 0.0f;
    int64_t framesRendered = 0;
    bool glfwStarted = false;
    bool initialised = false; // start-up completed: only then does shutdown save
    bool shutDown = false;
    int exitCode = 0;

    // --- World and simulation (engine.cpp: the fixed steps) ---
    world::World world;
    save::WorldInfo worldInfo;     // generator, seed (world.dat); its time of day is `timeOfDay`'s start
    std::string newWorldGenerator; // world.generator: what "Neue Welt" makes next
    utils::Language language = utils::Language::German; // ui.language: every player-facing text
    world::Registry registry;                           // the mobs
    world::SampleRandom mobRandom;                      // their wander draws, at its fixed seed
    bool mobsLandedLogged = false; // "[mobs] every mob stands on the ground" is logged once
    float timeOfDay = 0.0f;
    std::optional<float> pinnedTimeOfDay; // debug.time_of_day: the day cycle stands still
    double tickAccumulator = 0.0;
    double lastTickSeconds = 0.0;  // wall time of the most recent fixed step
    int64_t droppedFixedSteps = 0; // backlog steps dropped by the per-frame bound, shown in the overlay

    // --- Meshing (engine_mesh.cpp): the workers and the results they hand back ---
    struct Meshing {
        std::unique_ptr<utils::ThreadPool> threadPool;
        std::mutex meshResultMutex;
        std::deque<stream::MeshResult> meshResults;
        std::optional<stream::MeshPacer> pacer; // made with the first streaming dispatch
    } meshing;

    // --- Render resources (created in init with the context, drawn in engine_render.cpp) ---
    static constexpr float DEFAULT_FIELD_OF_VIEW = 45.0f;
    struct RenderResources {
        std::unique_ptr<render::Shader> shader; // the world program of the mesh form drawn
        std::unique_ptr<render::Texture> texture;
        bool packedMeshes = true; // render.mesh: packed quads (packedStore), else the designed vertices
        std::unique_ptr<render::ChunkMeshStore> meshStore;
        std::unique_ptr<render::PackedMeshStore> packedStore;
        render::Crosshair crosshair;
        render::HotbarRenderer hotbar;
        render::MobRenderer mobRenderer;       // every mob as a box model, after the chunks
        render::TargetOutline targetOutline;   // the cell the next click removes
        render::FigureRenderer figureRenderer; // the other players
        int32_t framebufferWidth = 0;          // size drawn last frame; 0 x 0 while minimised
        int32_t framebufferHeight = 0;
        float fieldOfViewDegrees = DEFAULT_FIELD_OF_VIEW; // render.fov, vertical
    } gfx;

    // --- Network: relay server, the engine's client, playing together (engine.cpp, engine_net.cpp) ---
    struct Network {
        bool serverEnabled = true;
        bool databaseConnected = false;
        std::string databaseHost;
        std::string databaseUser;
        std::string databaseName;
        std::string databasePassword; // never logged, shown or written
        GameClient client;
        std::unique_ptr<GameServer> server;
        std::shared_ptr<NetPlay> netPlay;                            // after the client it runs over
        std::vector<std::pair<glm::vec2, std::string>> figureLabels; // names over the figures drawn
    } network;

    // --- The player (engine_input.cpp moves it; render, save, sounds and the network read it) ---
    game::PlayerController
        playerController; // camera, box and velocity in `view`; feet, flight, button triggers
    world::Inventory inventory{world::INVENTORY_SLOTS};

    // --- Chunk streaming (engine_stream.cpp) ---
    void startStreaming();                            // after the start area and the player are loaded
    void updateStreaming();                           // once per frame, before mesh dispatch
    void holdPlayerInLoadedArea(glm::vec3 eyeBefore); // after the player moved
    void judgeStartPosition(float dtSeconds);         // before the player moves, until the start is settled
    std::vector<std::string> streamingOverlayLines() const;
    world::ChunkKey playerChunk() const;
    void setFogUniforms(); // for the world pass of engine_render.cpp, with its program in use
    std::unique_ptr<stream::ChunkStreamer>
        streamer; // made by init (startStreaming): always there in the loop
    bool viewAreaAnnounced = false;
    // --measure-frames: the frame times taken since the view was first loaded and meshed.
    struct FrameMeasure {
        std::vector<double> seconds;
        bool logged = false;
    } frameMeasure;
    void measureFrame(float dtSeconds); // engine_render.cpp, once per frame
    // A position from the player file waits for the ground under it (game::judgeStartPosition).
    struct StartCheck {
        bool pending = false;
        float waitedSeconds = 0.0f;
    } startCheck;
    // --time-view: whether the timing has begun, since when the view is not whole (none: it is), and
    // whether it was whole once already.
    struct ViewTiming {
        bool started = false;
        std::optional<std::chrono::steady_clock::time_point> behindSince;
        bool caughtUpBefore = false;
    } viewTiming;
    bool viewLoadedAndMeshed(world::ChunkKey centre) const; // engine_stream.cpp
    void timeTheView(world::ChunkKey centre);               // engine_stream.cpp

    // --- Menu, overlay, focus, full screen, inventory screen and autosave (engine_menu.cpp) ---
    void autosaveIfDue(float dt);   // called once per loop iteration
    void timedFixedStep();          // fixedStep, measured for the debug overlay
    void shutdownMenuAndOverlays(); // UI layer and hooks, before the window system ends
    void handleMenuKeys();
    void updateFocus();
    void setCursorCaptured(bool captured);
    std::vector<std::string> overlayLines();
    struct UiState {
        bool uiHasInput = false;     // the menu bar or a box is open, or focus is lost: the game's
                                     // input must leave mouse look and clicks alone while set
        bool menuBarOpen = false;    // in-window menu bar shown, cursor released
        bool overlayVisible = false; // F3 debug overlay
        bool focusLost = false;      // cursor released by a focus loss; a click captures it again
        bool windowWasFocused = true;
        bool swallowClick = false;  // the click that closed the menu is held: not a game click
        int pendingMenuCommand = 0; // chosen in the in-window bar, run at the start of the next UI frame
        platform::WindowPlacement windowedPlacement;
        double smoothedFrameSeconds = 0.0;
        bool inventoryOpen = false;
        int inventoryPickedSlot = -1; // slot chosen by a first click, -1 for none
        bool uiOwnsKeys = false;      // the inventory is open: walking, jumping, digits and F are not the
                                      // game's (its Escape closes the screen, in the input step)
        std::vector<ui::PaletteBlockView> paletteView; // every block type, built on the first open
        uint32_t heldShown = 0xFFFFFFFFu;              // hotbar slot and block whose name was shown last
        double heldNameUntil = 0.0;                    // window-system clock
        // The window's own boxes (native ones on Windows), as the menu shows them; set with the menu bar.
        std::function<void(const std::string& title, const std::string& text)> showInfoBox;
    } uiState;
    // What the menu's commands show their boxes and quit through: the window's dialogs, set with the
    // menu bar, emptied before the window goes.
    menu::MenuPlatform menuPlatform;

    // --- The platform's edges (engine_platform.cpp): assets, quit requests, modal loops ---
    struct StartupAssets {
        std::string atlas;
        std::string hudShader;
    };
    StartupAssets findStartupAssets() const; // throws a StartupError naming what is missing
    void announceSaveFolder() const;         // the log says where the world is kept
    void installPlatformHooks();             // the modal-loop pump and the session-end save
    void removePlatformHooks();
    void keepRunningInModalLoop(); // the pump: fixed steps and network while a modal loop runs
    void saveForSessionEnd();      // the session ends: save now, before Windows ends the process
    void followQuitRequests();     // once per frame: a console or system quit request closes the window
    void rethrowModalLoopError();  // after the frame: an error the pump caught leaves the loop here
    void showFailedShutdownSave(const SaveSummary& summary); // a box, when a player is there to see it
    void noteSaveReport(const save::SaveReport& report);     // an autosave failure becomes the notice
    game::FrameClock frameClock;
    bool inFixedStep = false;  // the pump never runs a step inside a step
    bool savedForExit = false; // the session-end save ran: shutdown does not save again
    std::exception_ptr modalLoopError;
    std::string saveNotice;     // shown at the top of the screen while set
    double saveNoticeUntil = 0; // window-system clock

    // --- Sounds (engine_audio.cpp) ---
    void startAudio();
    glm::vec3 feetPosition() const;
    /// A dig or a placement among the input step's writes, and the footsteps of the way walked since
    /// `feetBefore`.
    void playSounds(std::span<const world::CellWrite> writes, glm::vec3 feetBefore);
    std::vector<world::CellWrite> playerWrites; // the input step's writes, recorded by the world
    bool audioReady = false;
    audio::FootstepPacer footsteps;

    // --- Loading screen (engine_loading.cpp) ---
    void beginLoadingScreen(const char* why);
    void updateLoadingScreen(); // once per frame, after streaming
    void fillLoadingView(ui::LoadingScreenView& view) const;
    void showStartFailure(const std::string& reason); // a failed start's reason, until Escape or Enter
    struct LoadingState {
        bool active = false;
        size_t bestReady = 0; // the most near chunks ready so far: the bar never goes back
        utils::TextId phase = utils::TextId::LoadingReading;
        std::optional<world::ChunkKey> lastCentre; // the player's chunk in the last frame
    } loading;

    // --- Settings screen (engine_settings.cpp) ---
    void applyDisplaySettings(); // at start-up: vsync, fog, invert mouse, full screen
    void openSettingsScreen();
    void closeSettingsScreen(); // writes the accepted changes to quaderra.conf
    void writeSettingsFile();
    void changeSetting(const std::string& key, const std::string& value);
    void applySettingLive(const std::string& key);
    void buildSettingsView(ui::SettingsScreenView& view) const;
    void applySettingsAction(const ui::SettingsScreenAction& action);
    void setLanguage(utils::Language chosen);
    void openScreen(int command); // the commands beside the designed nine
    struct SettingsScreenState {
        bool open = false;
        bool shown = false; // drawn once since it opened (logged: the keyboard reaches it from then on)
        int page = 0;
        game::SettingsEdit edit;
        std::string message; // the last refusal or failed write
    } settingsScreen;
    bool fogEnabled = true;   // render.fog
    bool invertMouse = false; // input.invert_mouse

    // --- Inventory screen (engine_menu.cpp) ---
    void handleInventoryKeys();
    // Fills `slots` and `view` (both must outlive the UI frame) and points the request at them.
    void drawInventoryFrame(ui::UiFrameRequest& request, std::vector<ui::InventorySlotView>& slots,
                            ui::InventoryScreenView& view);
    void applyInventoryAction(const ui::InventoryScreenAction& action);
    void setInventoryOpen(bool open);
    std::string blockName(uint16_t blockId) const; // the name a player sees, in the UI language
    void addHeldBlockLabel(std::vector<ui::ScreenLabel>& labels);

    // --- Saving (engine_save.cpp) ---
    // Copies the changed chunks (see Chunk::unsaved), the player and the mobs now, the writer writes;
    // returns the save's ticket.
    uint64_t saveGame();
    SaveSummary handleSaveReports();  // once per frame: failed chunks unsaved again, the menu's box
    menu::SaveOutcome saveFromMenu(); // "Welt speichern": its box comes with the save's report
    menu::SaveOutcome saveAndWait();  // a save that is on disk (or failed) when it returns
    bool saveBeforeExit();            // waits for the writer, writes everything; false on any failure
    SaveSummary lastExitSave;         // what saveBeforeExit's writes came to
    // Held from the world's opening to the engine's end (engine.cpp, lockWorld); a joiner holds none.
    os::FileLock worldLock;
    save::PlayerState playerState; // player_state.dat as read: flying, and entries of newer games
    static constexpr const char* WORLD_LOCK_NAME = "world.lock";
    void lockWorld();
    void releaseWorldAfterFailedStart();
    bool worldFolderMadeForLock = false;
    struct Saving {
        std::unique_ptr<save::SaveWriter> saveWriter;
        double autosaveIntervalSeconds = 30.0; // save.interval_seconds; 0 = off
        double autosaveElapsed = 0.0;
        uint64_t menuSaveTicket = 0; // the menu's save whose box is still to be shown; 0 = none
        SaveSummary menuSave;        // the failures reported since the menu's save was asked for
        std::optional<menu::SaveOutcome> savedBox; // the menu's finished save, its box still to be shown
    } saving;

    // --- Playing together (engine_net.cpp) ---
    struct FigurePose {
        glm::vec3 eye;
        float yaw = 0, pitch = 0;
        std::string name;
    };
    std::string joinTarget() const; // --join or net.join; empty = host
    void startNetPlay();            // end of init: host session, or joining (throws when refused)
    bool joined() const;            // playing in another game's world: nothing is saved here
    void tickWorld();               // the fixed step's world tick; a host's changes go into its announcement
    void netPlayStep();             // in every fixed step, after the tick
    void netPlayReceive();          // every frame, after the input step: what arrived, at once
    std::vector<world::ChunkKey> streamingCentres() const;     // the player's chunk; a host's joiners' too
    void shareEdits(std::span<const world::CellWrite> writes); // host: announced; joiner: requested
    void watchDisconnect();                                    // a joiner's lost host: the box, the end
    void stopNetPlay();                                        // at shutdown, before saving
    std::vector<std::string> netPlayOverlayLines() const;
    std::vector<FigurePose> remoteFigures() const;
    // The mobs this game shows: its own, or (joined) those its host announced last.
    std::vector<world::MobView> shownMobs();
    // Draws the other players and notes where their names go (framebuffer pixels, top left origin).
    void drawNetPlayFigures(const glm::mat4& view, const glm::mat4& projection, int fbWidth, int fbHeight);
};

} // namespace core
