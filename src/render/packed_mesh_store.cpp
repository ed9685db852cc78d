// Packed chunk meshes in one pooled shader-storage buffer, drawn by multi-draw-indirect.
// Main thread, while the GL context exists. Owns the pool, the per-draw table, the command buffer and
// the one empty vertex array the core profile needs to draw without attributes.
#include "render/packed_mesh_store.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <GL/glew.h>

namespace render {

namespace {

// The pool starts at 4 MiB and grows by half (at least to what is asked), so its unused tail stays
// a fraction of what the chunks hold.
constexpr uint32_t INITIAL_POOL_WORDS = 1u << 20;

constexpr uint32_t QUAD_WORDS = sizeof(world::PackedQuad) / 4, SHADE_WORDS = sizeof(world::ShadeEntry) / 4,
                   FREE_WORDS = sizeof(world::FreeEntry) / 4;

uint32_t passWords(const world::PackedPass& pass) {
    return uint32_t(pass.quads.size() * QUAD_WORDS + pass.shades.size() * SHADE_WORDS +
                    pass.frees.size() * FREE_WORDS);
}

} // namespace

// --- Ranges ---

PoolRanges::PoolRanges(uint32_t capacityWords) {
    grow(capacityWords);
}

uint32_t PoolRanges::allocate(uint32_t words) {
    for (auto it = freeRanges.begin(); it != freeRanges.end(); ++it) {
        if (it->second < words) continue;
        const uint32_t offset = it->first, left = it->second - words;
        freeRanges.erase(it);
        if (left > 0) freeRanges.emplace(offset + words, left);
        inUse += words;
        return offset;
    }
    return UINT32_MAX;
}

void PoolRanges::release(uint32_t offset, uint32_t words) {
    if (words == 0) return;
    inUse -= words;
    auto next = freeRanges.lower_bound(offset);
    uint32_t start = offset, length = words;
    if (next != freeRanges.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second == offset) {
            start = previous->first;
            length += previous->second;
            freeRanges.erase(previous);
        }
    }
    if (next != freeRanges.end() && next->first == offset + words) {
        length += next->second;
        freeRanges.erase(next);
    }
    freeRanges.emplace(start, length);
}

void PoolRanges::grow(uint32_t words) {
    if (words == 0) return;
    const uint32_t start = total;
    total += words;
    inUse += words; // release takes it off again and joins it to a free range at the end
    release(start, words);
}

// --- Store ---

PackedMeshStore::PackedMeshStore() {
    glGenVertexArrays(1, &emptyVertexArray);
    glGenBuffers(1, &indexBuffer);
    glGenBuffers(1, &poolBuffer);
    glGenBuffers(1, &drawBuffer);
    glGenBuffers(1, &commandBuffer);
    glBindBuffer(GL_TEXTURE_BUFFER, poolBuffer);
    glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(INITIAL_POOL_WORDS) * 4, nullptr, GL_STATIC_DRAW);
    glGenTextures(1, &poolTexture);
    glGenTextures(1, &drawTexture);
    attachPool();
    ranges.grow(INITIAL_POOL_WORDS);
}

void PackedMeshStore::attachPool() {
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_BUFFER, poolTexture);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RG32UI, poolBuffer);
    glActiveTexture(GL_TEXTURE0);
}

PackedMeshStore::~PackedMeshStore() {
    glDeleteBuffers(1, &poolBuffer);
    glDeleteBuffers(1, &drawBuffer);
    glDeleteBuffers(1, &commandBuffer);
    glDeleteBuffers(1, &indexBuffer);
    glDeleteTextures(1, &poolTexture);
    glDeleteTextures(1, &drawTexture);
    glDeleteVertexArrays(1, &emptyVertexArray);
}

void PackedMeshStore::ensureCapacity(uint32_t words) {
    const uint32_t old = ranges.capacity();
    const uint32_t grown = std::max(old + old / 2, old + words);
    uint32_t bigger = 0;
    glGenBuffers(1, &bigger);
    glBindBuffer(GL_COPY_WRITE_BUFFER, bigger);
    glBufferData(GL_COPY_WRITE_BUFFER, GLsizeiptr(grown) * 4, nullptr, GL_STATIC_DRAW);
    glBindBuffer(GL_COPY_READ_BUFFER, poolBuffer);
    glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, GLsizeiptr(old) * 4);
    glDeleteBuffers(1, &poolBuffer);
    poolBuffer = bigger;
    attachPool();
    ranges.grow(grown - old);
}

void PackedMeshStore::remove(world::ChunkKey key) {
    auto it = chunks.find(key);
    if (it == chunks.end()) return;
    ranges.release(it->second.offset, it->second.words);
    chunks.erase(it);
}

void PackedMeshStore::upload(world::ChunkKey key, world::PackedMesh&& mesh) {
    remove(key);
    if (mesh.opaque.empty() && mesh.translucent.empty()) return;
    const uint32_t words = passWords(mesh.opaque) + passWords(mesh.translucent);
    uint32_t offset = ranges.allocate(words);
    if (offset == UINT32_MAX) {
        // Grown by at least `words` at the end, which joins the free range before it.
        ensureCapacity(words);
        offset = ranges.allocate(words);
    }
    StoredChunk stored;
    stored.offset = offset;
    stored.words = words;
    std::vector<uint32_t> data(words);
    uint32_t at = 0;
    // (memcpy of an empty vector's null data is undefined even for 0 bytes)
    auto copy = [&](const void* from, size_t bytes) {
        if (bytes > 0) std::memcpy(data.data() + at, from, bytes);
    };
    auto place = [&](const world::PackedPass& pass, PassPlace& where) {
        where.quads = offset + at;
        copy(pass.quads.data(), pass.quads.size() * sizeof(world::PackedQuad));
        at += uint32_t(pass.quads.size()) * QUAD_WORDS;
        where.shades = offset + at;
        copy(pass.shades.data(), pass.shades.size() * sizeof(world::ShadeEntry));
        at += uint32_t(pass.shades.size()) * SHADE_WORDS;
        where.frees = offset + at;
        copy(pass.frees.data(), pass.frees.size() * sizeof(world::FreeEntry));
        at += uint32_t(pass.frees.size()) * FREE_WORDS;
        where.runs = pass.runs;
    };
    place(mesh.opaque, stored.opaque);
    place(mesh.translucent, stored.translucent);
    glBindBuffer(GL_TEXTURE_BUFFER, poolBuffer);
    glBufferSubData(GL_TEXTURE_BUFFER, GLintptr(offset) * 4, GLsizeiptr(words) * 4, data.data());
    if (!mesh.translucent.empty()) stored.translucentCopy = std::move(mesh.translucent);
    chunks.emplace(key, std::move(stored));
}

