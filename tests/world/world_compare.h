// Helpers of the lighting and start-area tests: random chunk contents and a whole-world comparison.
// Single-threaded test code.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "world/block_registry.h"
#include "world/world.h"

namespace worldtest {

inline void loadBuiltInTable() {
    testing::internal::CaptureStdout();
    world::BlockRegistry::instance().reset();
    world::BlockRegistry::instance().loadFromString(world::BUILTIN_BLOCK_TABLE);
    testing::internal::GetCapturedStdout();
}

/// Fills `chunk` with rough ground, caves (some open to the sky), transparent and light-emitting
/// blocks, and random light bytes, all derived from `seed`. Deterministic.
inline void randomChunk(world::Chunk& chunk, uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    const uint16_t solids[] = {1, 2, 3, 4, 89};
    const uint16_t clear[] = {0, 0, 0, 8, 10, 18, 20, 55, 76, 102};
    int ground = 50 + pick(20);
    for (int y = 0; y < world::CHUNK_HEIGHT; ++y)
        for (int i = 0; i < world::CHUNK_LAYER; ++i) {
            world::Block& cell = chunk.blocks.writableCell(size_t(i + world::CHUNK_LAYER * y));
            cell = world::Block{};
            if (y <= ground + (i % 7 == 0 ? 2 : 0)) cell.id = solids[pick(4)];
        }
    // Caves: boxes of air or transparent blocks, some reaching up through the surface.
    for (int c = 0, n = 3 + pick(4); c < n; ++c) {
        int x0 = pick(16), z0 = pick(16), y0 = 10 + pick(ground - 5);
        int w = 1 + pick(8), d = 1 + pick(8), h = 1 + pick(pick(2) ? 6 : 40);
        for (int y = y0; y < std::min(y0 + h, world::CHUNK_HEIGHT); ++y)
            for (int x = x0; x < std::min(x0 + w, 16); ++x)
                for (int z = z0; z < std::min(z0 + d, 16); ++z)
                    chunk.blocks.writableCell(world::chunkIndex(x, y, z)).id = clear[pick(10)];
    }
    // Light-emitting blocks (often on the borders), floating blocks, stale light bytes.
    for (int k = 0; k < 12; ++k) {
        int x = pick(3) == 0 ? 0 : (pick(2) ? 15 : pick(16)), z = pick(2) ? 15 : pick(16);
        chunk.blocks.writableCell(world::chunkIndex(x, 20 + pick(ground + 20), z)).id = pick(2) ? 89 : 10;
    }
    for (int k = 0; k < 40; ++k)
        chunk.blocks.writableCell(world::chunkIndex(pick(16), ground + 1 + pick(100), pick(16))).id =
            solids[pick(5)];
    for (int k = 0; k < 2000; ++k)
        chunk.blocks.writableCell(pick(world::CHUNK_VOLUME)).light = uint8_t(rng());
    chunk.recount();
}

/// Chunk I/O whose "files" are randomChunk contents for the chunks `hasFile` accepts.
template <typename Pred> world::ChunkIo randomFiles(uint32_t seed, Pred hasFile) {
    world::ChunkIo io;
    io.load = [seed, hasFile](int32_t cx, int32_t cz, world::Chunk& chunk) {
        if (!hasFile(cx, cz)) return false;
        randomChunk(chunk, seed * 7919u + uint32_t(cx * 131 + cz * 17 + 1000));
        chunk.dirty = true;
        return true;
    };
    io.exists = [hasFile](int32_t cx, int32_t cz) { return hasFile(cx, cz); };
    return io;
}

/// Chunk files kept in memory: save stores a chunk's cells, load copies them back, exists answers
/// from the same map. Copies share the files.
struct MemoryFiles {
    using Cells = std::vector<world::Block>;
    std::shared_ptr<std::map<std::pair<int, int>, Cells>> files =
        std::make_shared<std::map<std::pair<int, int>, Cells>>();

