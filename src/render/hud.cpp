// HUD: the crosshair and the hotbar quads (bar, highlight, slot dividers, slot tiles, count digits),
// both in pixel space.
// Main thread, while the GL context exists. Reads the HUD shader file once at initialisation, the block
// registry's tiles and the inventory every frame; writes only GL state and stderr.
#include "render/hud.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>

#include "render/shader.h"
#include "utils/utf8_text.h"
#include "world/block_registry.h"

namespace render {

namespace {

constexpr float BAR_WIDTH = 455.0f;
constexpr float BAR_HEIGHT = 55.0f;
constexpr float BAR_BOTTOM_GAP = 20.0f;
constexpr float SLOT_WIDTH = BAR_WIDTH / 9.0f; // 50.555557
constexpr glm::vec4 BAR_COLOR{0.0f, 0.0f, 0.0f, 0.5f};
constexpr glm::vec4 HIGHLIGHT_COLOR{1.0f, 1.0f, 1.0f, 0.3f};
// Thin light lines between the slots, so that empty slots read as slots.
constexpr float DIVIDER_WIDTH = 2.0f;
constexpr float DIVIDER_INSET = 4.0f; // from the bar's top and bottom edges
constexpr glm::vec4 DIVIDER_COLOR{1.0f, 1.0f, 1.0f, 0.25f};

// Slot contents: a 32-pixel tile centred in the slot, the count in 3 x 5 digits scaled by 3 at the
// slot's bottom-right corner, with a two-pixel shadow so it reads on light tiles.
constexpr float TILE_SIZE = 32.0f;
constexpr float GLYPH_SCALE = 3.0f;
constexpr float SHADOW_OFFSET = 2.0f;
constexpr float GLYPH_WIDTH = 3.0f * GLYPH_SCALE;
constexpr float GLYPH_HEIGHT = 5.0f * GLYPH_SCALE;
constexpr float GLYPH_ADVANCE = GLYPH_WIDTH + GLYPH_SCALE;
constexpr float COUNT_MARGIN = 4.0f;
constexpr glm::vec4 DIGIT_COLOR{1.0f, 1.0f, 1.0f, 1.0f};
constexpr glm::vec4 DIGIT_SHADOW{0.0f, 0.0f, 0.0f, 0.85f};
constexpr glm::vec4 TILE_TINT{1.0f, 1.0f, 1.0f, 1.0f};

// The "u_Mode" values of hud.glsl.
constexpr float MODE_FILL = 0.0f;
constexpr float MODE_TILE = 1.0f;
constexpr float MODE_GLYPH = 2.0f;

// Digits as 3 x 5 bitmaps, rows top to bottom; bit (row * 3 + column) is set for a lit texel.
constexpr uint32_t glyphBits(const char* rows) {
    uint32_t bits = 0;
    for (int i = 0; i < 15; ++i)
        if (rows[i] == '#') bits |= 1u << i;
    return bits;
}
constexpr std::array<uint32_t, 10> DIGIT_GLYPHS = {
    glyphBits("####.##.##.####"), glyphBits(".#.##..#..#.###"), glyphBits("###..#####..###"),
    glyphBits("###..####..####"), glyphBits("#.##.####..#..#"), glyphBits("####..###..####"),
    glyphBits("####..####.####"), glyphBits("###..#..#..#..#"), glyphBits("####.#####.####"),
    glyphBits("####.####..####"),
};
static_assert(DIGIT_GLYPHS[1] == 0b111'010'010'011'010, "row 0 is the lowest three bits");

// The quad the hotbar draws everything with: (x, y, u, v), unit square, as a triangle fan.
constexpr float QUAD_VERTICES[16] = {
    0.0f, 1.0f, 0.0f, 1.0f, //
    1.0f, 1.0f, 1.0f, 1.0f, //
    1.0f, 0.0f, 1.0f, 0.0f, //
    0.0f, 0.0f, 0.0f, 0.0f, //
};
static_assert(sizeof(QUAD_VERTICES) == 64);

// The cross in pixels from the viewport's centre: two white bars, each inside a dark rim one pixel
// wide, so it shows on the light sky as on dark ground. Vertices (x, y, shade): shade 1 is white,
// 0 the rim.
constexpr float CROSS_ARM = float(CROSSHAIR_ARM_PIXELS);
constexpr float CROSS_HALF_THICKNESS = float(CROSSHAIR_THICKNESS_PIXELS) * 0.5f;
constexpr float CROSS_RIM = float(CROSSHAIR_RIM_PIXELS);

constexpr int CROSS_RECTS = 4;
constexpr int CROSS_VERTEX_COUNT = CROSS_RECTS * 6;

std::array<float, CROSS_VERTEX_COUNT * 3> crossVertices() {
    struct Rect {
        float x0, y0, x1, y1, shade;
    };
    const float a = CROSS_ARM, t = CROSS_HALF_THICKNESS, r = CROSS_RIM;
    // Rims first: the white bars are drawn over them.
    const Rect rects[CROSS_RECTS] = {
        {-a - r, -t - r, a + r, t + r, 0.0f},
        {-t - r, -a - r, t + r, a + r, 0.0f},
        {-a, -t, a, t, 1.0f},
        {-t, -a, t, a, 1.0f},
    };
    std::array<float, CROSS_VERTEX_COUNT * 3> out{};
    size_t i = 0;
    for (const Rect& q : rects) {
        const float corners[6][2] = {{q.x0, q.y0}, {q.x1, q.y0}, {q.x1, q.y1},
                                     {q.x0, q.y0}, {q.x1, q.y1}, {q.x0, q.y1}};
        for (const auto& c : corners) {
            out[i++] = c[0];
            out[i++] = c[1];
            out[i++] = q.shade;
        }
    }
    return out;
}

// The crosshair's own program: pixel offsets from the centre scaled to the viewport, so the cross
// stays at the centre whatever the camera does and keeps its pixel size at any window size.
const char* const CROSSHAIR_VERTEX_SHADER = R"(
#version 460 core
layout (location = 0) in vec3 aPos;
uniform vec2 u_PixelToNdc;
out float Shade;
void main() {
    gl_Position = vec4(aPos.xy * u_PixelToNdc, 0.0, 1.0);
    Shade = aPos.z;
}
)";
const char* const CROSSHAIR_FRAGMENT_SHADER = R"(
#version 460 core
in float Shade;
out vec4 FragColor;
void main() {
    FragColor = vec4(mix(vec3(0.08), vec3(1.0), Shade), 1.0);
}
)";

bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(utils::utf8Path(path), std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return false;
    text = s.str();
    return true;
}

} // namespace

std::string hudStageSource(const std::string& fileText, const char* stageDefine) {
    std::string define = std::string("#define ") + stageDefine + "\n";
    // GLSL requires #version before anything but comments and blanks, so the define goes after it.
    size_t pos = 0;
    while (pos < fileText.size()) {
        size_t end = fileText.find('\n', pos);
        size_t lineEnd = end == std::string::npos ? fileText.size() : end;
        size_t first = fileText.find_first_not_of(" \t", pos);
        if (first != std::string::npos && first < lineEnd && fileText.compare(first, 8, "#version") == 0) {
            if (end == std::string::npos) return fileText + "\n" + define;
            return fileText.substr(0, end + 1) + define + fileText.substr(end + 1);
        }
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return define + fileText;
}

// --- Crosshair ---

Crosshair::Crosshair() = default;
Crosshair::~Crosshair() = default;

void Crosshair::init() {
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    const auto vertices = crossVertices();
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(vertices)), vertices.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
    shader = std::make_unique<Shader>(CROSSHAIR_VERTEX_SHADER, CROSSHAIR_FRAGMENT_SHADER);
    created = true;
}

void Crosshair::draw(int width, int height) const {
    glDisable(GL_DEPTH_TEST);
    glBindVertexArray(vao);
    // Without pixels (a minimised window) there is no scale; the state rules still hold.
    if (shader && width > 0 && height > 0) {
        shader->use();
        glUniform2f(glGetUniformLocation(shader->programId, "u_PixelToNdc"), 2.0f / float(width),
                    2.0f / float(height));
        glDisable(GL_BLEND);
        glDrawArrays(GL_TRIANGLES, 0, CROSS_VERTEX_COUNT);
    }
    glEnable(GL_DEPTH_TEST);
}

void Crosshair::release() {
    if (!created) return;
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &vbo);
    vao = vbo = 0;
    shader.reset();
    created = false;
}

// --- Hotbar ---

HotbarRenderer::HotbarRenderer() = default;
HotbarRenderer::~HotbarRenderer() = default;

void HotbarRenderer::init(const std::string& shaderPath) {
    std::string text;
    if (readFile(shaderPath, text)) {
        std::string vertexSource = hudStageSource(text, "VERTEX");
        std::string fragmentSource = hudStageSource(text, "FRAGMENT");
        shader = std::make_unique<Shader>(vertexSource.c_str(), fragmentSource.c_str());
    } else {
        std::fprintf(stderr, "Failed to read HUD shader: %s\n", shaderPath.c_str());
        std::fflush(stderr);
    }

    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(QUAD_VERTICES), QUAD_VERTICES, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
}

