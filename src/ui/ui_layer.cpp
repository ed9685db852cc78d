// The in-window UI layer: Dear ImGui with the GLFW and OpenGL 3 back ends, the in-window menu bar, the
// debug overlay and the modal information box loop. Main thread only.
// Reads /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf (on Windows a system font when DejaVu is
// missing; otherwise the built-in font).
#include "ui/ui_layer.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include "platform/input_events.h"
#include "platform/modal_pump.h"
#include "platform/window_menu.h"
#include "ui/screen_look.h"

namespace ui {

namespace {

constexpr const char* FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float FONT_PIXELS = LOOK_FONT_PIXELS;
// Latin-1 (umlauts, the middle dot), Latin Extended-A and B, Greek and Cyrillic (world names may hold
// any of them), the dashes, quotation marks and the ellipsis, and the replacement character.
constexpr ImWchar FONT_RANGES[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2013, 0x2014,
                                   0x2018, 0x201E, 0x2026, 0x2026, 0xFFFD, 0xFFFD, 0};

GLFWwindow* uiWindow = nullptr;
bool ready = false;
ModalBackdrop backdrop; // the renderer's: keeps the scene behind a modal box

bool fileReadable(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

// DejaVu Sans where it is installed; on Windows, which has no DejaVu of its own, the system's
// Segoe UI, Arial or Tahoma (all cover Latin-1 and the dashes). Empty when none can be read.
std::string uiFontPath() {
    if (fileReadable(FONT_PATH)) return FONT_PATH;
#ifdef _WIN32
    const char* windows = std::getenv("WINDIR");
    std::string fonts = std::string(windows && *windows ? windows : "C:\\Windows") + "\\Fonts\\";
    for (const char* name : {"segoeui.ttf", "arial.ttf", "tahoma.ttf"})
        if (fileReadable((fonts + name).c_str())) return fonts + name;
#endif
    return {};
}

// --- Keys for the UI ---
// ImGui reads a key as down or up once per frame, so a press and its release between two frames (a
// quick tap, or a test's input events) would never be seen, and two presses in one frame would be
// taken in no defined order (Tab, then Enter on what Tab reached). The game gets every key event at
// once; ImGui gets them from a queue, one press per frame with the characters that follow it, and a
// release only in a frame after its press.
GLFWkeyfun gameKeyCallback = nullptr;
GLFWcharfun gameCharCallback = nullptr;
struct UiKeyEvent {
    bool isChar = false;
    int key = 0, scancode = 0, action = 0, mods = 0;
    unsigned codepoint = 0;
};
std::deque<UiKeyEvent> uiKeyQueue;
constexpr size_t UI_KEY_QUEUE_LIMIT = 256; // a long stall drops the oldest keys, never grows

bool isModifier(int key) {
    return key == GLFW_KEY_LEFT_CONTROL || key == GLFW_KEY_RIGHT_CONTROL || key == GLFW_KEY_LEFT_SHIFT ||
           key == GLFW_KEY_RIGHT_SHIFT || key == GLFW_KEY_LEFT_ALT || key == GLFW_KEY_RIGHT_ALT ||
           key == GLFW_KEY_LEFT_SUPER || key == GLFW_KEY_RIGHT_SUPER;
}

void queueUiKey(const UiKeyEvent& event) {
    if (uiKeyQueue.size() >= UI_KEY_QUEUE_LIMIT) uiKeyQueue.pop_front();
    uiKeyQueue.push_back(event);
}

void onKeyEvent(GLFWwindow* window, int key, int scancode, int action, int mods) {
    if (gameKeyCallback) gameKeyCallback(window, key, scancode, action, mods);
    queueUiKey({false, key, scancode, action, mods, 0});
}

void onCharEvent(GLFWwindow* window, unsigned codepoint) {
    if (gameCharCallback) gameCharCallback(window, codepoint);
    queueUiKey({true, 0, 0, 0, 0, codepoint});
}

// Before each UI frame: the queued events up to the second press, or up to the release of a key
// pressed in this same batch. Modifiers go through at once, so Ctrl never outlives its key.
void feedUiKeys() {
    std::vector<int> pressedNow;
    bool pressTaken = false;
    while (!uiKeyQueue.empty()) {
        const UiKeyEvent event = uiKeyQueue.front();
        if (event.isChar) {
            ImGui_ImplGlfw_CharCallback(uiWindow, event.codepoint);
        } else {
            const bool modifier = isModifier(event.key);
            if (event.action == GLFW_PRESS && !modifier) {
                if (pressTaken) break;
                pressTaken = true;
                pressedNow.push_back(event.key);
            } else if (event.action == GLFW_RELEASE && !modifier &&
                       std::find(pressedNow.begin(), pressedNow.end(), event.key) != pressedNow.end()) {
                break;
            }
            ImGui_ImplGlfw_KeyCallback(uiWindow, event.key, event.scancode, event.action, event.mods);
        }
        uiKeyQueue.pop_front();
    }
}

void beginFrame() {
    feedUiKeys();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
}

void endFrame() {
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void drawMenuBar(UiFrameResult& result) {
    if (!ImGui::BeginMainMenuBar()) return;
    for (const platform::MenuColumn& column : platform::windowMenuBinding().bar) {
        if (!ImGui::BeginMenu(column.titleUtf8.c_str())) continue;
        for (const platform::MenuEntry& item : column.entries) {
            if (item.id == 0) {
                ImGui::Separator();
                continue;
            }
            // "Text\tShortcut": ImGui draws the shortcut right-aligned in its own column.
            std::string label = item.labelUtf8;
            std::string shortcut;
            if (size_t tab = label.find('\t'); tab != std::string::npos) {
                shortcut = label.substr(tab + 1);
                label.resize(tab);
            }
            if (ImGui::MenuItem(label.c_str(), shortcut.empty() ? nullptr : shortcut.c_str()))
                result.command = item.id;
        }
        ImGui::EndMenu();
    }
    ImGui::EndMainMenuBar();
}

void drawOverlay(const std::vector<std::string>& lines, bool belowMenuBar) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    float top = belowMenuBar ? ImGui::GetFrameHeight() : 0.0f;
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + 8.0f, viewport->Pos.y + top + 8.0f));
    ImGui::SetNextWindowBgAlpha(0.55f);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                             ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;
    if (ImGui::Begin("##debug-overlay", nullptr, flags))
        for (const std::string& line : lines) ImGui::TextUnformatted(line.c_str());
    ImGui::End();
}

// A warning across the top of the screen, above the game and below any box: what went wrong, in the
// player's words, until the engine takes it away.
void drawNotice(const std::string& text, bool belowMenuBar) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float top = (belowMenuBar ? ImGui::GetFrameHeight() : 0.0f) + 12.0f;
    ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x * 0.5f, viewport->Pos.y + top),
                            ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(viewport->Size.x * 0.8f, FLT_MAX));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(150, 30, 30, 225));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                             ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoInputs;
    if (ImGui::Begin("##notice", nullptr, flags)) {
        ImGui::PushTextWrapPos(viewport->Size.x * 0.8f - 16.0f);
        ImGui::TextUnformatted(text.c_str());
        ImGui::PopTextWrapPos();
    }
    ImGui::End();
    ImGui::PopStyleColor();
}

