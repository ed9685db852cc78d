// HUD: the hotbar's bar, highlight and slot dividers at their pixels, slot tiles and counts, the
// crosshair at the centre over any depth and square in pixels at any size, the GL state left behind, and
// the shader file's stage rule and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "render/hud.h"
#include "render/shader.h"
#include "world/block_registry.h"

using render_test::colourNear;

namespace {

// The colour every expected bar colour below is derived from. Its three channels differ, so a test
// also fails when channels are swapped.
constexpr float SKY[3] = {0.5f, 0.7f, 1.0f};

// Each test gets a new fixture object, so the renderers and the inventory start fresh, while the
// window and its GL context are shared by the whole suite. GL state that a test changes is
// therefore still there for the next one.
class HudTest : public render_test::GlTest {
  protected:
    // Runs with the suite's context already current. Stderr is captured around both inits, so a
    // shader message fails the test even if drawing would still work.
    void SetUp() override {
        testing::internal::CaptureStderr();
        hotbar.init(QUADERRA_SOURCE_DIR "/assets/shaders/hud.glsl");
        crosshair.init();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "HUD programs compile and link silently";
    }
    // Releases before the base class runs, so its glGetError check also covers errors raised by
    // the releases.
    void TearDown() override {
        hotbar.release();
        crosshair.release();
        GlTest::TearDown();
    }
    // Clears whatever framebuffer is bound, so makeTarget has to come first. Depth goes to the
    // current clear depth, 1.0 unless a test changes it.
    void clearToSky() {
        glClearColor(SKY[0], SKY[1], SKY[2], 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    render::HotbarRenderer hotbar;
    render::Crosshair crosshair;
    world::Inventory inventory;
};

// Sky under the 0.5-alpha black bar, and that under the 0.3-alpha white highlight.
constexpr float BAR[3] = {SKY[0] * 0.5f, SKY[1] * 0.5f, SKY[2] * 0.5f};
// The highlight blends over the bar, not over the sky. For red: 0.5 halves to 0.25, then 0.25 *
// 0.7 + 0.3 = 0.475.
constexpr float LIT[3] = {BAR[0] * 0.7f + 0.3f, BAR[1] * 0.7f + 0.3f, BAR[2] * 0.7f + 0.3f};
// A 0.25-alpha white slot divider over the bar.
constexpr float DIVIDER[3] = {BAR[0] * 0.75f + 0.25f, BAR[1] * 0.75f + 0.25f, BAR[2] * 0.75f + 0.25f};

// Probes sit a pixel or two either side of each edge, so a bar or highlight shifted by a few
// pixels fails.
TEST_F(HudTest, BarAndHighlightCoverTheirPixels) {
    makeTarget(1280, 720);
    struct Probe {
        int x, y;
        // Points at one of the namespace-scope colour arrays, which outlive the cases.
        const float* colour;
    };
    // Bar: x 412.5..867.5, y 645..700 (top-down). Slot width 50.555557.
    struct Case {
        int slot;
        std::vector<Probe> probes;
    };
    // Slot n starts at 412.5 + n * 50.5556. Slot 8 starts at 816.9, so x 815 is still plain bar
    // and 818 is lit. Slot 4 runs from 614.7 to 665.3, and its probes at 613, 617, 663 and 667
    // also stay clear of the 2 px dividers on those borders.
    const Case cases[] = {
        {0,
         {{411, 670, SKY},
          {414, 670, LIT},
          {461, 670, LIT},
          {464, 670, BAR},
          {866, 670, BAR},
          {869, 670, SKY},
          {640, 644, SKY},
          {640, 646, BAR},
          {430, 646, LIT},
          {430, 698, LIT},
          {430, 701, SKY},
          {640, 701, SKY}}},
        {8, {{815, 670, BAR}, {818, 670, LIT}, {866, 670, LIT}, {869, 670, SKY}, {414, 670, BAR}}},
        {4, {{613, 670, BAR}, {617, 670, LIT}, {663, 670, LIT}, {667, 670, BAR}}},
        // Dividers, 2 px wide on each inner slot border and 4 px short of the bar's edges: between
        // slots 1 and 2 at x 513.6, between 7 and 8 at x 766.4.
        {0,
         {{513, 670, DIVIDER},
          {514, 670, DIVIDER},
          {511, 670, BAR},
          {516, 670, BAR},
          {513, 650, DIVIDER},
          {513, 647, BAR},
          {513, 697, BAR},
          {766, 670, DIVIDER},
          {768, 670, BAR}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("slot " + std::to_string(c.slot));
        // The bar is translucent, so without a new clear each case would darken the one before it:
        // red would go from 0.25 to 0.125.
        clearToSky();
        inventory.selectedSlot = c.slot;
        hotbar.draw(1280, 720, inventory);
        for (const Probe& p : c.probes) {
            SCOPED_TRACE("pixel " + std::to_string(p.x) + ", " + std::to_string(p.y));
            EXPECT_TRUE(colourNear(pixel(p.x, p.y), p.colour[0], p.colour[1], p.colour[2]));
        }
        EXPECT_TRUE(colourNear(pixel(640, 300), SKY[0], SKY[1], SKY[2])) << "nothing above the bar";
    }
}

// The bar keeps its full width instead of shrinking, so the window edges cut through it. The
// probes at x 0, 150 and 299 fall near the middle of slots 1, 4 and 7, away from dividers.
TEST_F(HudTest, NarrowViewportKeepsTheBarCentred) {
    makeTarget(300, 200); // x0 = -77.5: the bar runs past both edges
    clearToSky();
    inventory.selectedSlot = 6; // x 225.8 to 276.4
    hotbar.draw(300, 200, inventory);
    EXPECT_TRUE(colourNear(pixel(0, 150), BAR[0], BAR[1], BAR[2]));
    EXPECT_TRUE(colourNear(pixel(150, 150), BAR[0], BAR[1], BAR[2]));
    EXPECT_TRUE(colourNear(pixel(250, 150), LIT[0], LIT[1], LIT[2]));
    EXPECT_TRUE(colourNear(pixel(299, 150), BAR[0], BAR[1], BAR[2]));
    // The bar spans y 125 to 180 here, 55 px high and 20 px above the bottom, so 120 and 185 lie
    // just outside.
    EXPECT_TRUE(colourNear(pixel(150, 120), SKY[0], SKY[1], SKY[2]));
    EXPECT_TRUE(colourNear(pixel(150, 185), SKY[0], SKY[1], SKY[2]));
}

TEST_F(HudTest, LeavesDepthOnBlendOffTheHudProgramAndNoVertexArray) {
    makeTarget(64, 64);
    // The first pass starts in the expected end state, the second in its opposite, so the draws
    // must set the state themselves and not merely leave it alone.
    for (bool startWith : {false, true}) {
        SCOPED_TRACE(startWith);
        startWith ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
        startWith ? glDisable(GL_DEPTH_TEST) : glEnable(GL_DEPTH_TEST);
        crosshair.draw(64, 64);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        GLint bound = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
        // The crosshair leaves its own vertex array bound. Because it draws first, the zero
        // checked further down has to come from hotbar.draw.
        EXPECT_EQ(GLuint(bound), crosshair.vao);

        hotbar.draw(64, 64, inventory);
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLint program = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(GLuint(program), hotbar.shader->programId);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
        EXPECT_EQ(bound, 0);
    }
}

// The white part of the cross and the dark rim around it, found by scanning the whole target.
struct CrossExtent {
    // Starting values for a min/max scan. If no white pixel is found, the width comes out hugely
    // negative and the size check fails.
    int whiteX0 = 1 << 30, whiteX1 = -1, whiteY0 = 1 << 30, whiteY1 = -1; // inclusive
    int dark = 0;
};

TEST_F(HudTest, CrosshairIsSquareInPixelsAtTheCentreAtAnySizeAndRimmedOverTheSky) {
    struct Size {
        int w, h;
    } sizes[] = {{1280, 720}, {800, 600}, {333, 1001}};
    // The odd size 333 x 1001 puts the viewport's middle on a half pixel and is far from the usual
    // aspect ratios.
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
        makeTarget(size.w, size.h);
        clearToSky();
        crosshair.draw(size.w, size.h);
        std::vector<unsigned char> rgba(size_t(size.w) * size_t(size.h) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Rows arrive bottom-up. They need no flip, since the size and centring checks hold either
        // way up.
        glReadPixels(0, 0, size.w, size.h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        CrossExtent e;
        for (int y = 0; y < size.h; ++y)
            for (int x = 0; x < size.w; ++x) {
                const unsigned char* p = &rgba[(size_t(y) * size_t(size.w) + size_t(x)) * 4];
                // Sky counts as neither kind: its red is only about 128, and its channels add up
                // to far more than 90.
                if (p[0] > 245 && p[1] > 245 && p[2] > 245) {
                    e.whiteX0 = std::min(e.whiteX0, x);
                    e.whiteX1 = std::max(e.whiteX1, x);
                    e.whiteY0 = std::min(e.whiteY0, y);
                    e.whiteY1 = std::max(e.whiteY1, y);
                } else if (p[0] + p[1] + p[2] < 90) {
                    ++e.dark;
                }
            }
        const int arms = 2 * render::CROSSHAIR_ARM_PIXELS;
        EXPECT_EQ(e.whiteX1 - e.whiteX0 + 1, arms);
        EXPECT_EQ(e.whiteY1 - e.whiteY0 + 1, arms) << "as tall as it is wide";
        // Centred: the middle of the white extent is the viewport's middle, to the pixel.
        EXPECT_NEAR((e.whiteX0 + e.whiteX1 + 1) * 0.5, size.w * 0.5, 0.5);
        // The white extent has an even length, so its middle is a whole number. At height 1001 the
        // viewport's middle is 500.5, and half a pixel off is the best possible.
        EXPECT_NEAR((e.whiteY0 + e.whiteY1 + 1) * 0.5, size.h * 0.5, 0.5);
        // A one-pixel rim all round both bars: (arm + 2) x (thickness + 2) per bar, less the overlap,
        // less the white.
        const int t = render::CROSSHAIR_THICKNESS_PIXELS, r = render::CROSSHAIR_RIM_PIXELS;
        // Each bar is counted whole, then the square where they cross is taken off once. For
        // example, arm 10, thickness 2 and rim 1 give arms 20, outer 2 * 22 * 4 - 16 = 160, white
        // 2 * 20 * 2 - 4 = 76, and 84 dark pixels.
        const int outer = 2 * (arms + 2 * r) * (t + 2 * r) - (t + 2 * r) * (t + 2 * r);
        const int white = 2 * arms * t - t * t;
        EXPECT_EQ(e.dark, outer - white) << "the dark rim";
    }
}

TEST_F(HudTest, CrosshairIsDrawnAtTheCentreOverNearTerrain) {
    makeTarget(1280, 720);
    glClearColor(0.0f, 0.5f, 0.0f, 1.0f);
    glClearDepth(0.0); // as if terrain were right at the near plane everywhere
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Clear depth is context state shared with later tests, and clearToSky relies on 1.0.
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    crosshair.draw(1280, 720);
    // Pixels 631 and 648 are each the ninth from the centre line at x 640. Using rows 360 and 359
    // also shows that the bar covers both sides of the middle.
    EXPECT_TRUE(colourNear(pixel(640 - 9, 360), 1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(colourNear(pixel(640 + 8, 359), 1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(colourNear(pixel(640, 360 - 9), 1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(colourNear(pixel(639, 360 + 8), 1.0f, 1.0f, 1.0f));
    EXPECT_TRUE(colourNear(pixel(640 - 16, 360), 0.0f, 0.5f, 0.0f)) << "beyond the horizontal arm";
    EXPECT_TRUE(colourNear(pixel(640, 360 + 16), 0.0f, 0.5f, 0.0f)) << "beyond the vertical arm";
    EXPECT_TRUE(colourNear(pixel(630, 350), 0.0f, 0.5f, 0.0f)) << "between the arms";
}

TEST_F(HudTest, SlotsShowTheirTopTileAndCount) {
    // The registry is a singleton that outlives this fixture, so it is loaded here and reset at
    // the end.
    world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    // A test atlas: grass's top tile 0 red, its side tile 3 blue, everything else black.
    std::vector<unsigned char> atlas(256 * 256 * 4, 0);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            unsigned char* p = &atlas[(size_t(y) * 256 + size_t(x)) * 4];
            // Opaque everywhere, so a tile's colour is not thinned by blending.
            p[3] = 255;
            if (y < 16 && x < 16) p[0] = 255;            // tile 0: column 0, row 0 (v 0..1/16)
            if (y < 16 && x >= 48 && x < 64) p[2] = 255; // tile 3
        }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    // hotbar.draw takes no texture argument, so the atlas must already be bound when it is called.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    // Only level 0 is uploaded. The default minifying filter expects mipmaps, and the incomplete
    // texture would sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, atlas.data());

    makeTarget(1280, 720);
    clearToSky();
    int grass = world::BlockRegistry::instance().findId("grass");
    ASSERT_GT(grass, 0);
    inventory.slots[2] = {uint16_t(grass), 42};
    inventory.slots[5] = {uint16_t(grass), 0}; // no count: drawn as empty
    inventory.slots[9] = {uint16_t(grass), 7}; // outside the hotbar
    // Keeps the highlight away from slots 2, 3 and 5, so an empty slot there has exactly the BAR
    // colour.
    inventory.selectedSlot = 0;
    hotbar.draw(1280, 720, inventory);

    const float slotW = 455.0f / 9.0f;
    auto slotCentre = [&](int slot) { return int(412.5f + slotW * (float(slot) + 0.5f)); };
    // Row 665 lies above the count, whose digits start at y 681, so only the tile is sampled. Blue
    // here would mean the side tile was used.
    EXPECT_TRUE(colourNear(pixel(slotCentre(2), 665), 1.0f, 0.0f, 0.0f)) << "top-face tile of slot 2";
    EXPECT_TRUE(colourNear(pixel(slotCentre(5), 665), BAR[0], BAR[1], BAR[2])) << "count 0 shows nothing";
    EXPECT_TRUE(colourNear(pixel(slotCentre(3), 665), BAR[0], BAR[1], BAR[2]));

    // "42" in 3 x 5 digits scaled by 3 (9 x 15 px, readable at 1280 x 720), advancing 12 px,
    // right-aligned 4 px inside the slot's bottom-right corner.
    float right = 412.5f + slotW * 3.0f - 4.0f;
    // Two advances of 12 px, less the 3 px gap after the last digit. Right is 560.17, so left is
    // 539.17, and the second digit ends at 539.17 + 12 + 9 = 560.17.
    float left = right - 2.0f * 12.0f + 3.0f;
    float top = 645.0f + 55.0f - 4.0f - 15.0f;
    // Samples the middle of a digit's 3 x 3 px cell, hence the 1.5, so rounding cannot land in a
    // neighbouring cell.
    auto texel = [&](int glyph, int column, int row) {
        return pixel(int(left + float(glyph) * 12.0f + float(column) * 3.0f + 1.5f),
                     int(top + float(row) * 3.0f + 1.5f));
    };
    // '4' = #.# / #.# / ### / ..# / ..#   '2' = ### / ..# / ### / #.. / ###
    EXPECT_TRUE(colourNear(texel(0, 0, 0), 1, 1, 1));
    // The wide tolerance makes this check stricter: an unlit cell must differ from white by more
    // than 40 in some channel.
    EXPECT_FALSE(colourNear(texel(0, 1, 0), 1, 1, 1, 40));
    EXPECT_TRUE(colourNear(texel(0, 1, 2), 1, 1, 1));
    EXPECT_FALSE(colourNear(texel(0, 0, 4), 1, 1, 1, 40));
    EXPECT_TRUE(colourNear(texel(1, 1, 0), 1, 1, 1));
    EXPECT_FALSE(colourNear(texel(1, 0, 1), 1, 1, 1, 40));
    EXPECT_TRUE(colourNear(texel(1, 0, 3), 1, 1, 1));
    EXPECT_FALSE(colourNear(texel(1, 2, 3), 1, 1, 1, 40));
    glDeleteTextures(1, &tex);
    world::BlockRegistry::instance().reset();
}

TEST_F(HudTest, ZeroSizedViewportDrawsNothing) {
    // A minimised window: no projection over a zero extent, so no NaN reaches the program.
    makeTarget(64, 64);
    clearToSky();
    hotbar.draw(0, 0, inventory);
    crosshair.draw(0, 0);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    float projection[16] = {};
    // Reads back what the program stores, because a NaN or infinity there would outlast the
    // skipped draw. If the uniform were not found, the GL error would fail the test in TearDown.
    glGetUniformfv(hotbar.shader->programId, glGetUniformLocation(hotbar.shader->programId, "projection"),
                   projection);
    for (float v : projection) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(HudTest, MissingShaderFileIsReportedAndDrawsNothing) {
    render::HotbarRenderer missing;
    testing::internal::CaptureStderr();
    missing.init("no/such/hud.glsl");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to read HUD shader: no/such/hud.glsl\n");
    EXPECT_EQ(missing.shader, nullptr);
    makeTarget(1280, 720);
    clearToSky();
    // The opposite of the state checked below, so the draw must restore it even without a shader.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    missing.draw(1280, 720, inventory);
    // This pixel would be inside the bar if anything were drawn.
    EXPECT_TRUE(colourNear(pixel(640, 670), SKY[0], SKY[1], SKY[2]));
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    missing.release();
}

// Works on strings alone, so it needs no fixture or GL context. GLSL allows only comments and
// white space before #version, so the define cannot simply go at the top.
TEST(HudStageSource, DefineGoesRightAfterTheVersionLine) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    // Indentation before #version is accepted. A version line without a line end gets one first,
    // or the define would become part of it. Without a version line, the define leads the text.
    const Case cases[] = {
        {"version first", "#version 460 core\nvoid main() {}\n",
         "#version 460 core\n#define VERTEX\nvoid main() {}\n"},
        {"comment before version", "// hud\n  #version 460 core\nx\n",
         "// hud\n  #version 460 core\n#define VERTEX\nx\n"},
        {"version without line end", "#version 460 core", "#version 460 core\n#define VERTEX\n"},
        {"no version", "void main() {}\n", "#define VERTEX\nvoid main() {}\n"},
        {"empty", "", "#define VERTEX\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render::hudStageSource(c.text, "VERTEX"), c.expected);
    }
}

} // namespace
