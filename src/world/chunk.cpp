// Chunk storage: sections of cells (their arrays from a pool of released ones, one-value sections
// shared), and the bookkeeping.
// Construction and release on any thread (the pool and the shared values are locked); cells are
// written on the main thread, or on the worker that makes a chunk before it is linked.
#include "world/chunk.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

namespace world {

namespace {

// Section arrays of released chunks, kept for the next ones: an array that is mapped already costs one
// copy, a fresh one from the system a page fault per 4 KiB on first write. Streaming releases and
// creates chunks all the time; the bound keeps what an idle world holds on to at 1,536 arrays
// (24 MiB, as many as 64 chunks of mixed sections). Taken and given back on any thread.
// Under AddressSanitizer every released array goes back to the system, so a use after release is
// still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t POOL_LIMIT = 0;
#else
constexpr size_t POOL_LIMIT = 1536;
#endif

struct SectionPool {
    std::mutex mutex;
    std::vector<Block*> arrays;
};

SectionPool& sectionPool() {
    static SectionPool* pool = new SectionPool; // never destroyed: chunks may be released during exit
    return *pool;
}

Block* takeSection() {
    {
        SectionPool& pool = sectionPool();
        std::lock_guard lock(pool.mutex);
        if (!pool.arrays.empty()) {
            Block* cells = pool.arrays.back();
            pool.arrays.pop_back();
            return cells;
        }
    }
    auto* cells = static_cast<Block*>(std::malloc(SECTION_BYTES));
    if (!cells) throw std::bad_alloc();
    return cells;
}

void giveSection(Block* cells) {
    {
        SectionPool& pool = sectionPool();
        std::lock_guard lock(pool.mutex);
        if (pool.arrays.size() < POOL_LIMIT) {
            pool.arrays.push_back(cells);
            return;
        }
    }
    std::free(cells);
}

// Writes `value` into `count` cells: the first layer's worth cell by cell, then copies of what is
// written already, doubling each time. A cell is not a byte pattern, so memset cannot do it, but
// memcpy runs at the speed memset would; a plain loop of 16-byte stores reaches a fraction of it.
void fillCells(Block* to, size_t count, Block value) {
    const size_t first = std::min(count, size_t(CHUNK_LAYER));
    std::fill(to, to + first, value);
    for (size_t done = first; done < count;) {
        const size_t step = std::min(done, count - done);
        std::memcpy(static_cast<void*>(to + done), to, step * sizeof(Block));
        done += step;
    }
}

// The shared arrays of one-value sections, one per value, made on first need and never freed (never
// written either: a section that is written first gets cells of its own). A world holds few values
// in whole sections (air by light, stone, deep water); the bound keeps a world of odd values at
// 16 MiB, beyond which such a section keeps cells of its own.
constexpr size_t SHARED_LIMIT = 1024;

struct SharedSections {
    std::mutex mutex;
    std::unordered_map<uint32_t, Block*> byValue;
};

Block* makeShared(Block value) {
    auto* cells = static_cast<Block*>(std::malloc(SECTION_BYTES));
    if (!cells) throw std::bad_alloc();
    fillCells(cells, SECTION_CELLS, value);
    return cells;
}

// Air without light, what every new chunk is: looked up without a lock.
Block* zeroSection() {
    static Block* const cells = makeShared(Block{});
    return cells;
}

// Null when the bound is reached.
Block* sharedSection(Block value) {
    const uint32_t word = std::bit_cast<uint32_t>(value);
    if (word == 0) return zeroSection();
    static SharedSections* shared = new SharedSections; // never destroyed, like the arrays
    std::lock_guard lock(shared->mutex);
    auto it = shared->byValue.find(word);
    if (it != shared->byValue.end()) return it->second;
    if (shared->byValue.size() >= SHARED_LIMIT) return nullptr;
    Block* cells = makeShared(value);
    shared->byValue.emplace(word, cells);
    return cells;
}

// True when all `count` cells (a multiple of 64) equal the first. Compares 64 cells at a time, so a
// mixed run of cells is told within its first few dozen.
bool oneValue(const Block* cells, size_t count) {
    uint32_t first;
    std::memcpy(&first, cells, sizeof(first));
    for (size_t at = 0; at < count; at += 64) {
        uint32_t words[64], diff = 0;
        std::memcpy(words, cells + at, sizeof(words));
        for (uint32_t w : words) diff |= w ^ first;
        if (diff != 0) return false;
    }
    return true;
}

struct FlatPool {
    std::mutex mutex;
    std::vector<Block*> arrays;
};

FlatPool& flatPool() {
    static FlatPool* pool = new FlatPool; // never destroyed, like the section pool
    return *pool;
}

// Enough for every loader thread of a busy machine; more are freed.
constexpr size_t FLAT_LIMIT = 16;

} // namespace

// --- Flat arrays for makers ---

FlatCells::FlatCells() : cells(nullptr) {
    {
        FlatPool& pool = flatPool();
        std::lock_guard lock(pool.mutex);
        if (!pool.arrays.empty()) {
            cells = pool.arrays.back();
            pool.arrays.pop_back();
            return;
        }
    }
    cells = static_cast<Block*>(std::malloc(CHUNK_BYTES));
    if (!cells) throw std::bad_alloc();
}

FlatCells::~FlatCells() {
    {
        FlatPool& pool = flatPool();
        std::lock_guard lock(pool.mutex);
        if (pool.arrays.size() < FLAT_LIMIT && POOL_LIMIT > 0) {
            pool.arrays.push_back(cells);
            return;
        }
    }
    std::free(cells);
}

// --- Sections ---

ChunkCells::ChunkCells() {
    Block* zero = zeroSection();
    std::fill(std::begin(table), std::end(table), zero);
}

ChunkCells::~ChunkCells() {
    for (int s = 0; s < CHUNK_SECTIONS; ++s)
        if (ownedMask >> s & 1) giveSection(table[s]);
}

void ChunkCells::own(int s) {
    Block* cells = takeSection();
    std::memcpy(static_cast<void*>(cells), table[s], SECTION_BYTES);
    table[s] = cells;
    ownedMask |= 1u << s;
}

void ChunkCells::release(int s) {
    giveSection(table[s]);
    ownedMask &= ~(1u << s);
}

void ChunkCells::setUniform(int s, Block cell) {
    Block* shared = sharedSection(cell);
    if (!shared) {
        fillCells(rawSection(s), SECTION_CELLS, cell);
        return;
    }
    if (ownedMask >> s & 1) release(s);
    table[s] = shared;
}

void ChunkCells::joinTouchList() {
    if (touchList && !touchListed) {
        touchList->push_back(this);
        touchListed = true;
    }
}

int ChunkCells::compact() {
    int released = 0;
    for (uint32_t check = touched & ownedMask; check != 0; check &= check - 1) {
        const int s = std::countr_zero(check);
        if (!oneValue(table[s], SECTION_CELLS)) continue;
        Block* shared = sharedSection(table[s][0]);
        if (!shared) continue;
        release(s);
        table[s] = shared;
        ++released;
    }
    touched = 0;
    return released;
}

int ChunkCells::ownedSections() const {
    return std::popcount(ownedMask);
}

void ChunkCells::copyTo(Block* to) const {
    for (int s = 0; s < CHUNK_SECTIONS; ++s)
        std::memcpy(static_cast<void*>(to + size_t(SECTION_CELLS) * size_t(s)), table[s], SECTION_BYTES);
}

bool ChunkCells::sameCells(const ChunkCells& other) const {
    for (int s = 0; s < CHUNK_SECTIONS; ++s)
        if (table[s] != other.table[s] && std::memcmp(table[s], other.table[s], SECTION_BYTES) != 0)
            return false;
    return true;
}

void ChunkCells::copyFrom(const Block* from) {
    forget();
    for (int s = 0; s < CHUNK_SECTIONS; ++s) {
        const Block* cells = from + size_t(SECTION_CELLS) * size_t(s);
        if (oneValue(cells, SECTION_CELLS) && sharedSection(cells[0])) {
            setUniform(s, cells[0]);
        } else {
            std::memcpy(static_cast<void*>(rawSection(s)), cells, SECTION_BYTES);
        }
    }
}

void ChunkCells::copyFrom(const ChunkCells& source) {
    forget();
    for (int s = 0; s < CHUNK_SECTIONS; ++s) {
        if (source.uniformSection(s)) {
            if (ownedMask >> s & 1) release(s);
            table[s] = source.table[s];
        } else {
            std::memcpy(static_cast<void*>(rawSection(s)), source.table[s], SECTION_BYTES);
        }
    }
}

void ChunkCells::summarizeUpTo(int y) const {
    while (summarized <= y) {
        const int s = summarized >> 4;
        if (!(ownedMask >> s & 1)) {
            // A one-value section: all its layers at once.
            const int end = std::min(SECTION_LAYERS * (s + 1), CHUNK_HEIGHT);
            for (; summarized < end; ++summarized) {
                uniform[size_t(summarized)] = 1;
                layerCell[size_t(summarized)] = table[s][0];
            }
            continue;
        }
        // Every cell against the first, four cells per 16 bytes, the differences ORed together.
        const Block* cells = layer(summarized);
        uint32_t first, words[4], diff[4] = {};
        std::memcpy(&first, cells, sizeof(first));
        for (int i = 0; i < CHUNK_LAYER; i += 4) {
            std::memcpy(words, cells + i, sizeof(words));
            for (int k = 0; k < 4; ++k) diff[k] |= words[k] ^ first;
        }
        uniform[size_t(summarized)] = uint8_t((diff[0] | diff[1] | diff[2] | diff[3]) == 0);
        layerCell[size_t(summarized)] = cells[0];
        ++summarized;
    }
}

void ChunkCells::noteFill(int y0, int y1, Block block) {
    for (int y = y0; y <= y1 && y < summarized; ++y) {
        uniform[size_t(y)] = 1;
        layerCell[size_t(y)] = block;
    }
}

// --- Chunk ---

Chunk::Chunk(ChunkPosition pos) : position{pos.x, 0, pos.z} {}

Chunk::Chunk(int32_t cx, int32_t cz, Unset) : position{cx, 0, cz} {}

Chunk::Chunk(int32_t cx, int32_t cz, const Chunk& source, int uniformFrom) : position{cx, 0, cz} {
    uniformFrom = std::clamp(uniformFrom, 0, CHUNK_HEIGHT);
    if (uniformFrom == CHUNK_HEIGHT) {
        blocks.copyFrom(source.blocks);
    } else {
        const Block value = source.blocks[size_t(CHUNK_LAYER * uniformFrom)];
        for (int s = 0; s < CHUNK_SECTIONS; ++s) {
            const int bottom = SECTION_LAYERS * s, top = bottom + SECTION_LAYERS - 1;
            if (bottom >= uniformFrom) {
                blocks.setUniform(s, value);
            } else if (source.blocks.uniformSection(s) && top < uniformFrom) {
                blocks.setUniform(s, source.blocks.section(s)[0]);
            } else {
                Block* to = blocks.rawSection(s);
                std::memcpy(static_cast<void*>(to), source.blocks.section(s), SECTION_BYTES);
                if (top >= uniformFrom)
                    fillCells(to + CHUNK_LAYER * (uniformFrom - bottom),
                              size_t(CHUNK_LAYER * (top + 1 - uniformFrom)), value);
            }
        }
        blocks.compact();
    }
    tickedCells = source.tickedCells;
    topLayer = source.topLayer;
}

void Chunk::recount() {
    blocks.compact();
    tickedCells = 0;
    topLayer = -1;
    for (int s = 0; s < CHUNK_SECTIONS; ++s) {
        const Block* cells = blocks.section(s);
        if (blocks.uniformSection(s)) {
            if (cells[0].id == 0) continue;
            tickedCells += int(isTickedId(cells[0].id)) * SECTION_CELLS;
            topLayer = SECTION_LAYERS * s + SECTION_LAYERS - 1;
            continue;
        }
        for (int i = 0; i < SECTION_CELLS; ++i) {
            const uint16_t id = cells[i].id;
            if (id == 0) continue;
            tickedCells += int(isTickedId(id));
            topLayer = SECTION_LAYERS * s + (i >> 8);
        }
    }
    joinTickList();
}

void Chunk::copyCellsFrom(const Chunk& source) {
    blocks.copyFrom(source.blocks);
    tickedCells = source.tickedCells;
    topLayer = source.topLayer;
    joinTickList();
    dirty = true;
    unsaved = true;
}

void Chunk::fillLayers(int y0, int y1, Block block) {
    if (y0 < 0) y0 = 0;
    if (y1 >= CHUNK_HEIGHT) y1 = CHUNK_HEIGHT - 1;
    if (y0 > y1) return;
    // Only the ticked count depends on what is overwritten; skip the scan when there is nothing to find.
    if (tickedCells > 0)
        for (int y = y0; y <= y1; ++y) {
            const Block* layer = blocks.layer(y);
            if (blocks.uniformSection(y >> 4)) {
                tickedCells -= int(isTickedId(layer[0].id)) * CHUNK_LAYER;
                continue;
            }
            for (int i = 0; i < CHUNK_LAYER; ++i) tickedCells -= int(isTickedId(layer[i].id));
        }
    tickedCells += int(isTickedId(block.id)) * CHUNK_LAYER * (y1 + 1 - y0);
    joinTickList();
    if (block.id != 0 && y1 > topLayer) topLayer = y1;
    for (int y = y0; y <= y1;) {
        const int s = y >> 4, bottom = SECTION_LAYERS * s, top = bottom + SECTION_LAYERS - 1;
        if (y == bottom && top <= y1) {
            blocks.setUniform(s, block);
            y = top + 1;
            continue;
        }
        const int last = std::min(top, y1);
        fillCells(blocks.rawLayer(y), size_t(CHUNK_LAYER * (last + 1 - y)), block);
        y = last + 1;
    }
    blocks.noteFill(y0, y1, block);
    dirty = true;
    unsaved = true;
}

} // namespace world
