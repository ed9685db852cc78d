// Box collision against the world's cells: overlap tests and flush-stopping axis sweeps.
// Main thread (reads the World's cells).
#include "world/box_collision.h"

#include <cmath>

#include "world/block_registry.h"
#include "world/world_limits.h"

namespace world {

namespace {

// Cell bounds through the world's clamped conversion: a box or a move far outside the world (a
// damaged record, a runaway value) spans a bounded number of cells and never overflows an int.
int32_t floorToInt(float v) {
    return cellCoord(v);
}

bool columnLoaded(const World& world, int32_t x, int32_t z) {
    return world.findChunk(chunkCoord(x), chunkCoord(z)) != nullptr;
}

// Height of the cell's blocking box above its floor (0: nothing blocks).
float cellHeight(const World& world, int32_t x, int32_t y, int32_t z, const CollisionRules& rules) {
    if (y < 0 && rules.floorBelowZero) return 1.0f;
    return BlockRegistry::instance().solidHeight(world.getBlock(x, y, z).id);
}

// The cells a box spans on one axis, the contact tolerance kept off both ends.
struct CellSpan {
    int32_t from, to;
};
CellSpan spanOf(float lo, float hi) {
    return {floorToInt(lo + BOX_CONTACT_EPSILON), floorToInt(hi - BOX_CONTACT_EPSILON)};
}

} // namespace

bool blocksBox(const World& world, int32_t x, int32_t y, int32_t z, const CollisionRules& rules) {
    return cellHeight(world, x, y, z, rules) > 0.0f;
}

bool boxOverlapsBlocking(const World& world, glm::vec3 feet, const BoxExtent& box,
                         const CollisionRules& rules) {
    const glm::vec3 lo = feet + box.min;
    const glm::vec3 hi = feet + box.max;
    const CellSpan xs = spanOf(lo.x, hi.x), ys = spanOf(lo.y, hi.y), zs = spanOf(lo.z, hi.z);
    for (int32_t x = xs.from; x <= xs.to; ++x)
        for (int32_t y = ys.from; y <= ys.to; ++y)
            for (int32_t z = zs.from; z <= zs.to; ++z) {
                const float height = cellHeight(world, x, y, z, rules);
                // A slab overlaps only when the box reaches below its top.
                if (height > 0.0f && lo.y + BOX_CONTACT_EPSILON < float(y) + height) return true;
            }
    return false;
}

// Every cell the box sweeps through is a candidate box: [c, c + 1] on x and z, [y, y + height] on y.
// Boxes the moving face has already passed (overlapped cells) are ignored, so a buried box can move
// out; of the others the nearest stops the move, flush. With `stopAtUnloaded`, a column whose chunk
// is not loaded stops a horizontal move like a full cell.
bool sweepBoxAxis(const World& world, glm::vec3& feet, int axis, float delta, const BoxExtent& box,
                  const CollisionRules& rules) {
    if (delta == 0.0f) return false;
    if (!std::isfinite(delta) || !std::isfinite(feet[axis])) return true; // no move leads anywhere
    const glm::vec3 lo = feet + box.min;
    const glm::vec3 hi = feet + box.max;
    glm::vec3 sweptLo = lo, sweptHi = hi;
    if (delta > 0.0f)
        sweptHi[axis] += delta;
    else
        sweptLo[axis] += delta;
    // On the moving axis the span reaches the cell the face lies in (a slab below the feet).
    CellSpan span[3];
    for (int a = 0; a < 3; ++a) span[a] = spanOf(sweptLo[a], sweptHi[a]);
    if (delta > 0.0f)
        span[axis].from = floorToInt(hi[axis] - BOX_CONTACT_EPSILON);
    else
        span[axis].to = floorToInt(lo[axis] + BOX_CONTACT_EPSILON);
    bool stopped = false;
    float contact = 0.0f;
    glm::ivec3 c;
    for (c.x = span[0].from; c.x <= span[0].to; ++c.x)
        for (c.z = span[2].from; c.z <= span[2].to; ++c.z) {
            const bool unloadedStop = rules.stopAtUnloaded && axis != 1 &&
                                      world.findChunk(chunkCoord(c.x), chunkCoord(c.z)) == nullptr;
            for (c.y = span[1].from; c.y <= span[1].to; ++c.y) {
                const float height = unloadedStop ? 1.0f : cellHeight(world, c.x, c.y, c.z, rules);
                if (height <= 0.0f) continue;
                glm::vec3 cellLo{float(c.x), float(c.y), float(c.z)};
                glm::vec3 cellHi = cellLo + glm::vec3(1.0f);
                cellHi.y = cellLo.y + height;
                // Beside the box on the other two axes: no contact.
                bool across = true;
                for (int a = 0; a < 3; ++a)
                    if (a != axis &&
                        !(lo[a] + BOX_CONTACT_EPSILON < cellHi[a] && hi[a] - BOX_CONTACT_EPSILON > cellLo[a]))
                        across = false;
                if (!across) continue;
                if (delta > 0.0f) {
                    if (cellLo[axis] < hi[axis] - BOX_CONTACT_EPSILON) continue; // overlapped already
                    if (cellLo[axis] > hi[axis] + delta + BOX_CONTACT_EPSILON) continue;
                    if (!stopped || cellLo[axis] < contact) contact = cellLo[axis];
                } else {
                    if (cellHi[axis] > lo[axis] + BOX_CONTACT_EPSILON) continue;
                    if (cellHi[axis] < lo[axis] + delta - BOX_CONTACT_EPSILON) continue;
                    if (!stopped || cellHi[axis] > contact) contact = cellHi[axis];
                }
                stopped = true;
            }
        }
    if (!stopped) {
        feet[axis] += delta;
        return false;
    }
    // Set, not added: landing leaves the feet exactly on the surface.
    feet[axis] = delta > 0.0f ? contact - box.max[axis] : contact - box.min[axis];
    return true;
}

bool boxOnLoadedColumns(const World& world, glm::vec3 feet, const BoxExtent& box) {
    const glm::vec3 lo = feet + box.min;
    const glm::vec3 hi = feet + box.max;
    for (int32_t x = floorToInt(lo.x + BOX_CONTACT_EPSILON); x <= floorToInt(hi.x - BOX_CONTACT_EPSILON); ++x)
        for (int32_t z = floorToInt(lo.z + BOX_CONTACT_EPSILON); z <= floorToInt(hi.z - BOX_CONTACT_EPSILON);
             ++z)
            if (!columnLoaded(world, x, z)) return false;
    return true;
}

void liftBoxOutOfCells(const World& world, glm::vec3& feet, const BoxExtent& box) {
    // With NaN or infinity the cell range has no meaning, so the position is left as it is.
    if (!std::isfinite(feet.y)) return;
    if (feet.y < 0.0f) feet.y = 0.0f;
    // Heights go up to the next whole cell: 3.4 becomes 4. The epsilon makes 3.9995 count as 4 and
    // go to 5, since the overlap test already treated it as standing in cell 4. A step gains
    // almost a full cell at least, so the loop ends at CHUNK_HEIGHT at the latest, even if the box
    // still overlaps there.
    while (feet.y < float(CHUNK_HEIGHT) && boxOverlapsBlocking(world, feet, box))
        feet.y = std::floor(feet.y + BOX_CONTACT_EPSILON) + 1.0f;
}

} // namespace world