// --- The inventory screen ---

constexpr float SLOT_PIXELS = 52.0f;
constexpr float SLOT_TILE_PIXELS = 36.0f;
constexpr float PALETTE_TILE_PIXELS = 32.0f;
constexpr int PALETTE_COLUMNS = 3;
constexpr const char* SLOT_PAYLOAD = "quaderra-slot";
constexpr const char* BLOCK_PAYLOAD = "quaderra-block";
constexpr ImU32 SLOT_BACKGROUND = IM_COL32(40, 40, 46, 255);
constexpr ImU32 SLOT_HOVERED = IM_COL32(70, 70, 82, 255);
constexpr ImU32 SLOT_BORDER = IM_COL32(110, 110, 120, 255);
constexpr ImU32 HOTBAR_BORDER = IM_COL32(90, 150, 230, 255);
constexpr ImU32 SELECTED_BORDER = IM_COL32(255, 255, 255, 255);
constexpr ImU32 PICKED_BORDER = IM_COL32(255, 210, 60, 255);

// Texture coordinates of an atlas tile: 16 x 16 tiles, column along u, row along v.
void tileUv(int32_t tile, ImVec2& uv0, ImVec2& uv1) {
    const float column = float(tile % 16), row = float(tile / 16);
    uv0 = ImVec2(column / 16.0f, row / 16.0f);
    uv1 = ImVec2((column + 1.0f) / 16.0f, (row + 1.0f) / 16.0f);
}

