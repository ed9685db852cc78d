// The world's chunk map and block access in world coordinates.
// Main thread only.
#include "world/world.h"

#include <algorithm>
#include <utility>

#include "world/block_registry.h"

namespace world {

World::World() = default;

World::~World() {
    // Chunks may outlive the map (held by a save or a pending write): they must not join a list
    // that is gone.
    for (auto& entry : chunkMap) {
        entry.second->tickList = nullptr;
        entry.second->blocks.touchList = nullptr;
        entry.second->blocks.touchListed = false;
    }
}

void World::compactTouched() {
    for (ChunkCells* cells : touchedCells) {
        cells->compact();
        cells->touchListed = false;
    }
    touchedCells.clear();
}

bool World::addToMap(ChunkKey key, std::shared_ptr<Chunk> chunk) {
    Chunk* added = chunk.get();
    if (!chunkMap.emplace(key, std::move(chunk)).second) return false;
    added->mapSerial = nextMapSerial++;
    added->tickList = &tickChunks;
    added->tickListed = false;
    added->joinTickList();
    // Dust whose saved power the load check found its neighbours do not give is settled by the tick.
    for (int i : added->unsettledSignals)
        signalChanges.push_back(
            {key.cx * CHUNK_WIDTH + (i & 15), i >> 8, key.cz * CHUNK_WIDTH + ((i >> 4) & 15)});
    added->unsettledSignals.clear();
    added->blocks.touchList = &touchedCells;
    added->blocks.touchListed = false;
    if (added->blocks.touchedSinceCompact()) added->blocks.joinTouchList();
    return true;
}

std::shared_ptr<Chunk> World::getOrCreateChunk(int32_t cx, int32_t cz) {
    auto it = chunkMap.find(ChunkKey{cx, cz});
    if (it != chunkMap.end()) return it->second;
    return addChunk(std::make_shared<Chunk>(cx, cz), true);
}

std::shared_ptr<Chunk> World::addChunk(std::shared_ptr<Chunk> chunk, bool load) {
    const int32_t cx = chunk->position.x, cz = chunk->position.z;
    withoutFile.erase(ChunkKey{cx, cz});
    // The load runs before the chunk is in the map, so no one sees it half-filled.
    if (load && io.load && io.load(cx, cz, *chunk)) {
        chunk->recount();
        chunk->unsaved = false;
        chunk->loadedFromFile = true;
        chunk->hasFile = true;
    }
    chunk->dirty = true;
    addToMap(ChunkKey{cx, cz}, chunk);
    return chunk;
}

bool World::insertChunk(std::shared_ptr<Chunk> chunk) {
    ChunkKey key{chunk->position.x, chunk->position.z};
    if (!addToMap(key, std::move(chunk))) return false;
    withoutFile.erase(key);
    return true;
}

std::shared_ptr<Chunk> World::removeChunk(int32_t cx, int32_t cz) {
    auto it = chunkMap.find(ChunkKey{cx, cz});
    if (it == chunkMap.end()) return nullptr;
    std::shared_ptr<Chunk> chunk = std::move(it->second);
    chunkMap.erase(it);
    if (chunk->tickListed) tickChunks.erase(std::find(tickChunks.begin(), tickChunks.end(), chunk.get()));
    chunk->tickList = nullptr;
    chunk->tickListed = false;
    if (chunk->blocks.touchListed)
        touchedCells.erase(std::find(touchedCells.begin(), touchedCells.end(), &chunk->blocks));
    chunk->blocks.touchList = nullptr;
    chunk->blocks.touchListed = false;
    chunk->mapSerial = 0;
    return chunk;
}

Chunk* World::findChunk(int32_t cx, int32_t cz) const {
    auto it = chunkMap.find(ChunkKey{cx, cz});
    return it == chunkMap.end() ? nullptr : it->second.get();
}

bool World::hasChunkFile(int32_t cx, int32_t cz) {
    if (Chunk* chunk = findChunk(cx, cz)) return chunk->loadedFromFile || (io.exists && io.exists(cx, cz));
    if (!io.load && !io.exists) return false;
    if (withoutFile.count(ChunkKey{cx, cz})) return false;
    bool found = false;
    if (io.exists) {
        found = io.exists(cx, cz);
    } else {
        Chunk probe(cx, cz);
        found = io.load(cx, cz, probe);
    }
    if (!found) withoutFile.insert(ChunkKey{cx, cz});
    return found;
}

Chunk* World::findOrLoadChunk(int32_t cx, int32_t cz) {
    if (Chunk* chunk = findChunk(cx, cz)) return chunk;
    return hasChunkFile(cx, cz) ? getOrCreateChunk(cx, cz).get() : nullptr;
}

Block World::getBlockOrLoad(int32_t x, int32_t y, int32_t z) {
    if (!Chunk::inRange(0, y, 0)) return Block{};
    const Chunk* chunk = findOrLoadChunk(chunkCoord(x), chunkCoord(z));
    return chunk ? chunk->blocks[chunkIndex(localCoord(x), y, localCoord(z))] : Block{};
}

Block World::getBlock(int32_t x, int32_t y, int32_t z) const {
    const Chunk* chunk = findChunk(chunkCoord(x), chunkCoord(z));
    if (!chunk) return Block{};
    return chunk->getBlock(localCoord(x), y, localCoord(z));
}

void World::markNeighboursDirty(int32_t cx, int32_t cz, int lx, int lz) {
    int dx = lx == 0 ? -1 : (lx == CHUNK_WIDTH - 1 ? 1 : 0);
    int dz = lz == 0 ? -1 : (lz == CHUNK_WIDTH - 1 ? 1 : 0);
    if (dx == 0 && dz == 0) return;
    auto mark = [this](int32_t x, int32_t z) {
        if (Chunk* c = findChunk(x, z)) c->dirty = true;
    };
    if (dx != 0) mark(cx + dx, cz);
    if (dz != 0) mark(cx, cz + dz);
    if (dx != 0 && dz != 0) mark(cx + dx, cz + dz);
}

void World::setBlockRaw(int32_t x, int32_t y, int32_t z, Block block) {
    int32_t cx = chunkCoord(x), cz = chunkCoord(z);
    auto chunk = getOrCreateChunk(cx, cz);
    if (!Chunk::inRange(localCoord(x), y, localCoord(z))) return;
    const Block old = std::as_const(chunk->blocks)[chunkIndex(localCoord(x), y, localCoord(z))];
    if (writeLog && (old.id != block.id || old.state != block.state)) writeLog->push_back({x, y, z, block});
    if (old.id != block.id && (isSignalId(old.id) || isSignalId(block.id)))
        noteSignalChange({x, y, z}, old, block);
    chunk->setBlock(localCoord(x), y, localCoord(z), block);
    // Neighbours mesh this cell too when it lies on the border (faces, light and occlusion read it).
    markNeighboursDirty(cx, cz, localCoord(x), localCoord(z));
}

void World::setBlock(int32_t x, int32_t y, int32_t z, Block block) {
    const BlockRegistry& registry = BlockRegistry::instance();
    // The old cell decides the light steps, so a saved chunk is loaded before it is read.
    Block old = getBlockOrLoad(x, y, z);
    glm::ivec3 p{x, y, z};
    uint8_t oldLight = registry.get(old.id).lightLevel;
    uint8_t newLight = registry.get(block.id).lightLevel;
    bool nowOpaque = registry.get(block.id).isOpaque;
    // Light leaves with a removed source, and light that passed through the cell stops at a placed
    // opaque block. removeBlockLight reads the level to take away from the cell, so the new cell is
    // written with the old block nibble first: the caller's nibble (0 for a plain block) would remove
    // nothing and leave the old light standing in the world.
    bool removes = oldLight != 0 || (newLight == 0 && nowOpaque);
    Block written = block;
    if (removes) written.setBlockLight(old.blockLight());
    setBlockRaw(x, y, z, written);
    if (removes) removeBlockLight(p);
    if (newLight != 0) addBlockLight(p, newLight);
    // A cell left open without a light step of its own (a dug hole, glass set into the light) takes
    // the block light of its neighbours.
    if (!removes && newLight == 0 && !nowOpaque && Chunk::inRange(0, y, 0)) spreadBlockInto(p);
    // Sky light follows the edit too: a dug hole fills from above and beside, a placed opaque block
    // shades what lay below it.
    if (y < 0 || y >= CHUNK_HEIGHT) return;
    if (nowOpaque) {
        if (!registry.get(old.id).isOpaque) removeSkyLight(p, old.skyLight());
    } else {
        spreadSkyInto(p);
    }
    // Flowing fluid drying up opens nothing: the lake beside it never ran into that cell.
    if (block.id == 0 && old.id != 0 && !isFlowingFluid(old)) wakeStillFluidsAround(p);
}

int World::lightSavedEmitters() {
    const BlockRegistry& registry = BlockRegistry::instance();
    std::vector<glm::ivec3> dark;
    for (const auto& [key, chunk] : chunkMap) {
        if (!chunk->loadedFromFile) continue;
        const ChunkCells& cells = std::as_const(chunk->blocks);
        const int top = std::min(chunk->topNonAirLayer(), CHUNK_HEIGHT - 1);
        for (size_t i = 0; i < size_t(CHUNK_LAYER * (top + 1)); ++i) {
            const uint8_t level = registry.get(cells[i].id).lightLevel;
            if (level != 0 && cells[i].blockLight() < level)
                dark.push_back({key.cx * CHUNK_WIDTH + int(i & 15), int(i >> 8),
                                key.cz * CHUNK_WIDTH + int((i >> 4) & 15)});
        }
    }
    // Lit after the scan: the spread may create chunks, which would disturb the walk over the map.
    for (const glm::ivec3& p : dark) addBlockLight(p, registry.get(getBlock(p).id).lightLevel);
    return int(dark.size());
}

void World::setFluidCell(glm::ivec3 p, Block block) {
    const BlockRegistry& registry = BlockRegistry::instance();
    const Block old = getBlockOrLoad(p);
    const BlockInfo& was = registry.get(old.id);
    const BlockInfo& now = registry.get(block.id);
    block.light = old.light;
    if (was.lightLevel == now.lightLevel && !was.isOpaque && !now.isOpaque)
        setBlockRaw(p, block);
    else
        setBlock(p, block);
}

void World::wakeStillFluidsAround(glm::ivec3 p) {
    constexpr int SIDES_AND_ABOVE[5][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}};
    for (const auto& d : SIDES_AND_ABOVE) {
        const glm::ivec3 n{p.x + d[0], p.y + d[1], p.z + d[2]};
        const Block cell = getBlock(n);
        // Still and flowing forms emit alike and are both non-opaque: the light stays as it is.
        if (cell.id == STILL_WATER) setBlockRaw(n, Block{FLUID_RUNNY, cell.light, 0});
        if (cell.id == STILL_LAVA) setBlockRaw(n, Block{FLUID_VISCOUS, cell.light, 0});
    }
}

