// Flat ground: the 7 x 7 chunks of the start area around the origin with their initial sky light,
// and single flat chunks generated later. Main thread. Chunks that came from a saved file keep every
// saved cell. A fresh flat chunk is a copy of one template chunk.
#include <memory>

#include "world/block_registry.h"
#include "world/world.h"

namespace world {

namespace {
constexpr Block GRASS{2, 0, 0}, DIRT{3, 0, 0}, STONE{1, 0, 0}, BEDROCK{7, 0, 0};

// True when no column of the chunk has a non-opaque cell below its first opaque one: then every
// non-opaque cell is open to the sky.
bool openToSkyOnly(const Chunk& chunk, const uint8_t* opaque) {
    bool closed[CHUNK_LAYER] = {};
    for (int y = CHUNK_HEIGHT - 1; y >= 0; --y) {
        const Block* layer = &chunk.blocks[chunkIndex(0, y, 0)];
        for (int i = 0; i < CHUNK_LAYER; ++i) {
            bool isOpaque = opaque[layer[i].id] != 0;
            if (closed[i] && !isOpaque) return false;
            closed[i] = closed[i] || isOpaque;
        }
    }
    return true;
}

// Levels 0 to 60 of a start-area column, written layer by layer (the same cells and bookkeeping as
// the column-by-column writes).
void fillFlatLayers(Chunk& chunk) {
    chunk.fillLayers(0, 0, BEDROCK);
    chunk.fillLayers(1, 54, STONE);
    chunk.fillLayers(55, 59, DIRT);
    chunk.fillLayers(60, 60, GRASS);
}

// A fresh flat chunk as its column fill leaves it (opaque layers): the layers, full sky light in
// every cell above them. Built once; every fresh chunk of that kind is a copy.
const Chunk& flatChunkTemplate() {
    static const std::unique_ptr<Chunk> chunk = [] {
        auto flat = std::make_unique<Chunk>(0, 0);
        fillFlatLayers(*flat);
        flat->fillLayers(61, CHUNK_HEIGHT - 1, Block{0, 0xF0, 0});
        return flat;
    }();
    return *chunk;
}

bool flatLayersOpaque() {
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    return opaque[GRASS.id] && opaque[DIRT.id] && opaque[STONE.id] && opaque[BEDROCK.id] && !opaque[0];
}
} // namespace

// The sky light of the start area follows from the 49 column fills alone when
//  - every non-opaque cell of the area is open to the sky: a spread can then only enter open cells,
//    which the later fills of their own chunks set to 15 anyway, so the area ends as its column
//    fills leave it, whatever the order;
//  - the rim chunks do not exist yet (a saved one is loaded before this): the spread into them starts from
//  plain
//    air, only ever raises levels, and creates them with nothing read from disk, so their light is
//    the distance fill from the area's border and it does not matter when each one is created.
// Anything else takes the cell-by-cell spreads, in order.
bool World::startAreaLightsDirectly() {
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    bool layersOpaque = opaque[GRASS.id] && opaque[DIRT.id] && opaque[STONE.id] && opaque[BEDROCK.id];
    for (int32_t cx = -3; cx <= 3; ++cx) {
        for (int32_t cz = -3; cz <= 3; ++cz) {
            const Chunk& chunk = *findChunk(cx, cz);
            bool flat = !chunk.loadedFromFile && layersOpaque && chunk.topNonAirLayer() <= 60;
            if (!flat && !openToSkyOnly(chunk, opaque)) return false;
        }
    }
    for (int32_t cx = -4; cx <= 4; ++cx) {
        for (int32_t cz = -4; cz <= 4; ++cz) {
            if (cx > -4 && cx < 4 && cz > -4 && cz < 4) continue;
            if (findChunk(cx, cz)) return false;
        }
    }
    return true;
}

// The rim chunks that were saved come back with the area: the light spread reaches into them, and a
// restart shows the same chunks as the run that saved them.
void World::loadSavedRim() {
    for (int32_t cx = -4; cx <= 4; ++cx)
        for (int32_t cz = -4; cz <= 4; ++cz) {
            if (cx > -4 && cx < 4 && cz > -4 && cz < 4) continue;
            findOrLoadChunk(cx, cz);
        }
}

Chunk& World::createFlatChunk(int32_t cx, int32_t cz) {
    if (!findChunk(cx, cz) && !hasChunkFile(cx, cz) && flatLayersOpaque()) {
        // A new chunk would be all air: the copy is what the layer writes and the column fill
        // would leave, so only the spread across its borders is left to do.
        Chunk& chunk = *addChunk(std::make_shared<Chunk>(cx, cz, flatChunkTemplate(), 61), false);
        skyFillChunk(cx, cz, true, 61);
        return chunk;
    }
    Chunk& chunk = *getOrCreateChunk(cx, cz);
    if (!chunk.loadedFromFile) fillFlatLayers(chunk);
    initChunkSkyLight(cx, cz);
    return chunk;
}

void World::generateStartArea() {
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    bool layersOpaque = opaque[GRASS.id] && opaque[DIRT.id] && opaque[STONE.id] && opaque[BEDROCK.id];
    // Chunks created here without a saved file are all air until they are filled. With opaque layers
    // such a chunk is flat ground whatever happens around it, so its fill waits until it is known
    // whether the area lights directly: then layers and sky light go in with one write per cell.
    bool fresh[7][7] = {};
    for (int32_t cx = -3; cx <= 3; ++cx) {
        for (int32_t cz = -3; cz <= 3; ++cz) {
            bool existed = findChunk(cx, cz) != nullptr;
            auto chunk = getOrCreateChunk(cx, cz);
            // A saved chunk keeps its cells, so edits below the surface survive a restart.
            fresh[cx + 3][cz + 3] = layersOpaque && !existed && !chunk->loadedFromFile;
            if (!chunk->loadedFromFile && !fresh[cx + 3][cz + 3]) fillFlatLayers(*chunk);
            chunk->dirty = true;
        }
    }
    loadSavedRim();
    if (startAreaLightsDirectly()) {
        for (int32_t cx = -3; cx <= 3; ++cx) {
            for (int32_t cz = -3; cz <= 3; ++cz) {
                if (!fresh[cx + 3][cz + 3]) {
                    skyFillChunk(cx, cz, false);
                    continue;
                }
                // What the column fill leaves in a flat chunk: full sky in every cell above the ground,
                // none in the opaque layers. Its border marks would only reach chunks of the area
                // (dirty from the fill) and rim chunks, which do not exist yet and start dirty.
                findChunk(cx, cz)->copyCellsFrom(flatChunkTemplate());
            }
        }
        lightStartAreaRim();
        return;
    }
    for (int32_t cx = -3; cx <= 3; ++cx)
        for (int32_t cz = -3; cz <= 3; ++cz)
            if (fresh[cx + 3][cz + 3]) fillFlatLayers(*findChunk(cx, cz));
    for (int32_t cx = -3; cx <= 3; ++cx)
        for (int32_t cz = -3; cz <= 3; ++cz) initChunkSkyLight(cx, cz);
}

} // namespace world
