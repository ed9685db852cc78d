// The engine's side of the window menu and the in-window UI: the menu hooks, the in-window bar's
// keys, full screen, the F3 debug overlay, focus handling and the periodic autosave.
// Main thread; the autosave and "Welt speichern" go through saveGame (engine_save.cpp).
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <thread>

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <spdlog/spdlog.h>

#include "core/engine.h"
#include "core/host_settings.h"
#include "core/menu/menu.h"
#include "os/os_files.h"
#include "platform/input_events.h"
#include "platform/window_menu.h"
#include "platform/window_mode.h"
#include "render/scene_backdrop.h"
#include "render/texture.h"
#include "save/save_manager.h"
#include "ui/ui_layer.h"
#include "world/block_registry.h"
#include "world/inventory_edit.h"

namespace core {

namespace {

constexpr auto UNFOCUSED_FRAME_SLEEP = std::chrono::milliseconds(50);

const utils::StringSetting UI_LANGUAGE{"ui.language", "de"}; // de | en

// "2026-05-01_13-45-07": local time to the second, for the folder an old world is moved to.
std::string archiveStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local = os::localTime(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    return stamp;
}

utils::TextId compassName(const glm::vec3& front) {
    using enum utils::TextId;
    if (std::fabs(front.x) > std::fabs(front.z)) return front.x > 0.0f ? CompassEast : CompassWest;
    return front.z < 0.0f ? CompassNorth : CompassSouth;
}

struct MobSummary {
    size_t count = 0;
    glm::vec3 nearest{0.0f};
    float distance = 0.0f;
};

// How many mobs there are and which one is nearest to `eye`.
MobSummary summariseMobs(const std::vector<world::MobView>& mobs, glm::vec3 eye) {
    MobSummary summary;
    for (const world::MobView& mob : mobs) {
        const float d = glm::length(mob.position - eye);
        if (summary.count == 0 || d < summary.distance) {
            summary.nearest = mob.position;
            summary.distance = d;
        }
        ++summary.count;
    }
    return summary;
}

} // namespace

// The platform binding gets the bar as plain values and runs commands through the command logic;
// the command logic gets the binding's boxes, with its wide texts turned into UTF-8.
void Engine::attachMenuBar(bool startUi) {
    platform::MenuBinding binding;
    for (const menu::GameMenuColumn& menu : menu::gameMenuBar()) {
        platform::MenuColumn column{std::string(utils::text(language, menu.title)), {}};
        for (const menu::GameMenuItem& item : menu.items) {
            if (item.id == menu::ID_WORLDS) continue; // the world list joins the bar when it is built
            column.entries.push_back(
                {item.id, item.id == 0 ? std::string() : std::string(utils::text(language, item.label))});
        }
        binding.bar.push_back(std::move(column));
    }
    // The screens' commands beside the designed ones: the engine opens them itself.
    binding.runCommand = [this](int id) {
        if (!menu::isScreenCommand(id)) return menu::handleMenuCommand(id, menuPlatform);
        openScreen(id);
        return true;
    };
    binding.commandForShortcut = [](char letter) {
        const int id = menu::commandForGameShortcut(letter);
        return id == menu::ID_WORLDS ? 0 : id;
    };
    platform::WindowDialogs dialogs = platform::attachWindowMenu(window, std::move(binding));
    if (window && !dialogs.showInfoBox) {
        dialogs.showInfoBox = [this](const std::string& title, const std::string& text) {
            ui::showInfoBoxModal(window, title, text, language);
        };
        dialogs.askYesNo = [this](const std::string& title, const std::string& text) {
            return ui::askYesNoModal(window, title, text, language);
        };
    }

    uiState.showInfoBox = dialogs.showInfoBox;
    menu::MenuPlatform ops;
    ops.showInfoBox = [show = dialogs.showInfoBox](const std::wstring& title, const std::wstring& text) {
        if (show) show(menu::toUtf8(title), menu::toUtf8(text));
    };
    ops.askYesNo = [ask = dialogs.askYesNo](const std::wstring& title, const std::wstring& text) {
        return ask ? ask(menu::toUtf8(title), menu::toUtf8(text)) : false;
    };
    ops.postQuit = dialogs.postQuit;
    ops.language = language;
    menuPlatform = std::move(ops);

    if (!startUi) return;
    // A box keeps the scene behind it in a texture; the UI layer owns it until it shuts down, which
    // happens while the GL context still exists.
    auto backdrop = std::make_shared<render::SceneBackdrop>();
    ui::initUiLayer(window, {[backdrop](int w, int h) { backdrop->capture(w, h); },
                             [backdrop](int w, int h) { backdrop->paint(w, h); },
                             [backdrop] { backdrop->release(); }});
}

void Engine::installMenuHooks() {
    saving.autosaveIntervalSeconds = double(SAVE_INTERVAL_SECONDS.read(settings));
    const std::string languageCode = UI_LANGUAGE.read(settings);
    if (std::optional<utils::Language> chosen = utils::languageFromCode(languageCode))
        language = *chosen;
    else
        spdlog::warn("[menu] ui.language must be de or en; the game speaks German");

    // "Welt speichern" saves like the autosave; its box comes once every write has succeeded or failed.
    menu::onSaveWorld = [this]() -> menu::SaveOutcome { return saveFromMenu(); };
    // "Neue Welt": save, then move the world's folder aside under a dated name. This session goes on
    // in the moved world (its saves follow it there); the next start finds no saves/default and
    // creates a fresh world.
    menu::onNewWorld = [this]() -> menu::NewWorldOutcome {
        // Everything is on disk before the folder moves: the writer never writes into a moved world.
        menu::SaveOutcome saved = saveAndWait();
        if (!saved.saved) return {false, L"", saved.error};
        namespace fs = std::filesystem;
        const fs::path current = save::SaveManager::worldDirectory();
        const std::string baseName = save::SaveManager::worldName() + "-" + archiveStamp();
        std::string name = baseName;
        std::error_code ec;
        for (int n = 2; fs::exists(current.parent_path() / name, ec) && n < 1000; ++n)
            name = baseName + "-" + std::to_string(n);
        fs::path target = current.parent_path() / name;
        // The lock goes with the world: let go of it for the move (a folder with an open file in it
        // cannot be renamed on Windows) and take it again in the folder the session goes on in.
        worldLock.release();
        fs::rename(current, target, ec);
        std::string lockReason;
        bool lockInUse = false;
        worldLock.acquire(((ec ? current : target) / WORLD_LOCK_NAME).string(), lockReason, lockInUse);
        if (ec) {
            spdlog::error("[menu] the world could not be moved to {}: {}", target.string(), ec.message());
            return {false, L"",
                    menu::fromUtf8(
                        fmt::format(fmt::runtime(utils::text(language, utils::TextId::MoveWorldFailed)),
                                    menu::toUtf8(menu::pathForBox(current.string())),
                                    menu::toUtf8(menu::pathForBox(target.string()))))};
        }
        save::SaveManager::setWorldName(name);
        // The new world's identity is chosen now: a new random seed, whatever world.seed says, with
        // the generator the settings name. The next start finds it and begins that world.
        save::WorldInfo fresh;
        fresh.generator = world::WorldGenerator::terrain(save::randomWorldSeed());
        if (newWorldGenerator == "flat") fresh.generator.kind = world::WorldGenerator::Kind::Flat;
        if (fresh.saveTo(current.generic_string() + "/world.dat"))
            spdlog::info("[menu] the new world gets seed {}", int64_t(fresh.generator.seed));
        spdlog::info("[menu] world moved to {}; the next start creates a new world", target.string());
        return {true,
                menu::pathForBox(target.make_preferred().string()) + wchar_t(fs::path::preferred_separator),
                L""};
    };
    menu::onQuit = [this] { glfwSetWindowShouldClose(window, GLFW_TRUE); };
    menu::onToggleFullscreen = [this] { platform::toggleFullscreen(window, uiState.windowedPlacement); };

    attachMenuBar();
    uiState.windowWasFocused = glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0;
}

void Engine::shutdownMenuAndOverlays() {
    // Where the mobs ended up, for a look at the log (mobs are not saved).
    MobSummary mobs = summariseMobs(shownMobs(), playerController.view.cameraPos);
    if (mobs.count > 0)
        spdlog::info("[mobs] {} mob(s), nearest at {:.3f} {:.3f} {:.3f}", mobs.count, mobs.nearest.x,
                     mobs.nearest.y, mobs.nearest.z);
    // The hooks refer to this engine and its window: empty them before either goes.
    menu::onSaveWorld = nullptr;
    menu::onNewWorld = nullptr;
    menu::onQuit = nullptr;
    menu::onToggleFullscreen = nullptr;
    menuPlatform = {};
    platform::detachWindowMenu();
    ui::shutdownUiLayer();
}

void Engine::setCursorCaptured(bool captured) {
    if (!window) return;
    glfwSetInputMode(window, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
    // Every capture starts mouse look afresh: the first motion after it only sets the reference.
    platform::inputEvents().setCaptured(captured);
}

void Engine::updateFocus() {
    bool focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0;
    if (!focused && uiState.windowWasFocused) {
        uiState.focusLost = true;
        setCursorCaptured(false);
    }
    uiState.windowWasFocused = focused;
}

void Engine::handleMenuKeys() {
    // Presses are counted by the input callbacks, so a tap between two frames still counts; an even
    // count toggles back to where it was.
    if (platform::takeKeyPresses(GLFW_KEY_F11) % 2 == 1) menu::onToggleFullscreen();
    // Ctrl+N, Ctrl+O, Ctrl+S: the items that announce them, run like a choice from the bar.
    if (int id = ui::takeShortcutCommand(); id != 0 && uiState.pendingMenuCommand == 0)
        uiState.pendingMenuCommand = id;
    if (platform::takeKeyPresses(GLFW_KEY_F3) % 2 == 1) uiState.overlayVisible = !uiState.overlayVisible;
    // Left Alt opens the bar when it is let go with nothing pressed in between (so Alt+F4 closes the
    // window and never opens the bar); F10 on its press. Alt's own presses are taken and dropped.
    platform::takeKeyPresses(GLFW_KEY_LEFT_ALT);
    int menuPresses = platform::inputEvents().takeLoneAltReleases() + platform::takeKeyPresses(GLFW_KEY_F10);
    if (menuPresses % 2 == 1 && platform::menuDrawnInWindow() && ui::uiLayerReady()) {
        uiState.menuBarOpen = !uiState.menuBarOpen;
        if (uiState.menuBarOpen) uiState.focusLost = false;
        setCursorCaptured(!uiState.menuBarOpen && !uiState.inventoryOpen);
    } else if (menuPresses > 0 && !platform::menuDrawnInWindow()) {
        // The native bar: the cursor is released for it and comes back with a click in the world, as
        // after closing the in-window bar, or once a command from the bar has run.
        uiState.menuBarOpen = true;
        uiState.focusLost = false;
        setCursorCaptured(false);
        platform::openNativeMenu();
    }
    // The native bar's own loop has ended (a command, Escape, a click elsewhere): the game's idea of an
    // open bar follows it, so the next Escape is the game's again.
    const int commands = platform::takeNativeMenuCommands();
    const int closings = platform::takeNativeMenuClosings();
    if ((commands > 0 || (closings > 0 && uiState.menuBarOpen)) && !glfwWindowShouldClose(window)) {
        uiState.menuBarOpen = false;
        uiState.swallowClick = true; // a box's OK click may still be held
        setCursorCaptured(!uiState.inventoryOpen && glfwGetWindowAttrib(window, GLFW_FOCUSED));
    }
}

void Engine::drawMenuAndOverlays() {
    uiState.smoothedFrameSeconds = uiState.smoothedFrameSeconds <= 0.0
                                       ? double(deltaTime)
                                       : uiState.smoothedFrameSeconds * 0.9 + double(deltaTime) * 0.1;
    updateFocus();
    handleMenuKeys();

    if (uiState.pendingMenuCommand != 0) {
        // Run here, after the world pass and before the UI: a box then shows this frame behind it.
        int id = uiState.pendingMenuCommand;
        uiState.pendingMenuCommand = 0;
        if (menu::isScreenCommand(id))
            openScreen(id);
        else
            menu::handleMenuCommand(id, menuPlatform);
        if (!glfwWindowShouldClose(window)) setCursorCaptured(!uiState.inventoryOpen && !settingsScreen.open);
        uiState.swallowClick = true; // a box's OK click may still be held
    }
    if (saving.savedBox) {
        // The menu's save has been written (or failed): its box, at the same place as a command's.
        menu::SaveOutcome outcome = std::move(*saving.savedBox);
        saving.savedBox.reset();
        menu::showSaveOutcome(outcome, menuPlatform);
        if (!glfwWindowShouldClose(window)) setCursorCaptured(true);
        uiState.swallowClick = true;
    }

    handleInventoryKeys();

    std::vector<std::string> lines;
    if (uiState.overlayVisible) lines = overlayLines();
    ui::UiFrameRequest request;
    request.showMenuBar = uiState.menuBarOpen;
    request.cursorFree =
        uiState.menuBarOpen || uiState.focusLost || uiState.inventoryOpen || settingsScreen.open;
    ui::LoadingScreenView loadingView;
    if (loading.active) {
        fillLoadingView(loadingView);
        request.loading = &loadingView;
    }
    ui::SettingsScreenView settingsView;
    if (settingsScreen.open) {
        buildSettingsView(settingsView);
        request.settings = &settingsView;
    }
    request.overlay = uiState.overlayVisible ? &lines : nullptr;
    std::vector<ui::InventorySlotView> slotViews;
    ui::InventoryScreenView inventoryView;
    drawInventoryFrame(request, slotViews, inventoryView);
    std::vector<ui::ScreenLabel> labels;
    for (const auto& [at, text] : network.figureLabels) labels.push_back({at.x, at.y, text});
    addHeldBlockLabel(labels);
    request.labels = &labels;
    if (!saveNotice.empty() && glfwGetTime() > saveNoticeUntil) saveNotice.clear();
    request.notice = &saveNotice;
    ui::UiFrameResult result = ui::drawUiFrame(request);
    applyInventoryAction(result.inventory);
    if (settingsScreen.open && !settingsScreen.shown) {
        settingsScreen.shown = true;
        spdlog::info("[settings] screen shown");
    }
    applySettingsAction(result.settings);
    if (result.command != 0) {
        uiState.pendingMenuCommand = result.command;
        uiState.menuBarOpen = false; // the cursor stays free until the command has run
    } else if (result.clickedWorld && (uiState.inventoryOpen || settingsScreen.open)) {
        // A click beside the inventory screen does nothing: the screen closes with E or Escape.
    } else if (result.clickedWorld && glfwGetWindowAttrib(window, GLFW_FOCUSED)) {
        uiState.menuBarOpen = false;
        uiState.focusLost = false;
        uiState.swallowClick = true;
        setCursorCaptured(true);
    }
    // The click that gives the cursor back to the game must not also break a block.
    if (uiState.swallowClick && glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS)
        uiState.swallowClick = false;
    uiState.uiHasInput = uiState.menuBarOpen || uiState.focusLost || uiState.pendingMenuCommand != 0 ||
                         uiState.swallowClick || uiState.inventoryOpen || settingsScreen.open;
    uiState.uiOwnsKeys = uiState.inventoryOpen || settingsScreen.open;

    // In the background the game keeps simulating, but it need not render at full rate.
    if (!glfwGetWindowAttrib(window, GLFW_FOCUSED)) std::this_thread::sleep_for(UNFOCUSED_FRAME_SLEEP);
}

void Engine::openScreen(int command) {
    if (command == menu::ID_SETTINGS) openSettingsScreen();
}

void Engine::setInventoryOpen(bool open) {
    if (open == uiState.inventoryOpen) return;
    uiState.inventoryOpen = open;
    uiState.inventoryPickedSlot = -1;
    if (open) {
        if (uiState.paletteView.empty()) {
            for (const world::PaletteEntry& entry : world::blockPalette(world::BlockRegistry::instance()))
                uiState.paletteView.push_back(
                    {entry.id, entry.tile, utils::blockDisplayName(language, entry.name)});
        }
        std::string names;
        // The log names blocks as the table does, whatever the player's language.
        for (const ui::PaletteBlockView& block : uiState.paletteView)
            names += (names.empty() ? "" : ", ") + world::BlockRegistry::instance().get(block.id).name;
        spdlog::info("[inventory] screen opened; palette of {} block types: {}", uiState.paletteView.size(),
                     names);
        uiState.menuBarOpen = false;
        setCursorCaptured(false);
    } else {
        spdlog::info("[inventory] screen closed");
        uiState.focusLost = false;
        setCursorCaptured(true);
        uiState.swallowClick = true; // a click still held belongs to the screen
    }
}

// The held block's name over the hotbar for a few seconds after the selection (or what it holds)
// changes, as every player of this kind of game expects: the hotbar itself shows only tiles.
void Engine::addHeldBlockLabel(std::vector<ui::ScreenLabel>& labels) {
    constexpr double SHOWN_SECONDS = 2.5;
    constexpr float HOTBAR_TOP_FROM_BOTTOM = 75.0f; // the hotbar's height and its gap (render/hud.cpp)
    const int slot = inventory.selectedSlot;
    if (slot < 0 || size_t(slot) >= inventory.slots.size()) return;
    const world::ItemStack& held = inventory.slots[size_t(slot)];
    const uint32_t heldNow = (uint32_t(slot) << 16) | (held.count > 0 ? held.blockId : 0u);
    const double now = glfwGetTime();
    if (heldNow != uiState.heldShown) {
        uiState.heldShown = heldNow;
        uiState.heldNameUntil = now + SHOWN_SECONDS;
    }
    if (held.count <= 0 || held.blockId == 0 || now > uiState.heldNameUntil || uiState.inventoryOpen) return;
    labels.push_back({float(gfx.framebufferWidth) * 0.5f,
                      float(gfx.framebufferHeight) - HOTBAR_TOP_FROM_BOTTOM - 6.0f, blockName(held.blockId)});
}

std::string Engine::blockName(uint16_t blockId) const {
    const world::BlockInfo& info = world::BlockRegistry::instance().get(blockId);
    if (info.id != blockId)
        return fmt::format(fmt::runtime(utils::text(language, utils::TextId::UnknownBlock)), blockId);
    return utils::blockDisplayName(language, info.name);
}

void Engine::handleInventoryKeys() {
    // Presses are taken every frame, so a press while the screen cannot open is not kept for later.
    // Escape closes the screen in the input step, where every Escape press is taken.
    int ePresses = platform::takeKeyPresses(GLFW_KEY_E);
    if (!ui::uiLayerReady()) return;
    if (ePresses % 2 == 1 && !uiState.menuBarOpen && uiState.pendingMenuCommand == 0 && !settingsScreen.open)
        setInventoryOpen(!uiState.inventoryOpen);
}

void Engine::drawInventoryFrame(ui::UiFrameRequest& request, std::vector<ui::InventorySlotView>& slots,
                                ui::InventoryScreenView& view) {
    if (!uiState.inventoryOpen) return;
    const world::BlockRegistry& blocks = world::BlockRegistry::instance();
    slots.clear();
    for (const world::ItemStack& stack : inventory.slots) {
        ui::InventorySlotView slot;
        if (stack.count > 0 && stack.blockId != 0) {
            const world::BlockInfo& info = blocks.get(stack.blockId);
            slot.tile = info.textures[size_t(world::BlockFace::PosY)];
            slot.count = stack.count;
            slot.name = blockName(stack.blockId);
        }
        slots.push_back(std::move(slot));
    }
    view.slots = &slots;
    view.palette = &uiState.paletteView;
    view.atlasTexture = gfx.texture ? gfx.texture->textureId : 0;
    view.hotbarSelected = inventory.selectedSlot;
    view.pickedSlot = uiState.inventoryPickedSlot;
    view.language = language;
    request.inventory = &view;
}

void Engine::applyInventoryAction(const ui::InventoryScreenAction& action) {
    using Kind = ui::InventoryScreenAction::Kind;
    const world::BlockRegistry& blocks = world::BlockRegistry::instance();
    switch (action.kind) {
    case Kind::None:
        return;
    case Kind::PickSlot:
        uiState.inventoryPickedSlot = action.slot;
        return;
    case Kind::SwapSlots:
        world::swapSlots(inventory, action.slot, action.otherSlot);
        uiState.inventoryPickedSlot = -1;
        return;
    case Kind::ClearSlot:
        world::clearSlot(inventory, action.slot);
        if (action.slot == uiState.inventoryPickedSlot) uiState.inventoryPickedSlot = -1;
        return;
    case Kind::GiveBlock: {
        int slot = world::giveFullStack(inventory, blocks, action.blockId, action.slot);
        if (slot >= 0)
            spdlog::info("[inventory] {} x {} into slot {}", world::FULL_STACK,
                         blocks.get(action.blockId).name, slot);
        uiState.inventoryPickedSlot = -1;
        return;
    }
    case Kind::Close:
        setInventoryOpen(false);
        return;
    }
}

std::vector<std::string> Engine::overlayLines() {
    size_t inFlight = 0;
    for (const auto& entry : world.chunks())
        if (entry.second && entry.second->meshing) ++inFlight;
    double fps = uiState.smoothedFrameSeconds > 0.0 ? 1.0 / uiState.smoothedFrameSeconds : 0.0;
    const game::PlayerView& camera = playerController.view;
    const auto say = [this](utils::TextId id) { return fmt::runtime(utils::text(language, id)); };
    using enum utils::TextId;
    std::vector<std::string> lines{
        fmt::format(say(OverlayFps), fps, uiState.smoothedFrameSeconds * 1000.0),
        fmt::format(say(OverlayPosition), camera.cameraPos.x, camera.cameraPos.y, camera.cameraPos.z),
        fmt::format(say(OverlayView), utils::text(language, compassName(camera.cameraFront)), camera.yaw,
                    camera.pitch),
        fmt::format(say(OverlayFlight),
                    utils::text(language, playerController.flying ? OverlayOn : OverlayOff)),
        fmt::format(say(OverlayChunks), world.chunks().size()),
        fmt::format(say(OverlayMeshes), inFlight),
        fmt::format(say(OverlayLastTick), lastTickSeconds * 1000.0),
        fmt::format(say(OverlayDroppedTicks), droppedFixedSteps),
        joined() ? std::string(utils::text(language, OverlayWorldFromHost))
                 : fmt::format(say(OverlayWorld), worldInfo.generator.name(), worldInfo.generator.version,
                               int64_t(worldInfo.generator.seed)),
    };
    MobSummary mobs = summariseMobs(shownMobs(), camera.cameraPos);
    if (mobs.count == 0)
        lines.emplace_back(utils::text(language, OverlayNoMobs));
    else
        lines.push_back(fmt::format(say(OverlayMobs), mobs.count, mobs.nearest.x, mobs.nearest.y,
                                    mobs.nearest.z, mobs.distance));
    for (std::string& line : netPlayOverlayLines()) lines.push_back(std::move(line));
    for (std::string& line : streamingOverlayLines()) lines.push_back(std::move(line));
    return lines;
}

void Engine::timedFixedStep() {
    auto start = std::chrono::steady_clock::now();
    inFixedStep = true; // a box opened from inside the step gets no nested step from the modal pump
    fixedStep();
    inFixedStep = false;
    lastTickSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Engine::autosaveIfDue(float dt) {
    if (saving.autosaveIntervalSeconds <= 0.0) return;
    saving.autosaveElapsed += double(dt);
    if (saving.autosaveElapsed < saving.autosaveIntervalSeconds) return;
    // A long pause (an open box, a slow start) earns one save, not one per missed interval.
    saving.autosaveElapsed = std::fmod(saving.autosaveElapsed, saving.autosaveIntervalSeconds);

    saveGame(); // failures are logged when the writer reports them
}

} // namespace core
