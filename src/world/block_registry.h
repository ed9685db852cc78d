// Block registry: the process-wide table of block types, filled once at start-up from the built-in JSON.
// Loaded on the main thread before any worker runs; read-only afterwards, so any thread may call get().
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "world/block.h"

namespace world {

enum class RenderType : int32_t { Opaque = 0, Transparent = 1 };

/// One block type. Index in the registry == id.
struct BlockInfo {
    uint16_t id = 0;
    std::string name;
    RenderType renderType = RenderType::Opaque;
    bool isOpaque = false;
    std::array<int32_t, 6> textures{}; // atlas tile per face slot, in BlockFace order
    float hardness = 0.0f;
    uint8_t lightLevel = 0;
};

class BlockRegistry {
  public:
    /// The block table of the process, and the one piece of process-wide state the game keeps on
    /// purpose: every cell's id means the same block in every world, chunk file, mesh job and message
    /// of one run, and the mesher, the light, the tick and collision read it on the loader and mesh
    /// workers as well as the main thread, so it is not passed down but reached here. Constructed on
    /// first use with "air" at index 0; filled once at start-up (loadBuiltinBlockTables), before any
    /// worker starts, and only read after that.
    static BlockRegistry& instance();

    BlockRegistry();

    /// Parses the JSON text and registers its "families". Never throws: reports the outcome on the console.
    void loadFromString(const char* json);

    /// The record of `id`: air for 0, the shared `unknown` record for ids no table defines (a
    /// newer game's blocks, or a damaged file's). An index plus one comparison.
    const BlockInfo& get(uint16_t id) const {
        if (id < records.size() && records[id].id == id) return records[id];
        return id == 0 ? records[0] : unknownBlock;
    }
    /// True for air and for every id a loaded table defines.
    bool isKnown(uint16_t id) const { return id == 0 || (id < records.size() && records[id].id == id); }

    /// How many names are registered (what the load line reports): a later table that reuses a name
    /// for another id replaces the first, so this can be fewer than the ids defined.
    size_t nameCount() const { return nameToId.size(); }

    /// Id registered under `name`, or -1.
    int findId(const std::string& name) const;

    /// How high a cell of `id` stops a box, in blocks from the cell's floor: 1 for the solid blocks
    /// and unknown ids, 0.5 for relays (slabs), 0 for air, fluids, dust and torches. Solidity, not
    /// opacity: glass and leaves are solid.
    float solidHeight(uint16_t id) const {
        if (id == 0 || isFluidId(id) || id == REDSTONE_DUST || id == REDSTONE_TORCH) return 0.0f;
        if (id == RELAY_OFF || id == RELAY_ON) return 0.5f;
        return 1.0f;
    }
    /// True for blocks a player cannot remove: the table marks them with a negative hardness, and
    /// unknown ids have it too (they stay as the file holds them, and no slot may hold one).
    bool isUnbreakable(uint16_t id) const { return get(id).hardness < 0.0f; }

    /// Opacity by id for all 65,536 ids, for the hot loops of lighting and meshing.
    const std::vector<uint8_t>& opacityTable() const { return opaqueById; }

    /// Atlas tiles by id, one entry per id below the highest defined id plus one more: ids beyond
    /// the table read as its last entry, which is the unknown record's (as get() does).
    const std::vector<std::array<int32_t, 6>>& textureTable() const { return texturesById; }

    /// Back to the state after construction (air only). For tests.
    void reset();

  private:
    void rebuildTables();

    std::vector<BlockInfo> records;
    BlockInfo unknownBlock; // what get() gives for an id no table defines
    std::unordered_map<std::string, uint16_t> nameToId;
    std::vector<uint8_t> opaqueById; // 65,536 entries, 1 = opaque
    std::vector<std::array<int32_t, 6>> texturesById;
};

/// The atlas tile of an id no table defines: a pattern that cannot be taken for a block of the game.
inline constexpr int32_t UNKNOWN_BLOCK_TILE = 255;

/// The built-in block table, a JSON document with 27 "families".
extern const char* const BUILTIN_BLOCK_TABLE;
/// The engine's own second table, read by the same loader right after the designed one: the blocks
/// the world tick moves (runny and viscous fluid, relay off and on).
extern const char* const SIMULATED_BLOCK_TABLE;

/// Loads both built-in tables into `registry`, the designed one first (two load lines).
void loadBuiltinBlockTables(BlockRegistry& registry);

} // namespace world