    world::ChunkIo io() const {
        auto f = files;
        world::ChunkIo io;
        io.load = [f](int32_t cx, int32_t cz, world::Chunk& chunk) {
            auto it = f->find({cx, cz});
            if (it == f->end()) return false;
            chunk.blocks.copyFrom(it->second.data());
            chunk.recount();
            chunk.dirty = true;
            return true;
        };
        io.save = [f](int32_t cx, int32_t cz, const world::Chunk& chunk) {
            (*f)[{cx, cz}] = chunk.blocks.toVector();
            return true;
        };
        io.exists = [f](int32_t cx, int32_t cz) { return f->count({cx, cz}) != 0; };
        return io;
    }
    /// The file of (cx, cz), created all air when missing.
    Cells& at(int cx, int cz) {
        Cells& cells = (*files)[{cx, cz}];
        cells.resize(world::CHUNK_VOLUME);
        return cells;
    }
    /// Fills levels y0..y1 of the file of (cx, cz) with `block`.
    void fill(int cx, int cz, int y0, int y1, world::Block block) {
        Cells& cells = at(cx, cz);
        std::fill(cells.begin() + world::CHUNK_LAYER * y0, cells.begin() + world::CHUNK_LAYER * (y1 + 1),
                  block);
    }
};

/// Every cell of the loaded chunk (cx, cz) as in `cells`; reports the first that differs.
inline void expectCellsAsIn(const world::World& w, int cx, int cz, const std::vector<world::Block>& cells) {
    const world::Chunk* chunk = w.findChunk(cx, cz);
    ASSERT_NE(chunk, nullptr) << "chunk " << cx << "," << cz << " not loaded";
    EXPECT_TRUE(chunk->loadedFromFile);
    for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
        if (chunk->blocks[i] == cells[i]) continue;
        ADD_FAILURE() << "chunk " << cx << "," << cz << " local (" << (i & 15) << "," << (i >> 8) << ","
                      << ((i >> 4) & 15) << "): id " << chunk->blocks[i].id << " light "
                      << int(chunk->blocks[i].light) << ", file id " << cells[i].id << " light "
                      << int(cells[i].light);
        return;
    }
}

/// Same chunk set and, per chunk, the same cells (all bytes), flags and bookkeeping.
inline void expectSameWorld(const world::World& fast, const world::World& reference) {
    std::set<std::pair<int, int>> fastKeys, refKeys;
    for (const auto& [key, chunk] : fast.chunks()) fastKeys.insert({key.cx, key.cz});
    for (const auto& [key, chunk] : reference.chunks()) refKeys.insert({key.cx, key.cz});
    ASSERT_EQ(fastKeys, refKeys);
    for (const auto& [key, ref] : reference.chunks()) {
        SCOPED_TRACE(testing::Message() << "chunk " << key.cx << "," << key.cz);
        const world::Chunk* mine = fast.findChunk(key.cx, key.cz);
        if (!mine->blocks.sameCells(ref->blocks)) {
            for (int i = 0; i < world::CHUNK_VOLUME; ++i) {
                if (mine->blocks[i] == ref->blocks[i]) continue;
                ADD_FAILURE() << "first differing cell: local (" << (i & 15) << "," << (i >> 8) << ","
                              << ((i >> 4) & 15) << ") fast id " << mine->blocks[i].id << " light "
                              << int(mine->blocks[i].light) << ", reference id " << ref->blocks[i].id
                              << " light " << int(ref->blocks[i].light);
                break;
            }
        }
        EXPECT_EQ(mine->dirty, ref->dirty);
        EXPECT_EQ(mine->unsaved, ref->unsaved);
        EXPECT_EQ(mine->loadedFromFile, ref->loadedFromFile);
        EXPECT_EQ(mine->tickedCount(), ref->tickedCount());
        EXPECT_EQ(mine->topNonAirLayer(), ref->topNonAirLayer());
    }
}

/// Clears every chunk's dirty flag, so the next operation's marks can be compared.
inline void clearDirty(world::World& w) {
    for (auto& [key, chunk] : w.chunks()) chunk->dirty = false;
}

} // namespace worldtest
