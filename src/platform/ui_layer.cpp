// The in-window UI layer: Dear ImGui with the GLFW and OpenGL 3 back ends, the in-window menu bar, the
// debug overlay and the modal information box loop. Main thread only.
// Reads /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf (falls back to the built-in font).
#include "platform/ui_layer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <string_view>
#include <vector>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <spdlog/spdlog.h>

#include "core/menu/menu.h"
#include "platform/window_menu.h"

namespace platform {

namespace {

constexpr const char* FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr float FONT_PIXELS = 18.0f;
// Latin-1 (umlauts, the middle dot), the en and em dashes, and the replacement character.
constexpr ImWchar FONT_RANGES[] = {0x0020, 0x00FF, 0x2013, 0x2014, 0xFFFD, 0xFFFD, 0};

constexpr std::array<int, 8> COUNTED_KEYS = {GLFW_KEY_F3,       GLFW_KEY_F10,   GLFW_KEY_F11,
                                             GLFW_KEY_LEFT_ALT, GLFW_KEY_ENTER, GLFW_KEY_KP_ENTER,
                                             GLFW_KEY_E,        GLFW_KEY_ESCAPE};
constexpr size_t MAX_PENDING_SHORTCUTS = 8;

GLFWwindow* uiWindow = nullptr;
bool ready = false;
std::array<int, COUNTED_KEYS.size()> keyPresses{};
GLFWkeyfun chainedKeyCallback = nullptr;
int escapeReleases = 0;
std::deque<char> pendingShortcuts; // letters of Ctrl+<letter> presses, oldest first

void countKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
    if (action == GLFW_RELEASE && key == GLFW_KEY_ESCAPE) ++escapeReleases;
    if (action == GLFW_PRESS && (mods & GLFW_MOD_CONTROL) && key >= GLFW_KEY_A && key <= GLFW_KEY_Z &&
        pendingShortcuts.size() < MAX_PENDING_SHORTCUTS)
        pendingShortcuts.push_back(char('A' + (key - GLFW_KEY_A)));
    if (action == GLFW_PRESS)
        for (size_t i = 0; i < COUNTED_KEYS.size(); ++i)
            if (COUNTED_KEYS[i] == key) ++keyPresses[i];
    if (chainedKeyCallback) chainedKeyCallback(window, key, scancode, action, mods);
}

bool fileReadable(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    std::fclose(file);
    return true;
}

void beginFrame() {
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
    for (const core::MenuDefinition& menu : core::menuBarLayout()) {
        if (!ImGui::BeginMenu(core::toUtf8(menu.title).c_str())) continue;
        for (const core::MenuItem& item : menu.items) {
            if (item.id == 0) {
                ImGui::Separator();
                continue;
            }
            // "Text\tShortcut": ImGui draws the shortcut right-aligned in its own column.
            std::string label = core::toUtf8(item.label);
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

// The frame that was on screen when the box opened, kept in a texture so the box loop can repaint it.
struct Backdrop {
    GLuint framebuffer = 0;
    GLuint texture = 0;
    int width = 0;
    int height = 0;

    void capture(int w, int h) {
        width = w;
        height = h;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        if (complete) glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete) release();
    }

    void paint(int w, int h) const {
        glDisable(GL_SCISSOR_TEST);
        glViewport(0, 0, w, h);
        if (!framebuffer) {
            glClearColor(0.5f, 0.7f, 1.0f, 1.0f); // the sky colour
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            return;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, width, height, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    void release() {
        if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
        if (texture) glDeleteTextures(1, &texture);
        framebuffer = texture = 0;
    }
};

} // namespace

bool initUiLayer(GLFWwindow* window) {
    if (ready || !window) return ready;
    uiWindow = window;
    // Installed first, so that ImGui's back end chains to it and both see every key.
    chainedKeyCallback = glfwSetKeyCallback(window, countKey);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr; // no imgui.ini in the player's working directory
    io.LogFilename = nullptr;
    if (fileReadable(FONT_PATH)) {
        io.Fonts->AddFontFromFileTTF(FONT_PATH, FONT_PIXELS, nullptr, FONT_RANGES);
    } else {
        spdlog::warn("[menu] font {} not found; umlauts and dashes may not render", FONT_PATH);
        io.Fonts->AddFontDefault();
    }
    ImGui::StyleColorsDark();
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true) || !ImGui_ImplOpenGL3_Init("#version 410 core")) {
        spdlog::error("[menu] the in-window UI could not be started; the game runs without menu bar");
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        return false;
    }
    ready = true;
    return true;
}

void shutdownUiLayer() {
    if (!ready) return;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    if (uiWindow) glfwSetKeyCallback(uiWindow, chainedKeyCallback);
    chainedKeyCallback = nullptr;
    uiWindow = nullptr;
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
    bool barShown = request.showMenuBar && menuDrawnInWindow();
    if (barShown) drawMenuBar(result);
    if (request.overlay) drawOverlay(*request.overlay, barShown);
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
    Backdrop backdrop;
    if (fbWidth > 0 && fbHeight > 0) backdrop.capture(fbWidth, fbHeight);

    int previousCursor = glfwGetInputMode(window, GLFW_CURSOR);
    glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags &= ~ImGuiConfigFlags_NoMouse;

    std::string popupId = titleUtf8 + "##info-box";
    int chosen = -1;
    bool firstFrame = true;
    // Only keys pressed while the box is up count for it.
    takeKeyPresses(GLFW_KEY_ENTER);
    takeKeyPresses(GLFW_KEY_KP_ENTER);
    escapeReleases = 0;
    while (chosen < 0 && !glfwWindowShouldClose(window)) {
        glfwGetFramebufferSize(window, &fbWidth, &fbHeight);
        if (fbWidth <= 0 || fbHeight <= 0) { // minimised: nothing to draw, wait for the window to return
            glfwWaitEventsTimeout(0.1);
            continue;
        }
        backdrop.paint(fbWidth, fbHeight);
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
            if (chosen < 0 && takeKeyPresses(GLFW_KEY_ENTER) + takeKeyPresses(GLFW_KEY_KP_ENTER) > 0)
                chosen = 0;
            if (chosen < 0 && escapeReleases > 0) chosen = int(buttons.size()) - 1;
            escapeReleases = 0;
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
    if (fbWidth > 0 && fbHeight > 0) backdrop.paint(fbWidth, fbHeight);
    backdrop.release();
    // Keys pressed inside the box belong to the box, not to the game's next frame.
    keyPresses.fill(0);
    pendingShortcuts.clear();
    escapeReleases = 0;
    glfwSetInputMode(window, GLFW_CURSOR, previousCursor);
    return chosen;
}

} // namespace

void showInfoBoxModal(GLFWwindow* window, const std::string& titleUtf8, const std::string& textUtf8) {
    runModalBox(window, titleUtf8, textUtf8, {"OK"});
}

bool askYesNoModal(GLFWwindow* window, const std::string& titleUtf8, const std::string& textUtf8) {
    return runModalBox(window, titleUtf8, textUtf8, {"Ja", "Nein"}) == 0;
}

int takeShortcutCommand() {
    while (!pendingShortcuts.empty()) {
        char letter = pendingShortcuts.front();
        pendingShortcuts.pop_front();
        if (int id = core::commandForCtrlShortcut(letter)) return id;
    }
    return 0;
}

int takeKeyPresses(int key) {
    for (size_t i = 0; i < COUNTED_KEYS.size(); ++i) {
        if (COUNTED_KEYS[i] != key) continue;
        int count = keyPresses[i];
        keyPresses[i] = 0;
        return count;
    }
    return 0;
}

} // namespace platform
