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
#include "core/menu/menu.h"
#include "platform/files/os_files.h"
#include "platform/input_events.h"
#include "platform/ui_layer.h"
#include "platform/window_menu.h"
#include "platform/window_mode.h"
#include "render/scene_backdrop.h"
#include "render/texture.h"
#include "save/save_manager.h"
#include "world/block_registry.h"
#include "world/inventory_edit.h"

namespace core {

namespace {

constexpr auto UNFOCUSED_FRAME_SLEEP = std::chrono::milliseconds(50);

const utils::IntSetting SAVE_INTERVAL_SECONDS{"save.interval_seconds", 30, 0, 24 * 60 * 60}; // 0 = off

std::wstring widenPath(const std::string& path) {
    // Shown with the platform's separator ("saves\default" on Windows). Save paths are built from the
    // world name and numbers; bytes beyond ASCII are kept as Latin-1.
    std::string native = std::filesystem::path(path).make_preferred().string();
    std::wstring out;
    for (char c : native) out += wchar_t(static_cast<unsigned char>(c));
    return out;
}

// "2026-05-01_13-45-07": local time to the second, for the folder an old world is moved to.
std::string archiveStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local = platform::localTime(now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    return stamp;
}

const char* compassName(const glm::vec3& front) {
    if (std::fabs(front.x) > std::fabs(front.z)) return front.x > 0.0f ? "Ost (+X)" : "West (-X)";
    return front.z < 0.0f ? "Nord (-Z)"
                          : "S\xc3\xbc"
                            "d (+Z)";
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
void Engine::attachMenuBar() {
    platform::MenuBinding binding;
    for (const MenuDefinition& menu : menuBarLayout()) {
        platform::MenuColumn column{toUtf8(menu.title), {}};
        for (const MenuItem& item : menu.items) column.entries.push_back({item.id, toUtf8(item.label)});
        binding.bar.push_back(std::move(column));
    }
    binding.runCommand = [](int id) { return handleMenuCommand(id); };
    binding.commandForShortcut = commandForCtrlShortcut;
    platform::WindowDialogs dialogs = platform::attachWindowMenu(window, std::move(binding));

    ui.showInfoBox = dialogs.showInfoBox;
    MenuPlatform ops;
    ops.showInfoBox = [show = dialogs.showInfoBox](const std::wstring& title, const std::wstring& text) {
        if (show) show(toUtf8(title), toUtf8(text));
    };
    ops.askYesNo = [ask = dialogs.askYesNo](const std::wstring& title, const std::wstring& text) {
        return ask ? ask(toUtf8(title), toUtf8(text)) : false;
    };
    ops.postQuit = dialogs.postQuit;
    setMenuPlatform(std::move(ops));

    // A box keeps the scene behind it in a texture; the UI layer owns it until it shuts down, which
    // happens while the GL context still exists.
    auto backdrop = std::make_shared<render::SceneBackdrop>();
    platform::initUiLayer(window, {[backdrop](int w, int h) { backdrop->capture(w, h); },
                                   [backdrop](int w, int h) { backdrop->paint(w, h); },
                                   [backdrop] { backdrop->release(); }});
}

void Engine::installMenuHooks() {
    saving.autosaveIntervalSeconds = double(SAVE_INTERVAL_SECONDS.read(settings));

    // "Welt speichern" saves like the autosave; its box comes once every write has succeeded or failed.
    onSaveWorld = [this]() -> SaveOutcome { return saveFromMenu(); };
    // "Neue Welt": save, then move the world's folder aside under a dated name. This session goes on
    // in the moved world (its saves follow it there); the next start finds no saves/default and
    // creates a fresh world.
    onNewWorld = [this]() -> NewWorldOutcome {
        // Everything is on disk before the folder moves: the writer never writes into a moved world.
        SaveOutcome saved = saveAndWait();
        if (!saved.saved) return {false, L"", saved.error};
        namespace fs = std::filesystem;
        const fs::path current = SaveManager::worldDirectory();
        const std::string baseName = SaveManager::worldName() + "-" + archiveStamp();
        std::string name = baseName;
        std::error_code ec;
        for (int n = 2; fs::exists(current.parent_path() / name, ec) && n < 1000; ++n)
            name = baseName + "-" + std::to_string(n);
        fs::path target = current.parent_path() / name;
        fs::rename(current, target, ec);
        if (ec) {
            spdlog::error("[menu] the world could not be moved to {}: {}", target.string(), ec.message());
            return {false, L"",
                    L"Der Ordner " + widenPath(current.string()) + L" konnte nicht nach " +
                        widenPath(target.string()) + L" verschoben werden."};
        }
        SaveManager::setWorldName(name);
        spdlog::info("[menu] world moved to {}; the next start creates a new world", target.string());
        return {true, widenPath(target.make_preferred().string()) + wchar_t(fs::path::preferred_separator),
                L""};
    };
    onQuit = [this] { glfwSetWindowShouldClose(window, GLFW_TRUE); };
    onToggleFullscreen = [this] { platform::toggleFullscreen(window, ui.windowedPlacement); };

    attachMenuBar();
    ui.windowWasFocused = glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0;
}

void Engine::shutdownMenuAndOverlays() {
    // Where the mobs ended up, for a look at the log (mobs are not saved).
    MobSummary mobs = summariseMobs(shownMobs(), playerController.view.cameraPos);
    if (mobs.count > 0)
        spdlog::info("[mobs] {} mob(s), nearest at {:.3f} {:.3f} {:.3f}", mobs.count, mobs.nearest.x,
                     mobs.nearest.y, mobs.nearest.z);
    // The hooks refer to this engine and its window: empty them before either goes.
    onSaveWorld = nullptr;
    onNewWorld = nullptr;
    onQuit = nullptr;
    onToggleFullscreen = nullptr;
    setMenuPlatform({});
    platform::detachWindowMenu();
    platform::shutdownUiLayer();
}

void Engine::setCursorCaptured(bool captured) {
    if (!window) return;
    glfwSetInputMode(window, GLFW_CURSOR, captured ? GLFW_CURSOR_DISABLED : GLFW_CURSOR_NORMAL);
    // Every capture starts mouse look afresh: the first motion after it only sets the reference.
    platform::inputEvents().setCaptured(captured);
}

void Engine::updateFocus() {
    bool focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) != 0;
    if (!focused && ui.windowWasFocused) {
        ui.focusLost = true;
        setCursorCaptured(false);
    }
    ui.windowWasFocused = focused;
}

void Engine::handleMenuKeys() {
    // Presses are counted by the input callbacks, so a tap between two frames still counts; an even
    // count toggles back to where it was.
    if (platform::takeKeyPresses(GLFW_KEY_F11) % 2 == 1) onToggleFullscreen();
    // Ctrl+N, Ctrl+O, Ctrl+S: the items that announce them, run like a choice from the bar.
    if (int id = platform::takeShortcutCommand(); id != 0 && ui.pendingMenuCommand == 0)
        ui.pendingMenuCommand = id;
    if (platform::takeKeyPresses(GLFW_KEY_F3) % 2 == 1) ui.overlayVisible = !ui.overlayVisible;
    int menuPresses = platform::takeKeyPresses(GLFW_KEY_LEFT_ALT) + platform::takeKeyPresses(GLFW_KEY_F10);
    if (menuPresses % 2 == 1 && platform::menuDrawnInWindow() && platform::uiLayerReady()) {
        ui.menuBarOpen = !ui.menuBarOpen;
        if (ui.menuBarOpen) ui.focusLost = false;
        setCursorCaptured(!ui.menuBarOpen && !ui.inventoryOpen);
    } else if (menuPresses > 0 && !platform::menuDrawnInWindow()) {
        // The native bar: the cursor is released for it and comes back with a click in the world, as
        // after closing the in-window bar, or once a command from the bar has run.
        ui.menuBarOpen = true;
        ui.focusLost = false;
        setCursorCaptured(false);
        platform::openNativeMenu();
    }
    if (platform::takeNativeMenuCommands() > 0 && !glfwWindowShouldClose(window)) {
        ui.menuBarOpen = false;
        ui.swallowClick = true; // a box's OK click may still be held
        setCursorCaptured(!ui.inventoryOpen);
    }
}

void Engine::drawMenuAndOverlays() {
    ui.smoothedFrameSeconds = ui.smoothedFrameSeconds <= 0.0
                                  ? double(deltaTime)
                                  : ui.smoothedFrameSeconds * 0.9 + double(deltaTime) * 0.1;
    updateFocus();
    handleMenuKeys();

    if (ui.pendingMenuCommand != 0) {
        // Run here, after the world pass and before the UI: a box then shows this frame behind it.
        int id = ui.pendingMenuCommand;
        ui.pendingMenuCommand = 0;
        handleMenuCommand(id);
        if (!glfwWindowShouldClose(window)) setCursorCaptured(!ui.inventoryOpen);
        ui.swallowClick = true; // a box's OK click may still be held
    }
    if (saving.savedBox) {
        // The menu's save has been written (or failed): its box, at the same place as a command's.
        SaveOutcome outcome = std::move(*saving.savedBox);
        saving.savedBox.reset();
        showSaveOutcome(outcome);
        if (!glfwWindowShouldClose(window)) setCursorCaptured(true);
        ui.swallowClick = true;
    }

    handleInventoryKeys();

    std::vector<std::string> lines;
    if (ui.overlayVisible) lines = overlayLines();
    platform::UiFrameRequest request;
    request.showMenuBar = ui.menuBarOpen;
    request.cursorFree = ui.menuBarOpen || ui.focusLost || ui.inventoryOpen;
    request.overlay = ui.overlayVisible ? &lines : nullptr;
    std::vector<platform::InventorySlotView> slotViews;
    platform::InventoryScreenView inventoryView;
    drawInventoryFrame(request, slotViews, inventoryView);
    std::vector<platform::ScreenLabel> labels;
    for (const auto& [at, text] : network.figureLabels) labels.push_back({at.x, at.y, text});
    request.labels = &labels;
    platform::UiFrameResult result = platform::drawUiFrame(request);
    applyInventoryAction(result.inventory);
    if (result.command != 0) {
        ui.pendingMenuCommand = result.command;
        ui.menuBarOpen = false; // the cursor stays free until the command has run
    } else if (result.clickedWorld && ui.inventoryOpen) {
        // A click beside the inventory screen does nothing: the screen closes with E or Escape.
    } else if (result.clickedWorld && glfwGetWindowAttrib(window, GLFW_FOCUSED)) {
        ui.menuBarOpen = false;
        ui.focusLost = false;
        ui.swallowClick = true;
        setCursorCaptured(true);
    }
    // The click that gives the cursor back to the game must not also break a block.
    if (ui.swallowClick && glfwGetMouseButton(window, GLFW_MOUSE_BUTTON_LEFT) != GLFW_PRESS)
        ui.swallowClick = false;
    ui.uiHasInput =
        ui.menuBarOpen || ui.focusLost || ui.pendingMenuCommand != 0 || ui.swallowClick || ui.inventoryOpen;
    ui.uiOwnsKeys = ui.inventoryOpen;

    // In the background the game keeps simulating, but it need not render at full rate.
    if (!glfwGetWindowAttrib(window, GLFW_FOCUSED)) std::this_thread::sleep_for(UNFOCUSED_FRAME_SLEEP);
}

void Engine::setInventoryOpen(bool open) {
    if (open == ui.inventoryOpen) return;
    ui.inventoryOpen = open;
    ui.inventoryPickedSlot = -1;
    if (open) {
        if (ui.paletteView.empty()) {
            for (const world::PaletteEntry& entry : world::blockPalette(world::BlockRegistry::instance()))
                ui.paletteView.push_back({entry.id, entry.tile, entry.name});
        }
        std::string names;
        for (const platform::PaletteBlockView& block : ui.paletteView)
            names += (names.empty() ? "" : ", ") + block.name;
        spdlog::info("[inventory] screen opened; palette of {} block types: {}", ui.paletteView.size(),
                     names);
        ui.menuBarOpen = false;
        setCursorCaptured(false);
    } else {
        spdlog::info("[inventory] screen closed");
        ui.focusLost = false;
        setCursorCaptured(true);
        ui.swallowClick = true; // a click still held belongs to the screen
    }
}

void Engine::handleInventoryKeys() {
    // Presses are taken every frame, so a press while the screen cannot open is not kept for later.
    // Escape closes the screen in the input step, where every Escape press is taken.
    int ePresses = platform::takeKeyPresses(GLFW_KEY_E);
    if (!platform::uiLayerReady()) return;
    if (ePresses % 2 == 1 && !ui.menuBarOpen && ui.pendingMenuCommand == 0)
        setInventoryOpen(!ui.inventoryOpen);
}

void Engine::drawInventoryFrame(platform::UiFrameRequest& request,
                                std::vector<platform::InventorySlotView>& slots,
                                platform::InventoryScreenView& view) {
    if (!ui.inventoryOpen) return;
    const world::BlockRegistry& blocks = world::BlockRegistry::instance();
    slots.clear();
    for (const world::ItemStack& stack : inventory.slots) {
        platform::InventorySlotView slot;
        if (stack.count > 0 && stack.blockId != 0) {
            const world::BlockInfo& info = blocks.get(stack.blockId);
            slot.tile = info.textures[size_t(world::BlockFace::PosY)];
            slot.count = stack.count;
            if (info.id == stack.blockId)
                slot.name = info.name;
            else
                slot.name = fmt::format("#{}", stack.blockId);
        }
        slots.push_back(std::move(slot));
    }
    view.slots = &slots;
    view.palette = &ui.paletteView;
    view.atlasTexture = gfx.texture ? gfx.texture->textureId : 0;
    view.hotbarSelected = inventory.selectedSlot;
    view.pickedSlot = ui.inventoryPickedSlot;
    request.inventory = &view;
}

void Engine::applyInventoryAction(const platform::InventoryScreenAction& action) {
    using Kind = platform::InventoryScreenAction::Kind;
    const world::BlockRegistry& blocks = world::BlockRegistry::instance();
    switch (action.kind) {
    case Kind::None:
        return;
    case Kind::PickSlot:
        ui.inventoryPickedSlot = action.slot;
        return;
    case Kind::SwapSlots:
        world::swapSlots(inventory, action.slot, action.otherSlot);
        ui.inventoryPickedSlot = -1;
        return;
    case Kind::ClearSlot:
        world::clearSlot(inventory, action.slot);
        if (action.slot == ui.inventoryPickedSlot) ui.inventoryPickedSlot = -1;
        return;
    case Kind::GiveBlock: {
        int slot = world::giveFullStack(inventory, blocks, action.blockId, action.slot);
        if (slot >= 0)
            spdlog::info("[inventory] {} x {} into slot {}", world::FULL_STACK,
                         blocks.get(action.blockId).name, slot);
        ui.inventoryPickedSlot = -1;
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
    double fps = ui.smoothedFrameSeconds > 0.0 ? 1.0 / ui.smoothedFrameSeconds : 0.0;
    const PlayerView& camera = playerController.view;
    std::vector<std::string> lines{
        fmt::format("FPS: {:.1f}  ({:.2f} ms pro Frame)", fps, ui.smoothedFrameSeconds * 1000.0),
        fmt::format("Position: {:.2f} / {:.2f} / {:.2f}", camera.cameraPos.x, camera.cameraPos.y,
                    camera.cameraPos.z),
        fmt::format("Blick: {} (Yaw {:.1f}, Pitch {:.1f})", compassName(camera.cameraFront), camera.yaw,
                    camera.pitch),
        fmt::format("Flug: {}", playerController.flying ? "an" : "aus"),
        fmt::format("Chunks geladen: {}", world.chunks().size()),
        fmt::format("Meshes in Arbeit: {}", inFlight),
        fmt::format("Letzter Tick: {:.3f} ms", lastTickSeconds * 1000.0),
        fmt::format("Verworfene Ticks: {}", droppedFixedSteps),
    };
    MobSummary mobs = summariseMobs(shownMobs(), camera.cameraPos);
    if (mobs.count == 0)
        lines.push_back("Mobs: 0");
    else
        lines.push_back(fmt::format("Mobs: {}, n\xc3\xa4"
                                    "chster bei {:.1f} / {:.1f} / {:.1f} ({:.1f} Bl\xc3\xb6"
                                    "cke)",
                                    mobs.count, mobs.nearest.x, mobs.nearest.y, mobs.nearest.z,
                                    mobs.distance));
    for (std::string& line : netPlayOverlayLines()) lines.push_back(std::move(line));
    for (std::string& line : streamingOverlayLines()) lines.push_back(std::move(line));
    return lines;
}

void Engine::timedFixedStep() {
    auto start = std::chrono::steady_clock::now();
    fixedStep();
    lastTickSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Engine::autosaveIfDue(float dt) {
    if (saving.autosaveIntervalSeconds <= 0.0) return;
    saving.autosaveElapsed += double(dt);
    if (saving.autosaveElapsed < saving.autosaveIntervalSeconds) return;
    // A long pause (an open box, a slow start) earns one save, not one per missed interval.
    saving.autosaveElapsed = std::fmod(saving.autosaveElapsed, saving.autosaveIntervalSeconds);

    saveGame(SaveScope::Changed); // failures are logged when the writer reports them
}

} // namespace core
