// The world generator (see terrain_generator.h): the shape of the land from 2-D noise, the surface
// blocks by biome, caves from 3-D noise on a coarse lattice, ores and pockets scattered per chunk, and
// trees scattered on a world-aligned grid so that a crown across a chunk border is whole on both sides.
// Any thread; pure functions of the seed and world coordinates.
#include "world/terrain_generator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "world/chunk_stream.h"
#include "world/noise.h"

namespace world {

using namespace noise;

namespace {

// --- Seeds of the noise fields ---

struct Fields {
    uint64_t warpX, warpZ, continent, hilliness, hills, mountainMask, ridges, river, temperature, humidity,
        detail, jitter, snowLine, fillerDepth, bedrock, tunnelA, tunnelB, cavern, cavernDetail, opening,
        trees, ores, pockets;

    explicit Fields(uint64_t seed)
        : warpX(subSeed(seed, 1)), warpZ(subSeed(seed, 2)), continent(subSeed(seed, 3)),
          hilliness(subSeed(seed, 4)), hills(subSeed(seed, 5)), mountainMask(subSeed(seed, 6)),
          ridges(subSeed(seed, 7)), river(subSeed(seed, 8)), temperature(subSeed(seed, 9)),
          humidity(subSeed(seed, 10)), detail(subSeed(seed, 11)), jitter(subSeed(seed, 12)),
          snowLine(subSeed(seed, 13)), fillerDepth(subSeed(seed, 14)), bedrock(subSeed(seed, 15)),
          tunnelA(subSeed(seed, 16)), tunnelB(subSeed(seed, 17)), cavern(subSeed(seed, 18)),
          cavernDetail(subSeed(seed, 19)), opening(subSeed(seed, 20)), trees(subSeed(seed, 21)),
          ores(subSeed(seed, 22)), pockets(subSeed(seed, 23)) {}
};

// --- The shape of the land ---

constexpr int START_LO = -48, START_HI = 63; // the start area's first and last cells on both axes
constexpr int START_LEVEL = 60;

// Euclidean distance from column (x, z) to the start area's square; 0 inside it.
double startDistance(int32_t x, int32_t z) {
    const double dx = double(std::max({START_LO - x, 0, x - START_HI}));
    const double dz = double(std::max({START_LO - z, 0, z - START_HI}));
    return std::sqrt(dx * dx + dz * dz);
}

// Piecewise-linear map through (xs[i], ys[i]), clamped at both ends.
template <size_t N> double curve(const double (&xs)[N], const double (&ys)[N], double x) {
    if (x <= xs[0]) return ys[0];
    for (size_t i = 1; i < N; ++i)
        if (x < xs[i]) return ys[i - 1] + (ys[i] - ys[i - 1]) * ((x - xs[i - 1]) / (xs[i] - xs[i - 1]));
    return ys[N - 1];
}

struct Shape {
    double height = 0;
    double continent = 0;
    double temperature = 0;
    double humidity = 0;
    double mountains = 0; // 0 .. 1, how much of the height is mountain
    double startDist = 0;
    double river = 1; // distance-like: 0 on a river's line
};

Shape shapeAt(const Fields& f, int32_t wx, int32_t wz) {
    Shape s;
    const double x = double(wx), z = double(wz);
    // Domain warp: the large shapes (coasts, ranges, rivers) bend instead of following the lattice.
    const double qx = x + 70.0 * fractal2(f.warpX, x * (1.0 / 500.0), z * (1.0 / 500.0), 3);
    const double qz = z + 70.0 * fractal2(f.warpZ, x * (1.0 / 500.0), z * (1.0 / 500.0), 3);

    s.continent = fractal2(f.continent, qx * (1.0 / 1400.0), qz * (1.0 / 1400.0), 5) + 0.08;
    static constexpr double CX[] = {-0.45, -0.2, -0.06, 0.0, 0.12, 0.3, 0.6};
    static constexpr double CY[] = {24.0, 40.0, 53.0, 59.0, 64.0, 72.0, 86.0};
    const double base = curve(CX, CY, s.continent);
    const double land = smoothstep(-0.06, 0.04, s.continent);

    s.temperature = fractal2(f.temperature, x * (1.0 / 1600.0), z * (1.0 / 1600.0), 3) * 2.2;
    s.humidity = fractal2(f.humidity, x * (1.0 / 1200.0), z * (1.0 / 1200.0), 3) * 2.2;
    const double desert = smoothstep(0.12, 0.3, s.temperature) * smoothstep(0.0, -0.2, s.humidity);

    const double hilly =
        0.25 + 0.75 * smoothstep(-0.15, 0.25, fractal2(f.hilliness, x * (1.0 / 900.0), z * (1.0 / 900.0), 2));
    double hills = fractal2(f.hills, qx * (1.0 / 150.0), qz * (1.0 / 150.0), 5) * 34.0 * hilly;
    hills *= 1.0 - 0.65 * desert;
    // Sea floors roll too, less.
    hills *= 0.35 + 0.65 * land;

    const double mask =
        smoothstep(-0.08, 0.22, fractal2(f.mountainMask, qx * (1.0 / 1000.0), qz * (1.0 / 1000.0), 3)) *
        smoothstep(0.0, 0.14, s.continent);
    const double ridge = ridged2(f.ridges, qx * (1.0 / 380.0), qz * (1.0 / 380.0), 5);
    s.mountains = mask;
    const double mountain = mask * ridge * ridge * 200.0;

    const double detail = fractal2(f.detail, x * (1.0 / 24.0), z * (1.0 / 24.0), 2) * 2.5;
    double h = base + hills + mountain + detail;

    // Rivers: long winding lines where the noise crosses zero, cut down to below sea level so the sea
    // fills them; their valleys widen gently and fade out in high mountains.
    const double r = fractal2(f.river, qx * (1.0 / 1100.0), qz * (1.0 / 1100.0), 3);
    s.river = r < 0.0 ? -r : r;
    if (land > 0.0) {
        const double channel = (1.0 - smoothstep(0.0, 0.022, s.river)) * (1.0 - 0.85 * mask) * land;
        const double valley = (1.0 - smoothstep(0.0, 0.07, s.river)) * (1.0 - 0.85 * mask) * land;
        h = lerp(h, std::min(h, double(SEA_LEVEL + 4)), valley * 0.7);
        h = lerp(h, double(SEA_LEVEL - 3), channel);
    }

    // The start area's surroundings ease to its grass.
    s.startDist = startDistance(wx, wz);
    const double blend = smoothstep(0.0, double(START_BLEND_BLOCKS), s.startDist);
    s.height = double(START_LEVEL) + (h - double(START_LEVEL)) * blend;
    return s;
}

int surfaceOf(const Shape& s) {
    return int(std::clamp<int64_t>(floorToInt(s.height + 0.5), 6, CHUNK_HEIGHT - 40));
}

struct Surface {
    int surface = 0;
    Biome biome = Biome::Plains;
    uint16_t top = 0, filler = 0, under = 0;
    int fillerDepth = 0, underDepth = 0;
    bool caveOpening = false;
};

// The surface blocks of a column, from its shape and the steepest step to a side neighbour.
Surface surfaceAt(const Fields& f, int32_t wx, int32_t wz, const Shape& s, int surface, int slope) {
    using namespace blocks;
    Surface out;
    out.surface = surface;
    const double x = double(wx), z = double(wz);
    // Biome borders wander at two scales, so they are neither straight nor speckled.
    const double j = 0.06 * gradient2(f.jitter, x * (1.0 / 45.0), z * (1.0 / 45.0)) +
                     0.012 * gradient2(f.jitter + 1, x * (1.0 / 5.0), z * (1.0 / 5.0));
    const uint64_t h = hash2(f.fillerDepth, wx, wz);
    const double snowLine = 162.0 + 14.0 * gradient2(f.snowLine, x * (1.0 / 40.0), z * (1.0 / 40.0));
    const double cold = s.temperature + j - double(std::max(0, surface - 80)) * 0.004;

    if (surface < SEA_LEVEL) {
        out.biome = Biome::Ocean;
        out.top = out.filler = surface >= SEA_LEVEL - 5 ? SAND : GRAVEL;
        out.fillerDepth = 2 + int(h % 2);
    } else if (cold < -0.42) {
        out.biome = Biome::Snowy;
        out.top = SNOW;
        // Frozen ground: rock under the snow on the heights, earth in the lowlands.
        out.filler = surface > 95 ? STONE : DIRT;
        out.fillerDepth = 2 + int(h % 2);
    } else if (s.temperature + j > 0.2 && s.humidity + j < -0.05) {
        out.biome = Biome::Desert;
        out.top = out.filler = SAND;
        out.fillerDepth = 3 + int(h % 2);
        out.under = SANDSTONE;
        out.underDepth = 4 + int((h >> 8) % 3);
    } else if (surface <= SEA_LEVEL + 2 && s.continent < 0.03 + j) {
        out.biome = Biome::Beach;
        out.top = out.filler = SAND;
        out.fillerDepth = 3;
        out.under = SANDSTONE;
        out.underDepth = 2;
    } else if (s.humidity + j > 0.05) {
        out.biome = Biome::Forest;
        out.top = GRASS;
        out.filler = DIRT;
        out.fillerDepth = 3 + int(h % 2);
    } else {
        out.biome = Biome::Plains;
        out.top = GRASS;
        out.filler = DIRT;
        out.fillerDepth = 3 + int(h % 2);
    }
    // High ground: bare rock where it is steep or above the tree line, snow on the peaks.
    if (out.biome != Biome::Ocean && (s.mountains > 0.3 && surface > 105)) {
        if (slope >= 3 || surface > 135 + int(h % 8)) {
            out.biome = Biome::Mountains;
            out.top = out.filler = STONE;
            out.under = 0;
            out.underDepth = 0;
        }
    }
    if (out.biome != Biome::Ocean && double(surface) > snowLine) {
        out.biome = out.biome == Biome::Desert ? Biome::Desert : Biome::Snowy;
        if (out.biome == Biome::Snowy) {
            out.top = SNOW;
            if (out.filler == DIRT || out.filler == 0) out.filler = STONE;
        }
    }
    if (out.biome == Biome::Snowy && slope >= 4 && surface > 120) out.top = STONE;
    out.caveOpening = surface > SEA_LEVEL + 3 && s.startDist > double(START_BLEND_BLOCKS + 8) &&
                      gradient2(f.opening, x * (1.0 / 90.0), z * (1.0 / 90.0)) > 0.28;
    return out;
}

// The column at (x, z) with its own four neighbours for the slope.
Surface columnAt(const Fields& f, int32_t x, int32_t z) {
    const Shape s = shapeAt(f, x, z);
    const int surface = surfaceOf(s);
    int slope = 0;
    constexpr int SIDES[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& side : SIDES)
        slope = std::max(slope, std::abs(surfaceOf(shapeAt(f, x + side[0], z + side[1])) - surface));
    return surfaceAt(f, x, z, s, surface, slope);
}

// --- Caves ---

constexpr int CAVE_STEP = 4; // lattice spacing of the cave field, in cells, on every axis

// Below 0: carved. Tunnels where two noise fields are both near zero (their zero surfaces cross in
// winding lines), caverns where a third one is high; caverns shrink towards the surface.
double caveField(const Fields& f, double x, double y, double z) {
    const double t1 = gradient3(f.tunnelA, x * (1.0 / 64.0), y * (1.0 / 40.0), z * (1.0 / 64.0));
    const double t2 = gradient3(f.tunnelB, x * (1.0 / 64.0), y * (1.0 / 40.0), z * (1.0 / 64.0));
    const double tunnel = (t1 * t1 + t2 * t2) * 80.0 - 0.5;
    const double c = gradient3(f.cavern, x * (1.0 / 110.0), y * (1.0 / 55.0), z * (1.0 / 110.0)) +
                     0.35 * gradient3(f.cavernDetail, x * (1.0 / 30.0), y * (1.0 / 20.0), z * (1.0 / 30.0));
    const double cavern = (0.42 - c) * 4.0 + std::max(0.0, y - 48.0) * 0.04;
    return std::min(tunnel, cavern);
}

// --- Scattered blobs: ores and pockets ---

struct Vein {
    uint16_t block;
    int attempts;   // per chunk
    int size;       // cells of a walk
    int minY, maxY; // every cell of the vein lies in these levels
    bool blob;      // a round pocket of radius 2 .. 3 instead of a walk
};
constexpr Vein VEINS[] = {
    {blocks::GRAVEL, 3, 0, 8, 110, true},      {blocks::DIRT, 3, 0, 8, 110, true},
    {blocks::COAL_ORE, 22, 10, 8, 132, false}, {blocks::IRON_ORE, 14, 7, 4, 64, false},
    {blocks::GOLD_ORE, 3, 6, 3, 32, false},    {blocks::DIAMOND_ORE, 1, 5, 1, 15, false},
};

void scatterVeins(const Fields& f, Chunk& chunk, Block* cells) {
    const int32_t cx = chunk.position.x, cz = chunk.position.z;
    for (size_t v = 0; v < std::size(VEINS); ++v) {
        const Vein& vein = VEINS[v];
        for (int a = 0; a < vein.attempts; ++a) {
            uint64_t h = hash3(f.ores, cx, cz, int64_t(v * 64 + size_t(a)));
            const Block ore{vein.block, 0, 0};
            auto replaceStone = [&](int x, int y, int z) {
                if (unsigned(x) > 15 || unsigned(z) > 15 || y < 1 || y >= CHUNK_HEIGHT) return;
                Block& cell = cells[chunkIndex(x, y, z)];
                if (cell.id == blocks::STONE) cell = ore;
            };
            const int span = vein.maxY - vein.minY + 1;
            int y = vein.minY + int(h % uint64_t(span));
            h = mix64(h);
            if (vein.blob) {
                int x = 3 + int(h % 10), z = 3 + int((h >> 8) % 10);
                const int r = 2 + int((h >> 16) % 2);
                for (int dy = -r; dy <= r; ++dy)
                    for (int dz = -r; dz <= r; ++dz)
                        for (int dx = -r; dx <= r; ++dx)
                            if (dx * dx + dy * dy + dz * dz <= r * r + 1)
                                replaceStone(x + dx, y + dy, z + dz);
                continue;
            }
            int x = 1 + int(h % 14), z = 1 + int((h >> 8) % 14);
            for (int k = 0; k < vein.size; ++k) {
                replaceStone(x, y, z);
                const uint64_t step = hash3(f.ores ^ h, x, y, int64_t(k));
                x = std::clamp(x + int(step % 3) - 1, 0, 15);
                y = std::clamp(y + int((step >> 4) % 3) - 1, vein.minY, vein.maxY);
                z = std::clamp(z + int((step >> 8) % 3) - 1, 0, 15);
            }
        }
    }
}

// --- Trees ---

constexpr int TREE_GRID = 5;   // one candidate per 5 x 5 columns
constexpr int CROWN_REACH = 3; // no cell of a tree lies further than this from its trunk

double treeDensity(Biome biome, const Shape& s) {
    switch (biome) {
    case Biome::Forest:
        return 0.55 + 0.4 * smoothstep(0.05, 0.25, s.humidity);
    case Biome::Plains:
        return 0.05;
    case Biome::Snowy:
        return 0.12;
    default:
        return 0.0;
    }
}

// Full layers of the ground of one column, from bedrock to its surface, then the sea above it.
void writeColumn(const Fields& f, Block* cells, int lx, int lz, int32_t wx, int32_t wz, const Surface& s) {
    using namespace blocks;
    Block* column = cells + lx + CHUNK_WIDTH * lz;
    auto put = [column](int y, uint16_t id) { column[CHUNK_LAYER * y] = Block{id, 0, 0}; };
    put(0, BEDROCK);
    const int fillerTop = s.surface - 1, fillerBottom = s.surface - s.fillerDepth;
    const int underBottom = fillerBottom - s.underDepth;
    for (int y = 1; y < underBottom && y < s.surface; ++y) put(y, STONE);
    for (int y = std::max(1, underBottom); y < fillerBottom; ++y) put(y, s.under);
    for (int y = std::max(1, fillerBottom); y <= fillerTop; ++y) put(y, s.filler);
    put(s.surface, s.top);
    // Ragged bedrock: fewer cells the higher up, from a hash of each cell.
    for (int y = 1; y <= 3; ++y)
        if (int(hash3(f.bedrock, wx, y, wz) % 4) < 4 - y) put(y, BEDROCK);
    for (int y = s.surface + 1; y <= SEA_LEVEL; ++y) put(y, WATER);
}

} // namespace

// --- Public functions ---

TerrainColumn terrainColumn(uint64_t seed, int32_t x, int32_t z) {
    const Fields f(seed);
    const Surface s = columnAt(f, x, z);
    return {s.surface, s.biome, s.top, s.caveOpening};
}

std::vector<TreePlan> treesAround(uint64_t seed, int32_t cx, int32_t cz) {
    const Fields f(seed);
    std::vector<TreePlan> trees;
    const int32_t x0 = 16 * cx - CROWN_REACH, x1 = 16 * cx + 15 + CROWN_REACH;
    const int32_t z0 = 16 * cz - CROWN_REACH, z1 = 16 * cz + 15 + CROWN_REACH;
    auto gridOf = [](int32_t v) { return int32_t(floorToInt(double(v) / double(TREE_GRID))); };
    for (int32_t gz = gridOf(z0); gz <= gridOf(z1); ++gz)
        for (int32_t gx = gridOf(x0); gx <= gridOf(x1); ++gx) {
            const uint64_t h = hash2(f.trees, gx, gz);
            const int32_t x = gx * TREE_GRID + int32_t(h % TREE_GRID);
            const int32_t z = gz * TREE_GRID + int32_t((h >> 8) % TREE_GRID);
            if (x < x0 || x > x1 || z < z0 || z > z1) continue;
            const Shape shape = shapeAt(f, x, z);
            if (shape.startDist < double(CROWN_REACH + 2)) continue; // never into the start area
            const Surface s = columnAt(f, x, z);
            if (s.caveOpening || (s.top != blocks::GRASS && s.top != blocks::SNOW)) continue;
            if (unitFromHash(mix64(h)) >= treeDensity(s.biome, shape)) continue;
            TreePlan tree;
            tree.x = x;
            tree.y = s.surface + 1;
            tree.z = z;
            tree.hash = mix64(h ^ 0x7A3);
            const int kind = int((tree.hash >> 20) % 10);
            tree.shape = kind < 6 ? 0 : (kind < 9 ? 1 : 2);
            tree.trunkHeight = (tree.shape == 0 ? 4 : 6) + int((tree.hash >> 28) % 2);
            if (tree.y + tree.trunkHeight + 3 >= CHUNK_HEIGHT) continue;
            trees.push_back(tree);
        }
    return trees;
}

void forEachTreeCell(const TreePlan& tree,
                     const std::function<void(int32_t, int32_t, int32_t, uint16_t)>& cell) {
    const int top = tree.y + tree.trunkHeight; // first level above the trunk
    for (int y = tree.y; y < top; ++y) cell(tree.x, y, tree.z, blocks::OAK_LOG);
    auto leafAt = [&](int dx, int dy, int dz) { cell(tree.x + dx, top + dy, tree.z + dz, blocks::OAK_LEAF); };
    // Corners of a layer are dropped now and then, from a hash of the cell, so crowns vary.
    auto keepCorner = [&](int dx, int dy, int dz) { return hash3(tree.hash, dx, dy, dz) % 3 != 0; };
    if (tree.shape == 2) {
        // Broad: an ellipsoid of radius 3 around the trunk's top, flattened.
        for (int dy = -3; dy <= 1; ++dy)
            for (int dz = -3; dz <= 3; ++dz)
                for (int dx = -3; dx <= 3; ++dx) {
                    const int d = dx * dx + dz * dz + 2 * (dy + 1) * (dy + 1);
                    if (d > 10 || (d >= 9 && !keepCorner(dx, dy, dz))) continue;
                    if (dx == 0 && dz == 0 && dy < 0) continue;
                    leafAt(dx, dy, dz);
                }
        return;
    }
    // Small and tall: layers of radius 2 below, 1 on top; tall ones have one more wide layer.
    const int wideLayers = tree.shape == 1 ? 3 : 2;
    for (int dy = -wideLayers - 1; dy <= 0; ++dy) {
        const int r = dy >= -1 ? 1 : 2;
        for (int dz = -r; dz <= r; ++dz)
            for (int dx = -r; dx <= r; ++dx) {
                const bool corner = std::abs(dx) == r && std::abs(dz) == r;
                if (corner && (dy == 0 || !keepCorner(dx, dy, dz))) continue;
                if (dx == 0 && dz == 0 && dy < 0) continue;
                leafAt(dx, dy, dz);
            }
    }
}

void generateTerrainChunk(uint64_t seed, Chunk& chunk, TerrainParts parts) {
    using namespace blocks;
    const int32_t cx = chunk.position.x, cz = chunk.position.z;
    if (inStartArea(cx, cz)) {
        chunk.fillLayers(0, 0, Block{BEDROCK, 0, 0});
        chunk.fillLayers(1, 54, Block{STONE, 0, 0});
        chunk.fillLayers(55, 59, Block{DIRT, 0, 0});
        chunk.fillLayers(60, 60, Block{GRASS, 0, 0});
        if (parts.light) lightLoneChunk(chunk);
        chunk.dirty = true;
        chunk.unsaved = false;
        return;
    }
    const Fields f(seed);
    const int32_t ox = 16 * cx, oz = 16 * cz;
    // Columns, caves, veins and trees write the cells in any order: into a flat array holding the
    // chunk's cells, which then go into its sections whole.
    FlatCells flat;
    Block* cells = flat.get();
    chunk.blocks.copyTo(cells);

    // Heights of the chunk's columns and the ring around them (for slopes and the caves' sea check).
    constexpr int PAD = 18;
    Shape shapes[PAD * PAD];
    int surface[PAD * PAD];
    for (int pz = 0; pz < PAD; ++pz)
        for (int px = 0; px < PAD; ++px) {
            shapes[px + PAD * pz] = shapeAt(f, ox + px - 1, oz + pz - 1);
            surface[px + PAD * pz] = surfaceOf(shapes[px + PAD * pz]);
        }
    Surface columns[CHUNK_LAYER];
    int caveCeiling[CHUNK_LAYER];
    int highestCeiling = 0;
    for (int lz = 0; lz < 16; ++lz)
        for (int lx = 0; lx < 16; ++lx) {
            const int p = (lx + 1) + PAD * (lz + 1);
            const int here = surface[p];
            const int sides[4] = {surface[p - 1], surface[p + 1], surface[p - PAD], surface[p + PAD]};
            int slope = 0, lowestSide = here;
            for (int side : sides) {
                slope = std::max(slope, std::abs(side - here));
                lowestSide = std::min(lowestSide, side);
            }
            const Surface s = surfaceAt(f, ox + lx, oz + lz, shapes[p], here, slope);
            columns[lx + 16 * lz] = s;
            writeColumn(f, cells, lx, lz, ox + lx, oz + lz, s);
            // Caves stay a few cells under the ground, except where they may break through; never
            // into the sea or beside it.
            int ceiling = s.caveOpening ? here : here - 5;
            if (lowestSide <= SEA_LEVEL + 1) ceiling = std::min(ceiling, lowestSide - 5);
            caveCeiling[lx + 16 * lz] = ceiling;
            highestCeiling = std::max(highestCeiling, ceiling);
        }

    if (parts.caves && highestCeiling > 0) {
        // The cave field on the world-aligned lattice of the chunk (5 x 5 points across, one layer
        // every CAVE_STEP levels up to the highest ceiling), then per column interpolated.
        const int layers = highestCeiling / CAVE_STEP + 2;
        std::vector<double> lattice(size_t(25 * layers));
        for (int k = 0; k < layers; ++k)
            for (int gz = 0; gz < 5; ++gz)
                for (int gx = 0; gx < 5; ++gx)
                    lattice[size_t(gx + 5 * gz + 25 * k)] = caveField(
                        f, double(ox + CAVE_STEP * gx), double(CAVE_STEP * k), double(oz + CAVE_STEP * gz));
        std::vector<double> columnField(static_cast<size_t>(layers));
        for (int lz = 0; lz < 16; ++lz)
            for (int lx = 0; lx < 16; ++lx) {
                const int ceiling = caveCeiling[lx + 16 * lz];
                if (ceiling < 1) continue;
                const int gx = lx / CAVE_STEP, gz = lz / CAVE_STEP;
                const double fx = double(lx % CAVE_STEP) * (1.0 / CAVE_STEP);
                const double fz = double(lz % CAVE_STEP) * (1.0 / CAVE_STEP);
                const int needed = ceiling / CAVE_STEP + 2;
                for (int k = 0; k < needed; ++k) {
                    const double* at = &lattice[size_t(gx + 5 * gz + 25 * k)];
                    columnField[size_t(k)] = lerp(lerp(at[0], at[1], fx), lerp(at[5], at[6], fx), fz);
                }
                Block* column = cells + lx + 16 * lz;
                for (int y = 1; y <= ceiling; ++y) {
                    const int k = y / CAVE_STEP;
                    const double fy = double(y % CAVE_STEP) * (1.0 / CAVE_STEP);
                    const double v = lerp(columnField[size_t(k)], columnField[size_t(k + 1)], fy);
                    if (v >= 0.0) continue;
                    Block& cell = column[CHUNK_LAYER * y];
                    if (cell.id == BEDROCK) continue;
                    cell = y <= LAVA_LEVEL ? Block{LAVA, 0, 0} : Block{};
                }
            }
    }

    if (parts.ores) scatterVeins(f, chunk, cells);

    if (parts.trees) {
        for (const TreePlan& tree : treesAround(seed, cx, cz)) {
            forEachTreeCell(tree, [&](int32_t x, int32_t y, int32_t z, uint16_t id) {
                const int lx = x - ox, lz = z - oz;
                if (unsigned(lx) > 15 || unsigned(lz) > 15 || unsigned(y) >= unsigned(CHUNK_HEIGHT)) return;
                Block& cell = cells[chunkIndex(lx, y, lz)];
                if (cell.id == 0 || (id == OAK_LOG && cell.id == OAK_LEAF)) cell = Block{id, 0, 0};
            });
        }
    }
    if (parts.light) lightLoneCells(cells);
    chunk.blocks.copyFrom(cells);
    chunk.recount();
    chunk.dirty = true;
    chunk.unsaved = false;
}

void WorldGenerator::generate(Chunk& chunk) const {
    if (kind == Kind::Flat) {
        generateFlatChunk(chunk);
        return;
    }
    TerrainParts lit;
    lit.light = true;
    generateTerrainChunk(seed, chunk, lit);
    chunk.unsaved = false;
}

uint64_t seedFromText(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    const std::string trimmed =
        first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    int64_t value = 0;
    const char* end = trimmed.data() + trimmed.size();
    auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
    if (!trimmed.empty() && ec == std::errc() && ptr == end) return uint64_t(value);
    uint64_t unsignedValue = 0;
    auto [uptr, uec] = std::from_chars(trimmed.data(), end, unsignedValue);
    if (!trimmed.empty() && uec == std::errc() && uptr == end) return unsignedValue;
    // FNV-1a over the bytes, then mixed: the same text gives the same seed everywhere.
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : trimmed) {
        h ^= uint64_t(static_cast<unsigned char>(c));
        h *= 0x100000001b3ull;
    }
    return mix64(h);
}

} // namespace world
