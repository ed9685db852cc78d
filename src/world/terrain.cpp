// Flat ground: the 7 x 7 chunks of the start area around the origin with their initial sky light,
// and single flat chunks generated later. Main thread. Chunks that came from a saved file keep every
// saved cell. A fresh flat chunk is a copy of one template chunk.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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
        const Block* layer = chunk.blocks.layer(y);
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

// The first layer above the flat ground.
constexpr int FIRST_AIR_LAYER = 61;

// A fresh flat chunk as its column fill leaves it (opaque layers): the layers, full sky light in
// every cell above them. Built once; every fresh chunk of that kind is a copy.
const Chunk& flatChunkTemplate() {
    static const std::unique_ptr<Chunk> chunk = [] {
        auto flat = std::make_unique<Chunk>(0, 0);
        fillFlatLayers(*flat);
        flat->fillLayers(FIRST_AIR_LAYER, CHUNK_HEIGHT - 1, Block{0, 0xF0, 0});
        return flat;
    }();
    return *chunk;
}

// A new chunk at (cx, cz) holding the template's cells: its layers copied, the air above filled.
std::shared_ptr<Chunk> flatChunkCopy(int32_t cx, int32_t cz) {
    return std::make_shared<Chunk>(cx, cz, flatChunkTemplate(), FIRST_AIR_LAYER);
}

bool flatLayersOpaque() {
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    return opaque[GRASS.id] && opaque[DIRT.id] && opaque[STONE.id] && opaque[BEDROCK.id] && !opaque[0];
}
// The box of 9 x 9 chunks that holds the start area and its rim, a layer of it as BOX_SIDE x BOX_SIDE
// levels, x fastest; world coordinates of the area's first and last cells and of the box's first.
constexpr int BOX_SIDE = 9 * CHUNK_WIDTH, BOX_LAYER = BOX_SIDE * BOX_SIDE;
constexpr int AREA_LO = -48, AREA_HI = 63, BOX_LO = -64, EDGE = AREA_HI - AREA_LO + 1;

/// Distinct layers of rim light: a layer's levels are kept once however many layers share them (on
/// flat ground all layers above it do); each layer names its field, -1 for a layer in the dark.
struct RimFields {
    std::vector<std::vector<uint8_t>> fields;

    /// The field of `field`: -1 when all dark, `same` when it equals that one, else a new one.
    int keep(std::vector<uint8_t>&& field, int same) {
        if (std::all_of(field.begin(), field.end(), [](uint8_t v) { return v == 0; })) return -1;
        if (same >= 0 && fields[size_t(same)] == field) return same;
        fields.push_back(std::move(field));
        return int(fields.size()) - 1;
    }

    /// One step along y: level = max(own, next - 1). Equal neighbours give the same field,
    /// max(f, f - 1) = f.
    int step(int own, int next) {
        if (next < 0 || own == next) return own;
        std::vector<uint8_t> out(BOX_LAYER);
        const uint8_t* n = fields[size_t(next)].data();
        if (own < 0) {
            for (int i = 0; i < BOX_LAYER; ++i) out[i] = n[i] ? uint8_t(n[i] - 1) : 0;
        } else {
            const uint8_t* o = fields[size_t(own)].data();
            for (int i = 0; i < BOX_LAYER; ++i)
                out[i] = std::max<uint8_t>(o[i], n[i] ? uint8_t(n[i] - 1) : 0);
        }
        return keep(std::move(out), own);
    }
};

/// The rim light of one layer from its seeds (EDGE each along -x, +x, -z, +z of the area: the area
/// cell there is open): 14 beside a seed, then one level less per step in the open rim, which is 14
/// minus the L1 distance to the nearest seed: two sweeps per axis.
std::vector<uint8_t> rimLayerFrom(const std::vector<uint8_t>& seeds) {
    std::vector<uint8_t> layer2d(BOX_LAYER, 0);
    auto at = [&](int x, int z) -> uint8_t& {
        return layer2d[size_t(x - BOX_LO) + size_t(BOX_SIDE) * size_t(z - BOX_LO)];
    };
    for (int k = 0; k < EDGE; ++k) {
        int along = AREA_LO + k;
        if (seeds[k]) at(AREA_LO - 1, along) = 14;
        if (seeds[EDGE + k]) at(AREA_HI + 1, along) = 14;
        if (seeds[2 * EDGE + k]) at(along, AREA_LO - 1) = 14;
        if (seeds[3 * EDGE + k]) at(along, AREA_HI + 1) = 14;
    }
    for (int z = 0; z < BOX_SIDE; ++z) {
        uint8_t* row = &layer2d[size_t(BOX_SIDE) * z];
        for (int x = 1; x < BOX_SIDE; ++x)
            row[x] = std::max<uint8_t>(row[x], row[x - 1] ? row[x - 1] - 1 : 0);
        for (int x = BOX_SIDE - 2; x >= 0; --x)
            row[x] = std::max<uint8_t>(row[x], row[x + 1] ? row[x + 1] - 1 : 0);
    }
    for (int z = 1; z < BOX_SIDE; ++z)
        for (int x = 0; x < BOX_SIDE; ++x) {
            uint8_t up = layer2d[size_t(BOX_SIDE) * (z - 1) + x];
            uint8_t& v = layer2d[size_t(BOX_SIDE) * z + x];
            v = std::max<uint8_t>(v, up ? up - 1 : 0);
        }
    for (int z = BOX_SIDE - 2; z >= 0; --z)
        for (int x = 0; x < BOX_SIDE; ++x) {
            uint8_t down = layer2d[size_t(BOX_SIDE) * (z + 1) + x];
            uint8_t& v = layer2d[size_t(BOX_SIDE) * z + x];
            v = std::max<uint8_t>(v, down ? down - 1 : 0);
        }
    return layer2d;
}