void HotbarRenderer::draw(int width, int height, const world::Inventory& inventory) const {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);

    // Without a program (its file was missing) or without pixels (a minimised window, where the
    // projection would divide by zero) there is nothing to draw; the state rules still hold.
    if (shader && width > 0 && height > 0) {
        shader->use();
        float w = float(width);
        float h = float(height);
        shader->setMat4("projection", glm::ortho(0.0f, w, h, 0.0f, -1.0f, 1.0f));
        shader->setFloat("u_Mode", MODE_FILL); // the program keeps the last frame's mode

        float x0 = (w - BAR_WIDTH) * 0.5f;
        float y0 = h - BAR_HEIGHT - BAR_BOTTOM_GAP;
        drawQuad(x0, y0, BAR_WIDTH, BAR_HEIGHT, BAR_COLOR);
        drawQuad(x0 + float(inventory.selectedSlot) * SLOT_WIDTH, y0, SLOT_WIDTH, BAR_HEIGHT,
                 HIGHLIGHT_COLOR);
        for (int i = 1; i < world::HOTBAR_SLOTS; ++i)
            drawQuad(x0 + float(i) * SLOT_WIDTH - DIVIDER_WIDTH * 0.5f, y0 + DIVIDER_INSET, DIVIDER_WIDTH,
                     BAR_HEIGHT - 2.0f * DIVIDER_INSET, DIVIDER_COLOR);

        const world::BlockRegistry& blocks = world::BlockRegistry::instance();
        size_t slots = std::min<size_t>(size_t(world::HOTBAR_SLOTS), inventory.slots.size());
        for (size_t i = 0; i < slots; ++i) {
            const world::ItemStack& stack = inventory.slots[i];
            if (stack.blockId == 0 || stack.count == 0) continue;
            float slotX = x0 + float(i) * SLOT_WIDTH;
            int32_t tile = blocks.get(stack.blockId).textures[int(world::BlockFace::PosY)];
            drawTile(slotX + (SLOT_WIDTH - TILE_SIZE) * 0.5f, y0 + (BAR_HEIGHT - TILE_SIZE) * 0.5f, TILE_SIZE,
                     tile);
            drawCount(slotX + SLOT_WIDTH - COUNT_MARGIN, y0 + BAR_HEIGHT - COUNT_MARGIN, stack.count);
        }
    }

    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
}

void HotbarRenderer::release() {
    if (vao) glDeleteVertexArrays(1, &vao);
    if (vbo) glDeleteBuffers(1, &vbo);
    vao = vbo = 0;
    shader.reset();
}

void HotbarRenderer::drawQuad(float x, float y, float w, float h, const glm::vec4& color) const {
    glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(x, y, 0.0f));
    model = glm::scale(model, glm::vec3(w, h, 1.0f));
    shader->setMat4("model", model);
    shader->setVec4("color", color);
    glBindVertexArray(vao);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glBindVertexArray(0);
}

void HotbarRenderer::drawTile(float x, float y, float size, int32_t tile) const {
    // The atlas addressing of the chunk mesher: column along u, row along v, 16 x 16 tiles.
    float column = float(tile % 16);
    float row = float(tile / 16);
    shader->setFloat("u_Mode", MODE_TILE);
    shader->setVec4("u_TileRect", glm::vec4(column / 16.0f, row / 16.0f, 1.0f / 16.0f, 1.0f / 16.0f));
    drawQuad(x, y, size, size, TILE_TINT);
    shader->setFloat("u_Mode", MODE_FILL);
}

void HotbarRenderer::drawCount(float rightX, float bottomY, unsigned count) const {
    char digits[4];
    int n = std::snprintf(digits, sizeof digits, "%u", count % 1000u);
    float x = rightX - float(n) * GLYPH_ADVANCE + GLYPH_SCALE;
    float y = bottomY - GLYPH_HEIGHT;
    shader->setFloat("u_Mode", MODE_GLYPH);
    for (int i = 0; i < n; ++i) {
        // Glyph masks stay below 2^15, exact in a float uniform.
        shader->setFloat("u_Glyph", float(DIGIT_GLYPHS[size_t(digits[i] - '0')]));
        float gx = x + float(i) * GLYPH_ADVANCE;
        drawQuad(gx + SHADOW_OFFSET, y + SHADOW_OFFSET, GLYPH_WIDTH, GLYPH_HEIGHT, DIGIT_SHADOW);
        drawQuad(gx, y, GLYPH_WIDTH, GLYPH_HEIGHT, DIGIT_COLOR);
    }
    shader->setFloat("u_Mode", MODE_FILL);
}

} // namespace render