bool PackedMeshStore::hasTranslucent(world::ChunkKey key) const {
    auto it = chunks.find(key);
    return it != chunks.end() && !it->second.translucentCopy.empty();
}

size_t PackedMeshStore::chunkBytes(world::ChunkKey key) const {
    auto it = chunks.find(key);
    return it == chunks.end() ? 0 : size_t(it->second.words) * 4;
}

void PackedMeshStore::sortTranslucent(world::ChunkKey key, const float (&eye)[3], float slack) {
    auto it = chunks.find(key);
    if (it == chunks.end() || it->second.translucentCopy.empty()) return;
    StoredChunk& chunk = it->second;
    float moved = 0.0f;
    for (int k = 0; k < 3; ++k) moved = std::max(moved, std::abs(eye[k] - chunk.sortedFor[k]));
    if (moved < slack) return;
    world::sortPackedFarToNear(chunk.translucentCopy, eye);
    for (int k = 0; k < 3; ++k) chunk.sortedFor[k] = eye[k];
    glBindBuffer(GL_TEXTURE_BUFFER, poolBuffer);
    glBufferSubData(GL_TEXTURE_BUFFER, GLintptr(chunk.translucent.quads) * 4,
                    GLsizeiptr(chunk.translucentCopy.quads.size() * sizeof(world::PackedQuad)),
                    chunk.translucentCopy.quads.data());
}

void PackedMeshStore::addCommands(const PassPlace& pass, world::ChunkKey key) {
    for (const world::PackedPass::Run& run : pass.runs) {
        // Every allocation is a whole number of records and entries, all of an even number of words,
        // so everything starts at a whole texel of two words.
        DrawRecord record{};
        // The shader makes the designed pass's "model" matrix, a translation, from it.
        record.originX = 16 * key.cx;
        record.originZ = 16 * key.cz;
        record.shades = pass.shades / 2;
        record.frees = pass.frees / 2;
        record.quads = (pass.quads + run.first * QUAD_WORDS) / 2;
        record.cells = run.cells;
        record.reciprocal = 1.0f / float(run.cells);
        const uint32_t cells = run.count * run.cells;
        commands.push_back({6 * cells, 1, 0, 0, uint32_t(draws.size())});
        longestRun = std::max(longestRun, cells);
        draws.push_back(record);
    }
}

void PackedMeshStore::ensureIndices(uint32_t cells) {
    if (cells <= coveredCells) return;
    // Corners 0, 1, 2 and 2, 3, 0 of each cell: the designed triangles.
    coveredCells = std::max(cells, 2 * coveredCells);
    std::vector<uint32_t> indices(size_t(coveredCells) * 6);
    constexpr uint32_t CORNER[6] = {0, 1, 2, 2, 3, 0};
    for (uint32_t c = 0; c < coveredCells; ++c)
        for (int k = 0; k < 6; ++k) indices[size_t(c) * 6 + size_t(k)] = 4 * c + CORNER[k];
    glBindVertexArray(emptyVertexArray);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                 GL_STATIC_DRAW);
}

void PackedMeshStore::submit() {
    if (commands.empty()) return;
    ensureIndices(longestRun);
    // Fresh storage every frame (the old one is orphaned, not overwritten): writing into a buffer that
    // the last frame's draws still read would wait for them to finish.
    glBindBuffer(GL_TEXTURE_BUFFER, drawBuffer);
    glBufferData(GL_TEXTURE_BUFFER, GLsizeiptr(draws.size() * sizeof(DrawRecord)), draws.data(),
                 GL_STREAM_DRAW);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_BUFFER, drawTexture);
    glTexBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, drawBuffer);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_BUFFER, poolTexture);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(emptyVertexArray);
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, commandBuffer);
    glBufferData(GL_DRAW_INDIRECT_BUFFER, GLsizeiptr(commands.size() * sizeof(IndexedCommand)),
                 commands.data(), GL_STREAM_DRAW);
    glMultiDrawElementsIndirect(GL_TRIANGLES, GL_UNSIGNED_INT, nullptr, GLsizei(commands.size()), 0);
    glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
}

void PackedMeshStore::drawOpaque(const std::vector<world::ChunkKey>& keys) {
    commands.clear();
    longestRun = 0;
    draws.clear();
    for (world::ChunkKey key : keys) {
        auto it = chunks.find(key);
        if (it != chunks.end()) addCommands(it->second.opaque, key);
    }
    submit();
}

void PackedMeshStore::drawTranslucent(const std::vector<world::ChunkKey>& keys) {
    commands.clear();
    longestRun = 0;
    draws.clear();
    for (world::ChunkKey key : keys) {
        auto it = chunks.find(key);
        if (it != chunks.end()) addCommands(it->second.translucent, key);
    }
    submit();
}

} // namespace render