ImTextureID atlasId(unsigned texture) {
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture));
}

void drawTile(ImDrawList* list, unsigned atlas, int32_t tile, ImVec2 min, float size) {
    ImVec2 uv0, uv1;
    tileUv(tile, uv0, uv1);
    list->AddImage(atlasId(atlas), min, ImVec2(min.x + size, min.y + size), uv0, uv1);
}

// One slot: a button-sized cell with the stack's tile and count; a click picks or swaps, a right click
// clears, a drag carries the stack to another slot, and a slot or palette block dropped on it lands here.
void drawSlot(const InventoryScreenView& view, int index, InventoryScreenAction& action) {
    const InventorySlotView& slot = (*view.slots)[size_t(index)];
    ImGui::PushID(index);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##slot", ImVec2(SLOT_PIXELS, SLOT_PIXELS));
    const bool hovered = ImGui::IsItemHovered();
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) {
        if (view.pickedSlot >= 0 && view.pickedSlot != index)
            action = {InventoryScreenAction::Kind::SwapSlots, view.pickedSlot, index, 0};
        else
            action = {InventoryScreenAction::Kind::PickSlot, view.pickedSlot == index ? -1 : index, -1, 0};
    }
    if (ImGui::IsItemClicked(ImGuiMouseButton_Right))
        action = {InventoryScreenAction::Kind::ClearSlot, index, -1, 0};
    if (slot.tile >= 0 && ImGui::BeginDragDropSource()) {
        ImGui::SetDragDropPayload(SLOT_PAYLOAD, &index, sizeof index);
        ImVec2 uv0, uv1;
        tileUv(slot.tile, uv0, uv1);
        ImGui::Image(atlasId(view.atlasTexture), ImVec2(SLOT_TILE_PIXELS, SLOT_TILE_PIXELS), uv0, uv1);
        ImGui::EndDragDropSource();
    }
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(SLOT_PAYLOAD)) {
            const int from = *static_cast<const int*>(payload->Data);
            if (from != index) action = {InventoryScreenAction::Kind::SwapSlots, from, index, 0};
        }
        if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload(BLOCK_PAYLOAD))
            action = {InventoryScreenAction::Kind::GiveBlock, index, -1,
                      *static_cast<const uint16_t*>(payload->Data)};
        ImGui::EndDragDropTarget();
    }
    if (hovered && slot.tile >= 0) {
        const std::string tip =
            fmt::format(fmt::runtime(utils::text(view.language, utils::TextId::InventorySlotTooltip)),
                        slot.name, slot.count);
        ImGui::SetTooltip("%s", tip.c_str());
    }

    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 max(min.x + SLOT_PIXELS, min.y + SLOT_PIXELS);
    list->AddRectFilled(min, max, hovered ? SLOT_HOVERED : SLOT_BACKGROUND, 3.0f);
    ImU32 border = index < 9 ? HOTBAR_BORDER : SLOT_BORDER;
    float thickness = 1.0f;
    if (index == view.hotbarSelected) border = SELECTED_BORDER, thickness = 2.0f;
    if (index == view.pickedSlot) border = PICKED_BORDER, thickness = 3.0f;
    list->AddRect(min, max, border, 3.0f, 0, thickness);
    if (slot.tile >= 0) {
        const float inset = (SLOT_PIXELS - SLOT_TILE_PIXELS) * 0.5f;
        drawTile(list, view.atlasTexture, slot.tile, ImVec2(min.x + inset, min.y + inset), SLOT_TILE_PIXELS);
        const std::string count = std::to_string(slot.count);
        const ImVec2 size = ImGui::CalcTextSize(count.c_str());
        const ImVec2 at(max.x - size.x - 3.0f, max.y - size.y - 1.0f);
        list->AddText(ImVec2(at.x + 1.0f, at.y + 1.0f), IM_COL32(0, 0, 0, 255), count.c_str());
        list->AddText(at, IM_COL32(255, 255, 255, 255), count.c_str());
    }
    ImGui::PopID();
}

