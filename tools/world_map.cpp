// world_map: renders a seed's terrain as a top-down picture and can write the generated chunks as the
// game saves them, without starting the game.
//   world_map --seed S --center CX CZ --size N --png FILE [--chunks DIR] [--threads T]
// N x N chunks around chunk (CX, CZ), one pixel per column: coloured by the top block, shaded by height
// and slope, water darker with depth. Chunk files go to DIR/<cx>.<cz>.chunk. Worker threads generate
// chunks (one at a time each); the main thread paints and writes.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <stb/stb_image_write.h>

#include "save/save_manager.h"
#include "world/block_registry.h"
#include "world/chunk.h"
#include "world/terrain_generator.h"

namespace {

// Turns a square of generated chunks into one small record per column and paints the picture from
// those records alone. The command line is parsed first; then the threads, the main one among
// them, draw chunk numbers from a shared atomic counter, generate each chunk, store its column
// tops and, if asked, save its file. Painting starts only after all threads are joined, because
// shading a column reads its neighbours, which may belong to another thread's chunk. The array of
// tops needs no lock, as each chunk fills its own elements.
struct Options {
    std::string seedText;
    int32_t centerX = 0, centerZ = 0;
    // Zero means not given; parseOptions accepts only 1 to 512 and refuses a command line that
    // leaves this at 0.
    int size = 0;
    std::string png, chunksDir;
    // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
};

int usage() {
    std::fprintf(stderr,
                 "usage: world_map --seed S --center CX CZ --size N --png FILE [--chunks DIR] "
                 "[--threads T]\n"
                 "  N x N chunks (1 .. 512) around chunk CX, CZ; chunk files as DIR/<cx>.<cz>.chunk\n");
    return 2;
}

// Succeeds only if the whole text is one number that fits T. "12x" stops at the x and fails, as do
// an empty text, a leading plus sign and, for a 32-bit T, 3000000000.
template <typename T> bool parseNumber(const char* text, T& out) {
    const char* end = text + std::char_traits<char>::length(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end && ptr != text;
}

bool parseOptions(int argc, char** argv, Options& o) {
    bool haveSeed = false, haveCenter = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // True if that many arguments follow the current one. An option at the end without its
        // value therefore matches no branch and falls through to the final return false.
        auto next = [&](int count) { return i + count < argc; };
        if (arg == "--seed" && next(1)) {
            o.seedText = argv[++i];
            haveSeed = true;
        } else if (arg == "--center" && next(2)) {
            // The values are taken by position, so negative coordinates such as -5 are not
            // mistaken for options.
            if (!parseNumber(argv[i + 1], o.centerX) || !parseNumber(argv[i + 2], o.centerZ)) return false;
            i += 2;
            haveCenter = true;
        } else if (arg == "--size" && next(1)) {
            if (!parseNumber(argv[++i], o.size) || o.size < 1 || o.size > 512) return false;
        } else if (arg == "--png" && next(1)) {
            o.png = argv[++i];
        } else if (arg == "--chunks" && next(1)) {
            o.chunksDir = argv[++i];
        } else if (arg == "--threads" && next(1)) {
            if (!parseNumber(argv[++i], o.threads) || o.threads < 1 || o.threads > 256) return false;
        } else {
            return false;
        }
    }
    // Seed and centre need flags because an empty text or 0, 0 could have been given on purpose;
    // for size and picture path the default value itself shows that they are missing.
    return haveSeed && haveCenter && o.size > 0 && !o.png.empty();
}

// Kept as doubles so that the shading factors multiply without rounding; values may pass 255 until
// the painting loop clamps them.
struct Rgb {
    double r, g, b;
};

Rgb blockColour(uint16_t id) {
    namespace b = world::blocks;
    switch (id) {
    case b::GRASS:
        return {96, 150, 62};
    case b::DIRT:
        return {134, 96, 67};
    case b::STONE:
        return {128, 128, 128};
    case b::SAND:
        return {219, 207, 160};
    case b::SANDSTONE:
        return {205, 190, 140};
    case b::GRAVEL:
        return {136, 126, 126};
    case b::SNOW:
        return {245, 250, 255};
    case b::OAK_LEAF:
        return {52, 110, 40};
    case b::OAK_LOG:
        return {102, 81, 50};
    case b::WATER:
        return {48, 92, 200};
    case b::LAVA:
        return {230, 100, 20};
    case b::BEDROCK:
        return {60, 60, 60};
    default:
        return {160, 160, 160};
    }
}

// The top of one column: the highest non-air cell, and under water the ground with the depth.
struct Top {
    // The level of the visible surface, water included; height minus waterDepth is the ground
    // level. The id is that of the ground even under water, and stays 0 if the column has none.
    int height = 0;
    uint16_t id = 0;
    int waterDepth = 0;
};

Top topOf(const world::Chunk& chunk, int x, int z) {
    Top top;
    // Nothing but air lies above this layer, so the walk down can start here. With stone at 50 and
    // water from 51 to 62 it counts 12 water cells, stops at 50 and gives height 62. A column of
    // air alone ends at y -1 with id 0.
    int y = chunk.topNonAirLayer();
    for (; y >= 0; --y) {
        uint16_t id = chunk.getBlock(x, y, z).id;
        if (id == 0) continue;
        if (id == world::blocks::WATER) {
            ++top.waterDepth;
            continue;
        }
        top.id = id;
        break;
    }
    top.height = y + top.waterDepth;
    if (top.waterDepth > 0) top.height = y + top.waterDepth; // the water surface
    return top;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return usage();
    world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    const uint64_t seed = world::seedFromText(o.seedText);
    const world::WorldGenerator generator = world::WorldGenerator::terrain(seed);
    const int n = o.size, side = 16 * n;
    // With an even size the centre chunk lies just past the middle: size 4 around 10 covers 8 to
    // 11, size 5 covers 8 to 12.
    const int32_t firstX = o.centerX - n / 2, firstZ = o.centerZ - n / 2;
    if (!o.chunksDir.empty()) {
        // Done before any chunk is generated, so an unusable directory is reported at once and not
        // after the long work.
        std::error_code ec;
        std::filesystem::create_directories(o.chunksDir, ec);
        if (ec) {
            std::fprintf(stderr, "world_map: cannot create %s: %s\n", o.chunksDir.c_str(),
                         ec.message().c_str());
            return 1;
        }
    }

    std::vector<Top> tops(size_t(side) * size_t(side));
    std::atomic<int> nextChunk{0}, failedWrites{0};
    auto work = [&] {
        // Each number is handed out once, and a thread that finishes early simply draws the next,
        // which evens out slow chunks. With n = 3, number 7 is column 1, row 2.
        for (int i = nextChunk++; i < n * n; i = nextChunk++) {
            const int ix = i % n, iz = i / n;
            const int32_t cx = firstX + ix, cz = firstZ + iz;
            // Freed at the end of each round, so memory holds at most one chunk per thread however
            // large the map is.
            auto chunk = std::make_unique<world::Chunk>(cx, cz);
            generator.generate(*chunk);
            for (int z = 0; z < 16; ++z)
                for (int x = 0; x < 16; ++x)
                    tops[size_t(16 * ix + x) + size_t(side) * size_t(16 * iz + z)] = topOf(*chunk, x, z);
            if (!o.chunksDir.empty()) {
                const std::string path =
                    o.chunksDir + "/" + std::to_string(cx) + "." + std::to_string(cz) + ".chunk";
                // A failed write is only counted; the map is still finished, and main reports the
                // number at the end.
                if (!save::SaveManager::saveChunkFile(path, *chunk)) ++failedWrites;
            }
        }
    };
    std::vector<std::thread> workers;
    // Starts at 1 because the main thread works too, and never starts more threads than there are
    // chunks: 8 threads for a 2 x 2 map give 3 workers plus main.
    for (int t = 1; t < std::min(o.threads, n * n); ++t) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();

    // North (-z) is up. Light from the north-west: a slope facing it is brighter.
    std::vector<uint8_t> image(size_t(side) * size_t(side) * 3);
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x) {
            const Top& t = tops[size_t(x) + size_t(side) * size_t(z)];
            Rgb c = blockColour(t.id);
            if (t.waterDepth > 0) {
                // The darkening is complete at 28 cells. The ground's share falls from nearly 0.55
                // in shallow water to 0.275 at 14 and 0 at 28, where the colour is about (26, 51,
                // 140); blue is dimmed less than red and green.
                const double depth = std::min(1.0, double(t.waterDepth) / 28.0);
                const Rgb water = blockColour(world::blocks::WATER);
                const double keep = 0.55 * (1.0 - depth);
                c = {water.r * (1.0 - keep) * (1.0 - 0.45 * depth) + c.r * keep,
                     water.g * (1.0 - keep) * (1.0 - 0.45 * depth) + c.g * keep,
                     water.b * (1.0 - keep) * (1.0 - 0.3 * depth) + c.b * keep};
            } else {
                // On the west and north edges the column is compared with itself, so that side
                // adds no slope and no index leaves the array.
                const Top& w = tops[size_t(std::max(0, x - 1)) + size_t(side) * size_t(z)];
                const Top& nn = tops[size_t(x) + size_t(side) * size_t(std::max(0, z - 1))];
                // The sum of the rises from the western and northern neighbours. One step up from
                // both gives 2 and a shade of 1.12; the limits take hold from 6 upwards and from
                // -7 downwards.
                const double slope = double((t.height - w.height) + (t.height - nn.height));
                const double shade = std::clamp(1.0 + slope * 0.06, 0.6, 1.35);
                // Brightness grows with height: 0.8 up to level 50, 1.0 at 130, 1.2 from 210 on.
                const double altitude = 0.8 + 0.4 * std::clamp(double(t.height - 50) / 160.0, 0.0, 1.0);
                c = {c.r * shade * altitude, c.g * shade * altitude, c.b * shade * altitude};
            }
            uint8_t* px = &image[3 * (size_t(x) + size_t(side) * size_t(z))];
            // The clamp must precede the cast, since converting a double outside the range of
            // uint8_t is undefined; bright snow can exceed 400 here.
            px[0] = uint8_t(std::clamp(c.r, 0.0, 255.0));
            px[1] = uint8_t(std::clamp(c.g, 0.0, 255.0));
            px[2] = uint8_t(std::clamp(c.b, 0.0, 255.0));
        }
    if (!stbi_write_png(o.png.c_str(), side, side, 3, image.data(), side * 3)) {
        std::fprintf(stderr, "world_map: cannot write %s\n", o.png.c_str());
        return 1;
    }
    int lowest = world::CHUNK_HEIGHT, highest = 0;
    size_t water = 0;
    for (const Top& t : tops) {
        // The lowest level is taken from the ground beneath the water, the highest from the
        // surface, so a lake's own level can set the upper figure.
        lowest = std::min(lowest, t.height - t.waterDepth);
        highest = std::max(highest, t.height);
        water += t.waterDepth > 0;
    }
    std::printf("world_map: ground from level %d to %d, %.0f%% under water\n", lowest, highest,
                100.0 * double(water) / double(tops.size()));
    // The temporary string behind the last argument lives until the whole printf statement ends,
    // so its c_str() stays valid during the call.
    std::printf("world_map: seed %llu, %d x %d chunks around %d, %d -> %s%s\n",
                static_cast<unsigned long long>(seed), n, n, o.centerX, o.centerZ, o.png.c_str(),
                o.chunksDir.empty() ? "" : (", chunks in " + o.chunksDir).c_str());
    if (failedWrites > 0) {
        std::fprintf(stderr, "world_map: %d chunk file(s) could not be written\n", failedWrites.load());
        return 1;
    }
    return 0;
}
