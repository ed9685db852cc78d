// The load-time check of a chunk's cells (see cell_check.h). Any thread, one chunk: a file's
// loader runs it on the cells it has just read, before the chunk is shared with anyone.
#include "world/cell_check.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "world/block_registry.h"
#include "world/chunk_stream.h"

namespace world {

namespace {

constexpr uint8_t AXIS_BITS = 0xC0;
constexpr int MAX_DUST_POWER = 15;

// A cell that needs no closer look: known, its state and light ones its block can hold, and no dust
// (whose power depends on its neighbours).
bool plainlySound(const BlockRegistry& registry, Block cell) {
    return registry.isKnown(cell.id) && cell.id != REDSTONE_DUST && stateAllowed(cell.id, cell.state) &&
           lightAllowed(cell.id, cell.light);
}

// The power the dust at `index` gets from its neighbours inside the chunk (the tick's rule: 15 beside
// a torch or at a lit relay's output, else one below the strongest dust beside it). `open` is set
// when a neighbour lies in another chunk, which may give more.
int dustPowerWithinChunk(const Chunk& chunk, int index, bool& open) {
    const int x = index & 15, z = (index >> 4) & 15, y = index >> 8;
    int best = 0;
    open = false;
    for (const auto& d : FACE_DIRECTIONS) {
        const int nx = x + d[0], ny = y + d[1], nz = z + d[2];
        if (unsigned(nx) >= unsigned(CHUNK_WIDTH) || unsigned(nz) >= unsigned(CHUNK_WIDTH)) {
            open = true;
            continue;
        }
        const Block b = chunk.getBlock(nx, ny, nz);
        if (b.id == REDSTONE_TORCH) best = MAX_DUST_POWER;
        if (b.id == REDSTONE_DUST) best = std::max(best, (b.state & 15) - 1);
        // A lit relay powers the cell its output faces.
        if (b.id == RELAY_ON) {
            const int* out = RELAY_OUTPUT_OFFSETS[b.state & 3];
            if (nx + out[0] == x && ny + out[1] == y && nz + out[2] == z) best = MAX_DUST_POWER;
        }
    }
    return best;
}

} // namespace

bool stateAllowed(uint16_t id, uint8_t state) {
    return repairedState(id, state) == state;
}

uint8_t repairedState(uint16_t id, uint8_t state) {
    switch (id) {
    case 0:
    case STILL_WATER:
    case STILL_LAVA:
    case REDSTONE_TORCH:
        return 0;
    case FLUID_RUNNY:
    case FLUID_VISCOUS:
        return uint8_t(state & 7);
    case RELAY_OFF:
    case RELAY_ON:
        return uint8_t(state & 3);
    case REDSTONE_DUST:
        return state;
    default:
        return (state & AXIS_BITS) == AXIS_BITS ? uint8_t(state & ~AXIS_BITS) : state;
    }
}

bool lightAllowed(uint16_t id, uint8_t light) {
    const BlockInfo& info = BlockRegistry::instance().get(id);
    if (!info.isOpaque) return true;
    const Block cell{id, light, 0};
    return cell.skyLight() == 0 && cell.blockLight() <= info.lightLevel;
}

CellCheckReport checkLoadedCells(Chunk& chunk) {
    const BlockRegistry& registry = BlockRegistry::instance();
    const ChunkCells& cells = std::as_const(chunk.blocks);
    CellCheckReport report;
    std::vector<uint64_t> seenUnknown; // one bit per id, made at the first unknown cell
    std::vector<std::pair<int, uint8_t>> unknownLight;
    std::vector<int> badState, dust;
    for (int y = 0; y < CHUNK_HEIGHT; ++y) {
        Block layerCell;
        if (cells.uniformLayer(y, layerCell) && plainlySound(registry, layerCell)) continue;
        for (int i = y * CHUNK_LAYER; i < (y + 1) * CHUNK_LAYER; ++i) {
            const Block cell = cells[size_t(i)];
            if (!registry.isKnown(cell.id)) {
                if (seenUnknown.empty()) seenUnknown.assign(65536 / 64, 0);
                uint64_t& word = seenUnknown[cell.id >> 6];
                const uint64_t bit = uint64_t(1) << (cell.id & 63);
                report.unknownIds += (word & bit) == 0 ? 1 : 0;
                word |= bit;
                ++report.unknownCells;
                unknownLight.emplace_back(i, cell.light);
                continue;
            }
            if (!stateAllowed(cell.id, cell.state)) badState.push_back(i);
            if (!lightAllowed(cell.id, cell.light)) ++report.lightRepaired;
            if (cell.id == REDSTONE_DUST) dust.push_back(i);
        }
    }
    for (int i : badState) {
        Block& cell = chunk.blocks.writableCell(size_t(i));
        cell.state = repairedState(cell.id, cell.state);
    }
    report.stateRepaired = int(badState.size());
    if (report.lightRepaired != 0) {
        // One wrong light byte makes every level it fed suspect: the chunk's light is worked out
        // again from its cells. An unknown block's light is what its own game gave it: kept.
        const bool wasDirty = chunk.dirty;
        lightLoneChunk(chunk);
        chunk.dirty = wasDirty;
        for (const auto& [i, light] : unknownLight) chunk.blocks.writableCell(size_t(i)).light = light;
    }
    for (int i : dust) {
        bool open = false;
        const int given = dustPowerWithinChunk(chunk, i, open);
        const int saved = cells[size_t(i)].state & 15;
        // Power beyond what the chunk gives may come from across a seam; less is wrong either way.
        if (saved < given || (saved > given && !open)) chunk.unsettledSignals.push_back(i);
    }
    report.signalsToSettle = int(chunk.unsettledSignals.size());
    return report;
}

} // namespace world