void drawSlotRow(const InventoryScreenView& view, int first, InventoryScreenAction& action) {
    for (int i = first; i < first + 9 && size_t(i) < view.slots->size(); ++i) {
        if (i > first) ImGui::SameLine(0.0f, 4.0f);
        drawSlot(view, i, action);
    }
}

void drawInventoryScreen(const InventoryScreenView& view, InventoryScreenAction& action) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f),
                                        ImVec2(viewport->Size.x - 20.0f, viewport->Size.y - 20.0f));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize;
    bool open = true;
    const auto say = [&view](utils::TextId id) { return std::string(utils::text(view.language, id)); };
    const std::string title = say(utils::TextId::InventoryTitle) + "##inventory-screen";
    if (ImGui::Begin(title.c_str(), &open, flags)) {
        {
            // Slots on the left, the palette on the right, each group as wide as its content.
            ImGui::BeginGroup();
            ImGui::TextUnformatted(say(utils::TextId::InventoryBackpack).c_str());
            for (int row = 1; row <= 3; ++row) drawSlotRow(view, row * 9, action);
            ImGui::Spacing();
            ImGui::TextUnformatted(say(utils::TextId::InventoryHotbar).c_str());
            drawSlotRow(view, 0, action);
            ImGui::Spacing();
            ImGui::TextUnformatted(say(utils::TextId::InventoryHelp).c_str());
            ImGui::BeginDisabled(view.pickedSlot < 0);
            if (ImGui::Button(say(utils::TextId::InventoryClearStack).c_str()))
                action = {InventoryScreenAction::Kind::ClearSlot, view.pickedSlot, -1, 0};
            ImGui::EndDisabled();
            ImGui::SameLine();
            if (ImGui::Button(say(utils::TextId::InventoryClose).c_str()))
                action = {InventoryScreenAction::Kind::Close, -1, -1, 0};

            ImGui::EndGroup();
            ImGui::SameLine(0.0f, 24.0f);
            ImGui::BeginGroup();
            ImGui::TextUnformatted(say(utils::TextId::InventoryPalette).c_str());
            if (ImGui::BeginTable("##palette-grid", PALETTE_COLUMNS, ImGuiTableFlags_SizingFixedFit)) {
                for (size_t i = 0; i < view.palette->size(); ++i) {
                    const PaletteBlockView& block = (*view.palette)[i];
                    if (i % PALETTE_COLUMNS == 0) ImGui::TableNextRow();
                    ImGui::TableSetColumnIndex(int(i % PALETTE_COLUMNS));
                    ImGui::PushID(int(block.id));
                    ImVec2 uv0, uv1;
                    tileUv(block.tile, uv0, uv1);
                    if (ImGui::ImageButton(atlasId(view.atlasTexture),
                                           ImVec2(PALETTE_TILE_PIXELS, PALETTE_TILE_PIXELS), uv0, uv1, 2))
                        action = {InventoryScreenAction::Kind::GiveBlock, view.pickedSlot, -1, block.id};
                    if (ImGui::BeginDragDropSource()) {
                        ImGui::SetDragDropPayload(BLOCK_PAYLOAD, &block.id, sizeof block.id);
                        ImGui::Image(atlasId(view.atlasTexture), ImVec2(SLOT_TILE_PIXELS, SLOT_TILE_PIXELS),
                                     uv0, uv1);
                        ImGui::EndDragDropSource();
                    }
                    ImGui::SameLine();
                    ImGui::AlignTextToFramePadding();
                    ImGui::TextUnformatted(block.name.c_str());
                    ImGui::PopID();
                }
                ImGui::EndTable();
            }
            ImGui::EndGroup();
        }
    }
    ImGui::End();
    if (!open) action = {InventoryScreenAction::Kind::Close, -1, -1, 0};
}

} // namespace

