// Box collision against the world's cells: overlap tests and flush-stopping axis sweeps.
// Main thread (reads the World's cells).
#include "world/box_collision.h"

#include <cmath>

#include "world/block_registry.h"

namespace world {

namespace {

// Tests and moves boxes by turning their float bounds into ranges of whole cells and asking
// blocksBox about the cells in them. Bounds are pulled inwards by BOX_CONTACT_EPSILON, so a box
// resting on a surface does not count as inside it. sweepBoxAxis walks layer by layer along one
// axis through layerBlocked and writes the new feet position, so a diagonal move takes one sweep
// per axis, each starting from the feet the last one left. liftBoxOutOfCells repeats the overlap
// test at rising heights. No state is kept between calls.
int32_t floorToInt(float v) {
    // Floor comes before the cast because a bare cast truncates towards zero: -0.3 must land in
    // cell -1, not 0.
    return int32_t(std::floor(v));
}
int32_t ceilToInt(float v) {
    return int32_t(std::ceil(v));
}

bool columnLoaded(const World& world, int32_t x, int32_t z) {
    return world.findChunk(chunkCoord(x), chunkCoord(z)) != nullptr;
}

// Whether a blocking cell lies in layer `c` of `axis` across the box's extent on the two other axes.
// With `stopAtUnloaded`, a horizontal layer also blocks where its column is not loaded.
bool layerBlocked(const World& world, int axis, int32_t c, glm::vec3 lo, glm::vec3 hi,
                  const CollisionRules& rules) {
    // The two other axes follow cyclically, so axis 1 (y) gives a1 = 2 (z) and a2 = 0 (x).
    const int a1 = (axis + 1) % 3;
    const int a2 = (axis + 2) % 3;
    // Shrinking the extent keeps cells that are merely touched out of the range. A side ending at
    // exactly 5.0 gives floor(4.999) = 4, so a wall in cell 5 does not hinder a box sliding along
    // it.
    const int32_t from1 = floorToInt(lo[a1] + BOX_CONTACT_EPSILON),
                  to1 = floorToInt(hi[a1] - BOX_CONTACT_EPSILON);
    const int32_t from2 = floorToInt(lo[a2] + BOX_CONTACT_EPSILON),
                  to2 = floorToInt(hi[a2] - BOX_CONTACT_EPSILON);
    glm::ivec3 p{0};
    p[axis] = c;
    for (int32_t i = from1; i <= to1; ++i) {
        p[a1] = i;
        for (int32_t j = from2; j <= to2; ++j) {
            p[a2] = j;
            if (blocksBox(world, p.x, p.y, p.z, rules)) return true;
            // Vertical layers skip this test: a move along y stays in the columns the box already
            // covers, so it cannot cross a border.
            if (rules.stopAtUnloaded && axis != 1 && !columnLoaded(world, p.x, p.z)) return true;
        }
    }
    return false;
}

} // namespace

bool blocksBox(const World& world, int32_t x, int32_t y, int32_t z, const CollisionRules& rules) {
    // Answered before the world is read, so the floor holds whether or not the column is loaded.
    if (y < 0 && rules.floorBelowZero) return true;
    return BlockRegistry::instance().get(world.getBlock(x, y, z).id).isOpaque;
}

// Only floorBelowZero matters here. stopAtUnloaded has no effect on an overlap test, so callers
// that care about missing chunks use boxOnLoadedColumns.
bool boxOverlapsBlocking(const World& world, glm::vec3 feet, const BoxExtent& box,
                         const CollisionRules& rules) {
    const glm::vec3 lo = feet + box.min;
    const glm::vec3 hi = feet + box.max;
    for (int32_t x = floorToInt(lo.x + BOX_CONTACT_EPSILON); x <= floorToInt(hi.x - BOX_CONTACT_EPSILON); ++x)
        for (int32_t y = floorToInt(lo.y + BOX_CONTACT_EPSILON); y <= floorToInt(hi.y - BOX_CONTACT_EPSILON);
             ++y)
            for (int32_t z = floorToInt(lo.z + BOX_CONTACT_EPSILON);
                 z <= floorToInt(hi.z - BOX_CONTACT_EPSILON); ++z)
                if (blocksBox(world, x, y, z, rules)) return true;
    return false;
}

bool sweepBoxAxis(const World& world, glm::vec3& feet, int axis, float delta, const BoxExtent& box,
                  const CollisionRules& rules) {
    // A zero move reports no stop even when the box is pressed against a wall.
    if (delta == 0.0f) return false;
    const glm::vec3 lo = feet + box.min;
    const glm::vec3 hi = feet + box.max;
    if (delta > 0.0f) {
        const float face = hi[axis];
        // First layer not yet entered. A face at 4.3 starts at 5, which leaves out layer 4 that
        // the box already overlaps; a face at exactly 5.0 also starts at 5, so a touching wall
        // stops it at once.
        const int32_t first = ceilToInt(face - BOX_CONTACT_EPSILON);
        // The tolerance makes a move ending just short of a layer test it too. From 4.3, a delta
        // of 0.2 gives last = 4, below first, so the loop is skipped; a delta of 1.0 gives 5.
        const int32_t last = floorToInt(face + delta + BOX_CONTACT_EPSILON);
        for (int32_t c = first; c <= last; ++c) {
            if (layerBlocked(world, axis, c, lo, hi, rules)) {
                feet[axis] = float(c) - box.max[axis];
                return true;
            }
        }
    } else {
        const float face = lo[axis];
        // Layer c has its upper surface at c + 1, hence the -1 here and below. A bottom face at
        // 3.0 moving by -0.5 gives first = 2 and last = 2, and a block there leaves the face at
        // 3.0.
        const int32_t first = floorToInt(face + BOX_CONTACT_EPSILON) - 1;
        const int32_t last = ceilToInt(face + delta - BOX_CONTACT_EPSILON) - 1;
        for (int32_t c = first; c >= last; --c) {
            if (layerBlocked(world, axis, c, lo, hi, rules)) {
                // Set, not added: landing leaves the feet exactly on the surface.
                feet[axis] = float(c + 1) - box.min[axis];
                return true;
            }
        }
    }
    // Reached only when no layer blocked, so the whole delta applies.
    feet[axis] += delta;
    return false;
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