// The first of `field`'s 16 x 16 levels of rim chunk (cx, cz), row by row at BOX_SIDE apart.
const uint8_t* rimLevels(const RimFields& rim, int field, int32_t cx, int32_t cz) {
    return rim.fields[size_t(field)].data() + size_t(BOX_SIDE) * size_t(16 * cz - BOX_LO) +
           size_t(16 * cx - BOX_LO);
}

/// The first layer of rim chunk (cx, cz) where some cell is lit, CHUNK_HEIGHT when none is (then the
/// chunk is not made at all).
int firstLitRimLayer(int32_t cx, int32_t cz, const RimFields& rim, const int* level) {
    for (int y = 0; y < CHUNK_HEIGHT; ++y) {
        if (level[y] < 0) continue;
        const uint8_t* first = rimLevels(rim, level[y], cx, cz);
        for (int lz = 0; lz < CHUNK_WIDTH; ++lz)
            for (int lx = 0; lx < CHUNK_WIDTH; ++lx)
                if (first[size_t(BOX_SIDE) * lz + lx] != 0) return y;
    }
    return CHUNK_HEIGHT;
}

/// Writes the rim light into the cells of rim chunk (cx, cz), made (as a spread writing into it
/// would) when its first lit layer is `firstLit`. It is all air, so a lit cell is stored as air with
/// its sky level (what setAt would store, with nothing to count) and a dark cell as zero: the dark
/// layers and those below `firstLit` are left as the zero they hold. Layers that share a field get
/// the same cells: the first such layer is written cell by cell, the others are copies of it. New chunks are
/// dirty and unsaved; the cells they mark dirty on their borders belong to the area (dirty from the fill) or
/// to other rim chunks; the light never reaches the rim's outer border.
void writeRimChunk(ChunkCells& cells, int32_t cx, int32_t cz, const RimFields& rim, const int* level,
                   int firstLit) {
    const Block* written = nullptr; // the layer last written cell by cell, and its field
    int writtenField = -1;
    for (int y = 0; y < CHUNK_HEIGHT; ++y) {
        if (y < firstLit || level[y] < 0) continue;
        Block* layer = cells.writableLayer(y);
        if (level[y] == writtenField) {
            std::copy(written, written + CHUNK_LAYER, layer);
            continue;
        }
        const uint8_t* first = rimLevels(rim, level[y], cx, cz);
        for (int lz = 0; lz < CHUNK_WIDTH; ++lz) {
            const uint8_t* row = first + size_t(BOX_SIDE) * size_t(lz);
            for (int lx = 0; lx < CHUNK_WIDTH; ++lx)
                layer[lx + CHUNK_WIDTH * lz] = Block{0, uint8_t(row[lx] << 4), 0};
        }
        written = layer;
        writtenField = level[y];
    }
}

} // namespace