bool initUiLayer(GLFWwindow* window, ModalBackdrop sceneBackdrop) {
    if (ready || !window) return ready;
    uiWindow = window;
    backdrop = std::move(sceneBackdrop);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // no imgui.ini in the player's working directory
    io.LogFilename = nullptr;
    // Sizes follow the window's content scale (200 % on a 4K screen gives 36-pixel text).
    float scaleX = 1.0f, scaleY = 1.0f;
    glfwGetWindowContentScale(window, &scaleX, &scaleY);
    const float scale = std::clamp(std::max(scaleX, scaleY), 1.0f, 4.0f);
    std::string fontPath = uiFontPath();
    if (!fontPath.empty()) {
        io.Fonts->AddFontFromFileTTF(fontPath.c_str(), FONT_PIXELS * scale, nullptr, FONT_RANGES);
    } else {
        spdlog::warn("[menu] font {} not found; umlauts and dashes may not render", FONT_PATH);
        ImFontConfig config;
        config.SizePixels = 13.0f * scale;
        io.Fonts->AddFontDefault(&config);
    }
    applyLook(scale);
    // The game's key callbacks are taken out while the back end installs its own, so the back end never
    // calls them; onKeyEvent calls the game's at once and queues the event for the UI.
    gameKeyCallback = glfwSetKeyCallback(window, nullptr);
    gameCharCallback = glfwSetCharCallback(window, nullptr);
    const bool backEnds =
        ImGui_ImplGlfw_InitForOpenGL(window, true) && ImGui_ImplOpenGL3_Init("#version 410 core");
    glfwSetKeyCallback(window, onKeyEvent);
    glfwSetCharCallback(window, onCharEvent);
    if (!backEnds) {
        spdlog::error("[menu] the in-window UI could not be started; the game runs without menu bar");
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        glfwSetKeyCallback(window, gameKeyCallback);
        glfwSetCharCallback(window, gameCharCallback);
        return false;
    }
    ready = true;
    return true;
}

void shutdownUiLayer() {
    if (!ready) return;
    uiKeyQueue.clear();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    // The back end put back what it found (nothing); the game's own callbacks return.
    glfwSetKeyCallback(uiWindow, gameKeyCallback);
    glfwSetCharCallback(uiWindow, gameCharCallback);
    gameKeyCallback = nullptr;
    gameCharCallback = nullptr;
    uiWindow = nullptr;
    backdrop = {};
    ready = false;
}

bool uiLayerReady() {
    return ready;
}

UiFrameResult drawUiFrame(const UiFrameRequest& request) {
    UiFrameResult result;
    if (!ready) return result;
    ImGuiIO& io = ImGui::GetIO();
    // With the bar closed the cursor belongs to the game: the UI takes no mouse input at all.
    if (request.showMenuBar || request.cursorFree)
        io.ConfigFlags &= ~ImGuiConfigFlags_NoMouse;
    else
        io.ConfigFlags |= ImGuiConfigFlags_NoMouse;
    beginFrame();
    bool barShown = request.showMenuBar && platform::menuDrawnInWindow();
    if (barShown) drawMenuBar(result);
    // A screen takes the keyboard for its navigation; without one the keys are the game's.
    if (request.settings)
        io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    else
        io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableKeyboard;
    if (request.loading) drawLoadingScreen(*request.loading);
    if (request.inventory && request.inventory->slots && request.inventory->palette)
        drawInventoryScreen(*request.inventory, result.inventory);
    if (request.settings) drawSettingsScreen(*request.settings, result.settings);
    if (request.labels) {
        ImDrawList* draw = ImGui::GetBackgroundDrawList();
        for (const ScreenLabel& label : *request.labels) {
            const ImVec2 size = ImGui::CalcTextSize(label.text.c_str());
            const ImVec2 at(label.x - size.x * 0.5f, label.y - size.y);
            draw->AddRectFilled(ImVec2(at.x - 3, at.y - 1), ImVec2(at.x + size.x + 3, at.y + size.y + 1),
                                IM_COL32(0, 0, 0, 110));
            draw->AddText(at, IM_COL32(255, 255, 255, 255), label.text.c_str());
        }
    }
    if (request.overlay) drawOverlay(*request.overlay, barShown);
    if (request.notice && !request.notice->empty()) drawNotice(*request.notice, barShown);
    if (request.cursorFree && ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !io.WantCaptureMouse &&
        result.command == 0)
        result.clickedWorld = true;
    endFrame();
    return result;
}