void World::noteSignalChange(glm::ivec3 p, Block old, Block block) {
    signalChanges.push_back(p);
    // A relay's power lands around its output cell (once when a relay switches in place).
    const auto isRelay = [](Block b) { return b.id == RELAY_OFF || b.id == RELAY_ON; };
    for (const Block& relay : {old, block}) {
        if (!isRelay(relay)) continue;
        const int* out = RELAY_OUTPUT_OFFSETS[relay.state & 3];
        signalChanges.push_back({p.x + out[0], p.y + out[1], p.z + out[2]});
        if (isRelay(old) && isRelay(block) && (old.state & 3) == (block.state & 3)) break;
    }
}

bool World::saveAllChunks() {
    bool allSaved = true;
    for (auto& [key, chunk] : chunkMap) {
        bool saved = io.save ? io.save(key.cx, key.cz, *chunk) : false;
        if (saved) {
            chunk->unsaved = false;
            chunk->hasFile = true;
        }
        allSaved = allSaved && saved;
    }
    return allSaved;
}

int World::saveChangedChunks() {
    int failed = 0;
    for (auto& [key, chunk] : chunkMap) {
        if (!chunk->unsaved) continue;
        if (io.save && io.save(key.cx, key.cz, *chunk)) {
            chunk->unsaved = false;
            chunk->hasFile = true;
        } else
            ++failed;
    }
    return failed;
}

} // namespace world
