// Detail mesher: the cells the block mesher leaves out, drawn by their kind. Fluids (their tops
// lowered by their level and sloped between cells, no faces between cells of one fluid), glass
// (no faces between panes) and the shaped blocks: dust flat on the ground in the colour of its
// power, torches as thin posts, relays as half slabs showing their facing.
// Any thread: reads only the snapshot it is given and the read-only block registry.
#pragma once

#include <cstdint>

#include "world/chunk_vertex.h"
#include "world/mesher.h"

namespace world {

/// The designed table's glass.
inline constexpr uint16_t GLASS_ID = 20;

/// True for the ids buildChunkMesh leaves to buildDetailMesh: water and lava (still and flowing),
/// glass, dust, torches and relays.
inline constexpr bool drawnAsDetail(uint16_t id) {
    return isFluidId(id) || id == GLASS_ID || id == REDSTONE_DUST || id == REDSTONE_TORCH ||
           id == RELAY_OFF || id == RELAY_ON;
}

/// Dust of power p (0..15) shows atlas tile DUST_POWER_TILE + p: dark red unpowered, bright when full.
inline constexpr int DUST_POWER_TILE = 208;

/// The detail cells' geometry in the designed vertex format: `opaque` for the opaque pass (lava,
/// dust, torches, relays; their transparent texels are discarded), `translucent` for the blended
/// pass after it (water and glass).
struct DetailMesh {
    VertexList opaque;
    VertexList translucent;
};

/// The detail cells of a snapshot, cells by y, z, x.
DetailMesh buildDetailMesh(const MeshSnapshot& snapshot);

/// Reorders a translucent list's quads (six vertices each) so that the farthest from `eye` (in the
/// list's chunk-local coordinates) comes first: blended back to front, near faces end up over far ones.
void sortQuadsFarToNear(VertexList& quads, const float (&eye)[3]);

/// Height of a fluid cell's surface above its floor when nothing of its fluid lies above it: just
/// below the top for a source, lower by an even step per level down to a thin film at the last one.
float fluidSurfaceHeight(Block cell);

} // namespace world
