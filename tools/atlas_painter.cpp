// Atlas painter: paints the 256 x 256 block atlas (16 x 16 tiles of 16 px) procedurally and writes it as
// a PNG: `atlas_painter OUT.png`. Single-threaded; writes only the named file. Deterministic: every
// texel comes from a fixed-seed integer hash, so the committed image is reproducible byte for byte.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include <stb/stb_image_write.h>

#include "world/block_registry.h"

namespace {

// Turns every tile number into a paint function and copies its 256 texels into that tile's square
// of one RGBA buffer, which main encodes once all tiles are done. A paint function depends on
// nothing but x, y and the tile number: it starts from a base colour, varies it with rnd and lays
// details on top, where a later assignment or an early return wins. The tile number sets the
// position and also seeds the noise, so ores that share one function still differ in grain. Cell
// layouts are built on first use and then kept.
constexpr int TILE = 16;
constexpr int GRID = 16;
constexpr int SIZE = TILE * GRID;

// Channels are ints meant to stay in 0..255. Three values in braces leave `a` at 255, so
// see-through texels have to give a fourth.
struct Rgba {
    int r, g, b, a = 255;
};

uint32_t hash3(uint32_t x, uint32_t y, uint32_t seed) {
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// Uniform value in [0, 1) for a texel of a tile; `salt` separates independent layers.
float rnd(int x, int y, int tile, int salt = 0) {
    // The mask keeps 24 bits, which a float holds exactly, so the quotient stays below 1 and
    // int(rnd * 3) is at most 2. Salts must stay below 131, or one tile's layer would repeat the
    // noise of a later tile.
    return float(hash3(uint32_t(x), uint32_t(y), uint32_t(tile * 131 + salt)) & 0xffffffu) / 16777216.0f;
}

Rgba shade(Rgba c, float f) {
    auto s = [f](int v) { return std::clamp(int(std::lround(float(v) * f)), 0, 255); };
    return {s(c.r), s(c.g), s(c.b), c.a};
}

// Blends alpha too and does not clamp: t must lie in 0..1, or the result runs past the two
// colours.
Rgba mix(Rgba a, Rgba b, float t) {
    auto m = [t](int u, int v) { return int(std::lround(float(u) + (float(v) - float(u)) * t)); };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}

// Base colour with per-texel brightness noise of +-amount.
Rgba noisy(Rgba base, int x, int y, int tile, float amount, int salt = 0) {
    // One draw scales all three channels, so the hue holds. With amount 0.10 a draw of 0.75 gives
    // factor 1.05, and 125 becomes 131. A caller that already used salt 0 for its own choice
    // passes another salt to keep the grain independent of it.
    return shade(base, 1.0f + (rnd(x, y, tile, salt) * 2.0f - 1.0f) * amount);
}

// Distance to the nearest and second-nearest of a fixed set of cell centres (wrapping), for stones.
struct Cells {
    std::vector<std::array<float, 2>> centres;
    Cells(int tile, int count) {
        for (int i = 0; i < count; ++i)
            centres.push_back({rnd(i, 0, tile, 77) * TILE, rnd(i, 1, tile, 77) * TILE});
    }
    // Tests each centre and its eight copies one tile away, so cells continue across the tile's
    // edges; `index` names the centre whichever copy won. d2 - d1 is near 0 on the border between
    // two cells and grows inwards, which callers use to draw joints.
    void nearest(float x, float y, int& index, float& d1, float& d2) const {
        d1 = d2 = 1e9f;
        index = 0;
        for (size_t i = 0; i < centres.size(); ++i) {
            for (int ox = -1; ox <= 1; ++ox)
                for (int oy = -1; oy <= 1; ++oy) {
                    float dx = x - (centres[i][0] + float(ox * TILE));
                    float dy = y - (centres[i][1] + float(oy * TILE));
                    float d = std::sqrt(dx * dx + dy * dy);
                    if (d < d1) {
                        // The old nearest becomes the second nearest, so this must run before d1
                        // is overwritten.
                        d2 = d1;
                        d1 = d;
                        index = int(i);
                    } else if (d < d2) {
                        d2 = d;
                    }
                }
        }
    }
};

using Painter = std::function<Rgba(int x, int y)>; // x right, y down within the tile picture

const Rgba STONE{125, 125, 125};
const Rgba DIRT{134, 96, 67};
const Rgba GRASS{98, 150, 56};

Rgba stone(int x, int y, int tile) {
    Rgba c = noisy(STONE, x, y, tile, 0.10f);
    // A few short darker streaks keep it from reading as flat grey.
    if (rnd(x / 3, y, tile, 5) < 0.12f) c = shade(c, 0.82f);
    return c;
}

// Dark and light specks are shaded from DIRT itself, not from c, so they replace the grain instead
// of adding to it.
Rgba dirt(int x, int y, int tile) {
    Rgba c = noisy(DIRT, x, y, tile, 0.12f);
    float r = rnd(x, y, tile, 9);
    if (r < 0.08f)
        c = shade(DIRT, 0.72f);
    else if (r > 0.95f)
        c = shade(DIRT, 1.25f);
    return c;
}

// Solid metal or gem block: bevelled frame, lighter top-left, darker bottom-right, a few glints.
Rgba metalBlock(int x, int y, int tile, Rgba base) {
    Rgba c = noisy(base, x, y, tile, 0.04f);
    // The light edge is tested first, so the corners (15, 0) and (0, 15) come out light. Both
    // frame tests return before the inner bevel, whose two factors multiply where they meet, as at
    // (1, 14).
    if (x == 0 || y == 0) return shade(base, 1.3f);
    if (x == TILE - 1 || y == TILE - 1) return shade(base, 0.65f);
    if (x == 1 || y == 1) c = shade(c, 1.12f);
    if (x == TILE - 2 || y == TILE - 2) c = shade(c, 0.82f);
    if ((x + y) % 7 == 0 && x > 2 && y > 2 && x < 13 && y < 13) c = shade(c, 1.15f);
    return c;
}

// Stone with blobs of an ore colour around fixed cluster centres.
Rgba ore(int x, int y, int tile, Rgba oreColor) {
    static const int clusters[4][2] = {{4, 4}, {11, 6}, {5, 11}, {12, 12}};
    Rgba c = stone(x, y, tile);
    for (const auto& k : clusters) {
        int dx = x - k[0], dy = y - k[1];
        int d2 = dx * dx + dy * dy;
        // d2 <= 2 is the 3 x 3 block around a centre; d2 <= 4 adds the four texels two steps away.
        // A block texel that misses the first draw may still turn dark ore by the second, and
        // otherwise shows stone.
        if (d2 <= 2 && rnd(x, y, tile, 3) < 0.85f) return noisy(oreColor, x, y, tile, 0.15f, 1);
        if (d2 <= 4 && rnd(x, y, tile, 4) < 0.35f) return shade(oreColor, 0.7f);
    }
    return c;
}

Rgba grassTop(int x, int y, int tile) {
    Rgba c = noisy(GRASS, x, y, tile, 0.14f);
    if (rnd(x, y, tile, 2) < 0.10f) c = shade(GRASS, 0.75f);
    return c;
}

Rgba grassSide(int x, int y, int tile) {
    // A green fringe of uneven depth over dirt.
    int depth = 3 + int(rnd(x, 0, tile, 11) * 3.0f);
    // depth is drawn per column and is 3, 4 or 5. At depth 3, rows 0 to 2 are grass, row 3 is dark
    // grass about half the time, and dirt follows.
    if (y < depth) return grassTop(x, y, tile);
    if (y == depth && rnd(x, y, tile, 12) < 0.5f) return shade(GRASS, 0.7f);
    return dirt(x, y, tile);
}

Rgba planks(int x, int y, int tile) {
    const Rgba wood{162, 130, 78};
    int board = y / 4;
    if (y % 4 == 3) return shade(wood, 0.6f); // gap between boards
    // Seams alternate between columns 3 and 11, so those of neighbouring boards don't line up.
    int seam = (board % 2 == 0) ? 3 : 11;
    if (x == seam) return shade(wood, 0.68f);
    Rgba c = noisy(wood, x, y, tile, 0.05f);
    if (rnd(x / 4, y, tile, 8 + board) < 0.3f) c = shade(c, 0.9f); // grain
    return c;
}

Rgba cobble(int x, int y, int tile) {
    // Built on the first call with a fixed seed, so the layout ignores `tile`; renumbering this
    // tile changes the grain but not the stones.
    static const Cells cells(16, 7);
    int index;
    float d1, d2;
    cells.nearest(float(x) + 0.5f, float(y) + 0.5f, index, d1, d2);
    if (d2 - d1 < 1.1f) return noisy({78, 78, 78}, x, y, tile, 0.1f); // mortar
    // Drawn from the stone's index, not the texel, so a whole stone shares one brightness between
    // 0.85 and 1.15.
    Rgba base = shade(STONE, 0.85f + 0.3f * rnd(index, 0, tile, 6));
    Rgba c = noisy(base, x, y, tile, 0.07f);
    if (d1 < 1.6f) c = shade(c, 1.1f);
    return c;
}

Rgba bedrock(int x, int y, int tile) {
    // Odd rows are shifted by one two-texel step, which makes slanted patches: (2, 0), (3, 0), (0,
    // 1) and (1, 1) share one draw.
    float r = rnd(x / 2 + (y % 2), y / 2, tile);
    Rgba c = r < 0.33f ? Rgba{40, 40, 40} : (r < 0.66f ? Rgba{85, 85, 85} : Rgba{130, 130, 130});
    return noisy(c, x, y, tile, 0.1f, 1);
}

Rgba gravel(int x, int y, int tile) {
    static const Cells cells(19, 12);
    int index;
    float d1, d2;
    cells.nearest(float(x) + 0.5f, float(y) + 0.5f, index, d1, d2);
    static const Rgba pebbles[4] = {{131, 127, 126}, {108, 102, 99}, {150, 140, 132}, {96, 92, 96}};
    Rgba c = noisy(pebbles[index % 4], x, y, tile, 0.08f);
    if (d2 - d1 < 0.9f) c = shade(c, 0.7f);
    return c;
}

Rgba logSide(int x, int y, int tile) {
    const Rgba bark{104, 83, 50};
    Rgba c = noisy(bark, x, y, tile, 0.08f);
    // Vertical ridges whose positions wobble along y.
    int ridge = (x + int(rnd(0, y / 3, tile, 2) * 2.0f)) % 4;
    if (ridge == 0)
        c = shade(c, 0.7f);
    else if (ridge == 2)
        c = shade(c, 1.1f);
    return c;
}

Rgba logTop(int x, int y, int tile) {
    // The rim passes 20, the number tilePainter gives logSide, so its bark matches the same texels
    // of that tile.
    if (x == 0 || y == 0 || x == TILE - 1 || y == TILE - 1) return logSide(x, y, 20);
    const Rgba inner{182, 146, 92};
    // 7.5 is the middle of texels 0 to 15. The jitter of up to 0.3 roughens the rings, since a
    // texel at distance 1.8 may fall in ring 1 or 2.
    float dx = float(x) - 7.5f, dy = float(y) - 7.5f;
    int ring = int(std::sqrt(dx * dx + dy * dy) + 0.3f * rnd(x, y, tile, 1));
    Rgba c = noisy(inner, x, y, tile, 0.04f);
    if (ring % 2 == 1) c = shade(c, 0.83f);
    if (ring == 0) c = shade(c, 0.75f);
    return c;
}

Rgba obsidian(int x, int y, int tile) {
    Rgba c = noisy({20, 16, 30}, x, y, tile, 0.3f);
    float r = rnd(x, y, tile, 7);
    if (r < 0.08f)
        c = {60, 40, 90};
    else if (r > 0.97f)
        c = {95, 70, 130};
    return c;
}

Rgba glass(int x, int y, int /*tile*/) {
    bool edge = x == 0 || y == 0 || x == TILE - 1 || y == TILE - 1;
    if (edge) return {218, 236, 240, 255};
    // Two diagonal glints; the pane between them a faint tint, blended over what lies behind.
    if ((x - y == 3 && x > 3 && x < 8) || (x - y == 6 && x > 8 && x < 13)) return {255, 255, 255, 150};
    return {200, 228, 238, 44};
}

Rgba leaves(int x, int y, int tile) {
    const Rgba leaf{58, 112, 36};
    if (rnd(x, y, tile, 1) < 0.22f) return {0, 0, 0, 0}; // holes that show what lies behind
    Rgba c = noisy(leaf, x, y, tile, 0.2f);
    if (rnd(x, y, tile, 2) < 0.15f) c = shade(leaf, 1.3f);
    return c;
}

Rgba stoneBrick(int x, int y, int tile) {
    int row = y / 8;
    // Shifts every second course by half a brick: upright joints lie at x = 7 and 15 in the upper
    // course, 3 and 11 in the lower.
    int offset = row % 2 == 0 ? 0 : 4;
    bool mortar = y % 8 == 7 || (x + offset) % 8 == 7;
    if (mortar) return noisy({86, 86, 86}, x, y, tile, 0.06f);
    Rgba c = noisy({122, 122, 122}, x, y, tile, 0.06f);
    if (y % 8 == 0 || (x + offset) % 8 == 0) c = shade(c, 1.12f);
    return c;
}

Rgba snow(int x, int y, int tile) {
    Rgba c = noisy({240, 248, 252}, x, y, tile, 0.03f);
    if (rnd(x, y, tile, 3) < 0.1f) c = {214, 226, 236};
    return c;
}

Rgba torch(int x, int y, int tile) {
    // A stick on a transparent background, with a glowing red head.
    const Rgba clear{0, 0, 0, 0};
    if (x < 7 || x > 8) {
        if (y >= 3 && y <= 6 && (x == 6 || x == 9) && rnd(x, y, tile) < 0.5f) return {190, 30, 20, 200};
        return clear;
    }
    if (y < 3) return clear;
    if (y <= 6) return y == 3 ? Rgba{255, 120, 90} : Rgba{220, 20, 10};
    return x == 7 ? Rgba{128, 98, 58} : Rgba{96, 72, 40};
}

Rgba glowstone(int x, int y, int tile) {
    static const Cells cells(122, 9);
    int index;
    float d1, d2;
    cells.nearest(float(x) + 0.5f, float(y) + 0.5f, index, d1, d2);
    // Brightness falls to 0 at distance 4.5, and the clamp holds it there for farther texels. At
    // d1 = 2.25 the blend is halfway: (208, 168, 95).
    Rgba c = mix(Rgba{160, 110, 50}, Rgba{255, 225, 140}, std::clamp(1.0f - d1 / 4.5f, 0.0f, 1.0f));
    if (d2 - d1 < 0.8f) c = {120, 80, 40};
    return noisy(c, x, y, tile, 0.05f);
}

// Dust as drawn on the ground at power p (tiles 208 + p): the dotted cross of the dust tile, dark
// red without power, brighter with every level, near orange at full power.
Rgba poweredDust(int x, int y, int tile) {
    const int power = tile - 208;
    bool onCross = (x >= 6 && x <= 9) || (y >= 6 && y <= 9);
    if (!onCross) return {0, 0, 0, 0};
    float r = rnd(x, y, 164);
    if (r < 0.3f) return {0, 0, 0, 0};
    const float t = float(power) / 15.0f;
    Rgba c = mix(Rgba{90, 8, 8}, Rgba{255, 60, 24}, t);
    if (r >= 0.8f) c = shade(c, 1.25f);
    return c;
}

Rgba dust(int x, int y, int tile) {
    // A dotted red cross of dust on a transparent background.
    bool onCross = (x >= 6 && x <= 9) || (y >= 6 && y <= 9);
    if (!onCross) return {0, 0, 0, 0};
    float r = rnd(x, y, tile);
    if (r < 0.3f) return {0, 0, 0, 0};
    return r < 0.8f ? Rgba{170, 10, 10} : Rgba{230, 40, 30};
}

const Rgba SANDSTONE{216, 202, 152};

Rgba sand(int x, int y, int tile) {
    return noisy({219, 207, 163}, x, y, tile, 0.06f);
}

Rgba sandstoneTop(int x, int y, int tile) {
    return noisy(SANDSTONE, x, y, tile, 0.04f);
}

Rgba sandstoneBottom(int x, int y, int tile) {
    Rgba c = noisy(shade(SANDSTONE, 0.95f), x, y, tile, 0.05f);
    if (rnd(x, y, tile, 4) < 0.1f) c = shade(SANDSTONE, 0.8f);
    return c;
}

Rgba sandstoneSide(int x, int y, int tile) {
    // Layered: a smooth cap band, then strata lines.
    if (y < 3) return noisy(shade(SANDSTONE, 1.04f), x, y, tile, 0.03f);
    if (y == 3) return shade(SANDSTONE, 0.78f);
    Rgba c = noisy(SANDSTONE, x, y, tile, 0.04f);
    if ((y == 8 || y == 12) && rnd(x, y, tile, 2) < 0.7f) c = shade(c, 0.86f);
    return c;
}

Rgba water(int x, int y, int tile) {
    Rgba c{44, 86, 200, 150};
    float wave = std::sin((float(x) + float(y) * 0.5f) * 0.785398f + float(y / 4));
    c = shade(c, 1.0f + wave * 0.08f + (rnd(x, y, tile) - 0.5f) * 0.06f);
    c.a = 150;
    if (wave > 0.92f) c = {120, 160, 235, 175};
    return c;
}

Rgba lava(int x, int y, int tile) {
    float t = 0.5f + 0.5f * std::sin(float(x) * 0.9f + std::sin(float(y) * 0.7f) * 2.0f);
    // Squaring t favours the dark colour: t = 0.5 blends only a quarter of the way, to (214, 95,
    // 20) before noise.
    Rgba c = mix(Rgba{200, 60, 10}, Rgba{255, 200, 50}, t * t);
    return noisy(c, x, y, tile, 0.06f);
}

// A relay's top: a smooth stone slab with a torch at its output end (the top of the picture), a
// dark one at its input end, and an arrow between them; lit, the torches and the arrow glow.
Rgba relayTop(int x, int y, int tile, bool lit) {
    Rgba c = noisy({160, 160, 158}, x, y, tile, 0.04f);
    if (x == 0 || y == 0 || x == TILE - 1 || y == TILE - 1) c = shade(c, 0.78f);
    const Rgba on{255, 60, 40}, off{92, 30, 26};
    const Rgba glow = lit ? on : off;
    auto torchAt = [&](int cx, int cy) { return std::abs(x - cx) <= 1 && std::abs(y - cy) <= 1; };
    if (torchAt(7, 3)) return (x == 7 && y == 3) ? (lit ? Rgba{255, 210, 160} : Rgba{130, 50, 40}) : glow;
    if (torchAt(7, 12)) return (x == 7 && y == 12) ? Rgba{120, 96, 60} : shade(glow, lit ? 0.8f : 1.0f);
    // The arrow: a shaft from the input end towards the output end, and its head.
    const bool shaft = (x == 7 || x == 8) && y >= 6 && y <= 10;
    const bool head = y >= 5 && y <= 7 && std::abs(2 * x - 15) <= 2 * (y - 4) + 1 &&
                      std::abs(2 * x - 15) >= 2 * (y - 4) - 1;
    if (shaft || head) return shade(glow, lit ? 1.0f : 0.9f);
    return c;
}

Rgba relayTopOff(int x, int y, int tile) {
    return relayTop(x, y, tile, false);
}

Rgba relayTopOn(int x, int y, int tile) {
    return relayTop(x, y, tile, true);
}

// A relay's side: the slab's edge in the lower half, nothing above (the slab is half a cell high).
Rgba relaySide(int x, int y, int tile) {
    if (y < TILE / 2) return {0, 0, 0, 0};
    Rgba c = noisy({150, 150, 148}, x, y, tile, 0.05f);
    if (y == TILE / 2) c = shade(c, 1.15f);
    if (y == TILE - 1) c = shade(c, 0.7f);
    return c;
}

Rgba neutral(int x, int y, int /*tile*/) {
    // Unused tiles: a quiet two-tone checker that stands out as "no picture" without shouting.
    bool dark = ((x / 8) + (y / 8)) % 2 == 0;
    return dark ? Rgba{96, 96, 104} : Rgba{120, 120, 128};
}

// The tile of a block id no table defines (world::UNKNOWN_BLOCK_TILE): a magenta and black checker
// with a white question mark, which no block of the game resembles.
Rgba unknownBlock(int x, int y, int /*tile*/) {
    static constexpr const char* MARK[9] = {".####.", "##..##", "....##", "...##.", "..##..",
                                            "..##..", "......", "..##..", "..##.."};
    constexpr int LEFT = 5, TOP = 3;
    auto inMark = [](int mx, int my) {
        return mx >= 0 && mx < 6 && my >= 0 && my < 9 && MARK[my][mx] == '#';
    };
    if (inMark(x - LEFT, y - TOP)) return {255, 255, 255};
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (inMark(x - LEFT + dx, y - TOP + dy)) return {0, 0, 0}; // the mark's outline
    const bool magenta = ((x / 4) + (y / 4)) % 2 == 0;
    return magenta ? Rgba{255, 0, 220} : Rgba{16, 0, 16};
}

Painter tilePainter(int tile) {
    auto p = [tile](Rgba (*fn)(int, int, int)) {
        return Painter([fn, tile](int x, int y) { return fn(x, y, tile); });
    };
    auto q = [tile](Rgba (*fn)(int, int, int, Rgba), Rgba c) {
        return Painter([fn, tile, c](int x, int y) { return fn(x, y, tile, c); });
    };
    switch (tile) {
    case 0:
        return p(grassTop);
    case 1:
        return p(stone);
    case 2:
        return p(dirt);
    case 3:
        return p(grassSide);
    case 4:
        return p(planks);
    case 16:
        return p(cobble);
    case 17:
        return p(bedrock);
    case 18:
        return p(sand);
    case 19:
        return p(gravel);
    case 20:
        return p(logSide);
    case 21:
        return p(logTop);
    case 22:
        return q(metalBlock, {222, 222, 222});
    case 23:
        return q(metalBlock, {250, 212, 60});
    case 24:
        return q(metalBlock, {98, 219, 214});
    case 32:
        return q(ore, {252, 222, 90});
    case 33:
        return q(ore, {216, 175, 147});
    case 34:
        return q(ore, {30, 30, 30});
    case 37:
        return p(obsidian);
    case 49:
        return p(glass);
    case 50:
        return q(ore, {93, 236, 245});
    case 52:
        return p(leaves);
    case 54:
        return p(stoneBrick);
    case 66:
        return p(snow);
    case 99:
        return p(relayTopOff);
    case 100:
        return p(relayTopOn);
    case 101:
        return p(relaySide);
    case 115:
        return p(torch);
    case 122:
        return p(glowstone);
    case 164:
        return p(dust);
    case 176:
        return p(sandstoneTop);
    case 177:
        return p(sandstoneBottom);
    case 192:
        return p(sandstoneSide);
    case 205:
        return p(water);
    case 237:
        return p(lava);
    case world::UNKNOWN_BLOCK_TILE:
        return p(unknownBlock);
    default:
        if (tile >= 208 && tile < 224) return p(poweredDust);
        return p(neutral);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: atlas_painter OUT.png\n");
        return 2;
    }
    std::vector<unsigned char> image(size_t(SIZE) * SIZE * 4);
    for (int tile = 0; tile < GRID * GRID; ++tile) {
        Painter paint = tilePainter(tile);
        // Tile rows advance along v and the texture loader flips images, so tile row 0 is the image's
        // bottom row of tiles; each picture stays upright.
        int originX = (tile % GRID) * TILE;
        // Tile 0 starts at pixel row 240 and tile 17 at column 16, row 224.
        int originY = (GRID - 1 - tile / GRID) * TILE;
        for (int y = 0; y < TILE; ++y)
            for (int x = 0; x < TILE; ++x) {
                Rgba c = paint(x, y);
                unsigned char* px = &image[(size_t(originY + y) * SIZE + size_t(originX + x)) * 4];
                px[0] = (unsigned char)std::clamp(c.r, 0, 255);
                px[1] = (unsigned char)std::clamp(c.g, 0, 255);
                px[2] = (unsigned char)std::clamp(c.b, 0, 255);
                px[3] = (unsigned char)std::clamp(c.a, 0, 255);
            }
    }
    // Returns 0 on failure. The last argument is the row stride in bytes, four per texel with no
    // padding.
    if (!stbi_write_png(argv[1], SIZE, SIZE, 4, image.data(), SIZE * 4)) {
        std::fprintf(stderr, "atlas_painter: could not write %s\n", argv[1]);
        return 1;
    }
    std::printf("atlas_painter: wrote %s (%d x %d)\n", argv[1], SIZE, SIZE);
    return 0;
}