// Sky light of the 32 rim chunks around the area, computed as a distance fill.
void World::lightStartAreaRim() {
    const uint8_t* opaque = BlockRegistry::instance().opacityTable().data();
    const Chunk* area[7][7];
    for (int32_t cx = -3; cx <= 3; ++cx)
        for (int32_t cz = -3; cz <= 3; ++cz) area[cx + 3][cz + 3] = findChunk(cx, cz);
    auto cellAt = [&area](int x, int y, int z) {
        return area[(x >> 4) + 3][(z >> 4) + 3]->blocks[chunkIndex(x & 15, y, z & 15)];
    };

    // Every non-opaque cell on the area's border holds 15 and gives 14 to the rim cell beside it.
    // Per layer: the 2-D distance fill from those seeds; consecutive layers with the same seeds
    // (all of them on flat ground) share the previous layer's result.
    RimFields rim;
    int flat[CHUNK_HEIGHT];
    std::vector<uint8_t> seeds(4 * EDGE), previousSeeds;
    int previousField = -1;
    bool havePrevious = false;
    for (int y = 0; y < CHUNK_HEIGHT; ++y) {
        bool any = false;
        for (int k = 0; k < EDGE; ++k) {
            int along = AREA_LO + k;
            seeds[k] = !opaque[cellAt(AREA_LO, y, along).id];
            seeds[EDGE + k] = !opaque[cellAt(AREA_HI, y, along).id];
            seeds[2 * EDGE + k] = !opaque[cellAt(along, y, AREA_LO).id];
            seeds[3 * EDGE + k] = !opaque[cellAt(along, y, AREA_HI).id];
            any = any || seeds[k] || seeds[EDGE + k] || seeds[2 * EDGE + k] || seeds[3 * EDGE + k];
        }
        if (!any) {
            flat[y] = -1;
            continue;
        }
        if (havePrevious && seeds == previousSeeds) {
            flat[y] = previousField;
            continue;
        }
        flat[y] = rim.keep(rimLayerFrom(seeds), -1);
        previousSeeds = seeds;
        previousField = flat[y];
        havePrevious = true;
    }

    // And along y, both ways (below 15 nothing runs down without loss), first from above, then
    // from below.
    int down[CHUNK_HEIGHT], level[CHUNK_HEIGHT];
    down[CHUNK_HEIGHT - 1] = flat[CHUNK_HEIGHT - 1];
    for (int y = CHUNK_HEIGHT - 2; y >= 0; --y) down[y] = rim.step(flat[y], down[y + 1]);
    level[0] = down[0];
    for (int y = 1; y < CHUNK_HEIGHT; ++y) level[y] = rim.step(down[y], level[y - 1]);

    for (int32_t cx = -4; cx <= 4; ++cx)
        for (int32_t cz = -4; cz <= 4; ++cz) {
            if (cx > -4 && cx < 4 && cz > -4 && cz < 4) continue;
            const int firstLit = firstLitRimLayer(cx, cz, rim, level);
            if (firstLit == CHUNK_HEIGHT) continue;
            // A chunk made here starts zero; one that exists, or has a file, is written as it is:
            // the lit layers are written, the dark ones left as they are.
            const bool make = !findChunk(cx, cz) && !hasChunkFile(cx, cz);
            Chunk& chunk =
                make ? *addChunk(std::make_shared<Chunk>(cx, cz), false) : *getOrCreateChunk(cx, cz);
            writeRimChunk(chunk.blocks, cx, cz, rim, level, firstLit);
        }
}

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
        Chunk& chunk = *addChunk(flatChunkCopy(cx, cz), false);
        skyFillChunk(cx, cz, true, FIRST_AIR_LAYER);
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
    // A chunk with no file at all starts as a copy of the lit flat chunk rather than as zeroed cells
    // that are then overwritten; should the area not light directly, its air goes back to dark.
    bool fresh[7][7] = {}, copied[7][7] = {};
    for (int32_t cx = -3; cx <= 3; ++cx) {
        for (int32_t cz = -3; cz <= 3; ++cz) {
            bool existed = findChunk(cx, cz) != nullptr;
            if (!existed && layersOpaque && !hasChunkFile(cx, cz)) {
                addChunk(flatChunkCopy(cx, cz), false);
                fresh[cx + 3][cz + 3] = copied[cx + 3][cz + 3] = true;
                continue;
            }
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
                if (!copied[cx + 3][cz + 3]) findChunk(cx, cz)->copyCellsFrom(flatChunkTemplate());
            }
        }
        lightStartAreaRim();
        compactTouched();
        return;
    }
    for (int32_t cx = -3; cx <= 3; ++cx)
        for (int32_t cz = -3; cz <= 3; ++cz) {
            if (!fresh[cx + 3][cz + 3]) continue;
            // A copy already holds the ground; only its air goes back to dark.
            Chunk& chunk = *findChunk(cx, cz);
            if (copied[cx + 3][cz + 3])
                chunk.fillLayers(FIRST_AIR_LAYER, CHUNK_HEIGHT - 1, Block{});
            else
                fillFlatLayers(chunk);
        }
    for (int32_t cx = -3; cx <= 3; ++cx)
        for (int32_t cz = -3; cz <= 3; ++cz) initChunkSkyLight(cx, cz);
    compactTouched();
}

} // namespace world