namespace {

// Box text line by line; runs of lines laid out in columns (cells apart by two or more spaces) go
// into a table, so their columns line up in the proportional font.
void drawBoxText(const std::string& textUtf8) {
    std::vector<std::vector<std::string>> lines;
    size_t start = 0;
    while (start <= textUtf8.size()) {
        size_t end = textUtf8.find('\n', start);
        if (end == std::string::npos) end = textUtf8.size();
        std::string line = textUtf8.substr(start, end - start);
        std::vector<std::string> cells;
        // Split on the UTF-8 form: a run of two spaces is the same bytes in either encoding.
        size_t first = line.find_first_not_of(' ');
        size_t cellStart = 0;
        size_t at = first == std::string::npos ? line.size() : first;
        while (at < line.size()) {
            size_t gap = line.find("  ", at);
            if (gap == std::string::npos) break;
            size_t next = line.find_first_not_of(' ', gap);
            if (next == std::string::npos) break;
            cells.push_back(line.substr(cellStart, gap - cellStart));
            cellStart = at = next;
        }
        cells.push_back(line.substr(cellStart));
        lines.push_back(std::move(cells));
        start = end + 1;
    }
    int tableNo = 0;
    for (size_t i = 0; i < lines.size();) {
        size_t j = i;
        size_t columns = 0;
        while (j < lines.size() && lines[j].size() >= 2) columns = std::max(columns, lines[++j - 1].size());
        if (j - i >= 2) {
            std::string id = "##box-columns-" + std::to_string(tableNo++);
            if (ImGui::BeginTable(id.c_str(), int(columns), ImGuiTableFlags_SizingFixedFit)) {
                for (size_t k = i; k < j; ++k) {
                    ImGui::TableNextRow();
                    for (size_t c = 0; c < lines[k].size(); ++c) {
                        ImGui::TableSetColumnIndex(int(c));
                        ImGui::TextUnformatted(lines[k][c].c_str());
                    }
                }
                ImGui::EndTable();
            }
            i = j;
            continue;
        }
        // A single line (or a lone line with columns): as it is written.
        std::string whole;
        for (size_t c = 0; c < lines[i].size(); ++c) whole += (c ? "  " : "") + lines[i][c];
        ImGui::TextUnformatted(whole.c_str());
        ++i;
    }
}

// The modal box loop shared by information boxes and questions: repaints the last frame behind the
// box and waits for a button, Enter (the first button) or a released Escape (the last button).
// Returns the index of the button that closed it, or -1 when the window is asked to close.
int runModalBox(GLFWwindow* window, const std::string& titleUtf8, const std::string& textUtf8,
                const std::vector<const char*>& buttons) {
    if (!ready || !window || buttons.empty()) return -1;
    int fbWidth = 0, fbHeight = 0;
    glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
    const bool keepsScene = backdrop.capture && backdrop.paint && backdrop.release;
    if (keepsScene && fbWidth > 0 && fbHeight > 0) backdrop.capture(fbWidth, fbHeight);

    int previousCursor = glfwGetInputMode(window, GLFW_CURSOR);
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags &= ~ImGuiConfigFlags_NoMouse;

    spdlog::info("[ui] box \"{}\" open", titleUtf8);
    std::string popupId = titleUtf8 + "##info-box";
    int chosen = -1;
    bool firstFrame = true;
    // Escape closes the box on a release whose press the box saw: the Escape that opened it (a quit
    // whose save failed) may still be held, and its release must not close the box at once.
    bool escapeArmed = false;
    // Only keys pressed while the box is up count for it, and the pointer is the box's.
    platform::InputEvents& events = platform::inputEvents();
    events.clearPending();
    events.setCaptured(false);
    while (chosen < 0 && !glfwWindowShouldClose(window)) {
        // The game's steps and network go on under the box (the engine's pump), at the box's rate.
        platform::runModalPump();
        if (glfwWindowShouldClose(window)) break;
        glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
        if (fbWidth <= 0 || fbHeight <= 0) { // minimised: nothing to draw, wait for the window to return
            glfwWaitEventsTimeout(0.1);
            continue;
        }
        if (keepsScene) backdrop.paint(fbWidth, fbHeight);
        beginFrame();
        if (firstFrame) ImGui::OpenPopup(popupId.c_str());
        firstFrame = false;
        const ImGuiViewport* viewport = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGuiWindowFlags flags =
            ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
        if (ImGui::BeginPopupModal(popupId.c_str(), nullptr, flags)) {
            drawBoxText(textUtf8);
            ImGui::Spacing();
            const float buttonWidth = 96.0f;
            const float spacing = ImGui::GetStyle().ItemSpacing.x;
            const float row = float(buttons.size()) * buttonWidth + float(buttons.size() - 1) * spacing;
            ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - row);
            for (size_t i = 0; i < buttons.size(); ++i) {
                if (i > 0) ImGui::SameLine();
                if (ImGui::Button(buttons[i], ImVec2(buttonWidth, 0.0f))) chosen = int(i);
            }
            // Keys are counted by the callback: a tap shorter than one box frame still closes it.
            // Escape closes on release, so the game's own Escape (quit) does not see it still held.
            const int enters =
                events.takeKeyPresses(GLFW_KEY_ENTER) + events.takeKeyPresses(GLFW_KEY_KP_ENTER);
            if (events.takeKeyPresses(GLFW_KEY_ESCAPE) > 0) escapeArmed = true;
            const int escapes = escapeArmed ? events.takeKeyReleases(GLFW_KEY_ESCAPE) : 0;
            if (!escapeArmed) events.takeKeyReleases(GLFW_KEY_ESCAPE); // a release of the key held before
            if (chosen < 0 && enters > 0) chosen = 0;
            if (chosen < 0 && escapes > 0) chosen = int(buttons.size()) - 1;
            if (chosen >= 0) ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        } else {
            chosen = int(buttons.size()) - 1; // closed by the UI itself
        }
        endFrame();
        glfwSwapBuffers(window);
        // Waits for input but repaints at least 30 times a second; no busy loop where vsync is absent.
        glfwWaitEventsTimeout(1.0 / 30.0);
    }
    // The scene without the box goes back into the back buffer: a box opened right after this one
    // captures the scene, not this box.
    if (keepsScene) {
        if (fbWidth > 0 && fbHeight > 0) backdrop.paint(fbWidth, fbHeight);
        backdrop.release();
    }
    // Keys and clicks inside the box belong to the box, not to the game's next frame.
    events.clearPending();
    glfwSetInputMode(window, GLFW_CURSOR, previousCursor);
    events.setCaptured(previousCursor == GLFW_CURSOR_DISABLED);
    return chosen;
}

} // namespace

void showInfoBoxModal(GLFWwindow* window, const std::string& titleUtf8, const std::string& textUtf8,
                      utils::Language language) {
    runModalBox(window, titleUtf8, textUtf8, {utils::text(language, utils::TextId::ButtonOk).data()});
}

bool askYesNoModal(GLFWwindow* window, const std::string& titleUtf8, const std::string& textUtf8,
                   utils::Language language) {
    return runModalBox(window, titleUtf8, textUtf8,
                       {utils::text(language, utils::TextId::ButtonYes).data(),
                        utils::text(language, utils::TextId::ButtonNo).data()}) == 0;
}

int takeShortcutCommand() {
    const platform::MenuBinding& binding = platform::windowMenuBinding();
    while (char letter = platform::inputEvents().takeShortcutLetter())
        if (int id = binding.commandForShortcut ? binding.commandForShortcut(letter) : 0) return id;
    return 0;
}

} // namespace ui
