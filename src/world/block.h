// One world cell and the face/direction order shared by the whole world model.
// Plain data, used on every thread; a Block is copied and stored as one 4-byte value.
#pragma once

#include <cstdint>

namespace world {

/// One cell: block id (0 = air), light (sky in the high nibble, block light in the low nibble), state bits.
struct Block {
    uint16_t id = 0;
    uint8_t light = 0;
    uint8_t state = 0;

    uint8_t skyLight() const { return uint8_t(light >> 4); }
    uint8_t blockLight() const { return uint8_t(light & 0x0F); }
    void setSkyLight(uint8_t level) { light = uint8_t((light & 0x0F) | ((level & 0x0F) << 4)); }
    void setBlockLight(uint8_t level) { light = uint8_t((light & 0xF0) | (level & 0x0F)); }

    friend bool operator==(const Block&, const Block&) = default;
};
static_assert(sizeof(Block) == 4, "a cell is stored and sent as exactly 4 bytes");

/// Face and direction order used throughout the world model: +X, -X, +Y, -Y, +Z, -Z.
enum class BlockFace : int { PosX = 0, NegX = 1, PosY = 2, NegY = 3, PosZ = 4, NegZ = 5 };

/// Unit offsets of the six directions, in BlockFace order.
inline constexpr int FACE_DIRECTIONS[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                              {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};

// Block ids the world tick scans for: relays and fluids. Their records come from the engine's second
// built-in table (SIMULATED_BLOCK_TABLE), read after the designed one.
inline constexpr uint16_t RELAY_OFF = 93;
inline constexpr uint16_t RELAY_ON = 94;
inline constexpr uint16_t FLUID_RUNNY = 102;
inline constexpr uint16_t FLUID_VISCOUS = 103;
// Table blocks that the signal pass reads: dust carries power, the torch is a constant source.
inline constexpr uint16_t REDSTONE_DUST = 55;
inline constexpr uint16_t REDSTONE_TORCH = 76;

/// Where a relay of facing 0..3 (its state's bits 0-1) puts its power: the offset of its output cell.
inline constexpr int RELAY_OUTPUT_OFFSETS[4][3] = {{0, 0, 1}, {-1, 0, 0}, {0, 0, -1}, {1, 0, 0}};

/// True for the ids the world tick scans for (relays and fluids).
inline constexpr bool isTickedId(uint16_t id) {
    return id == RELAY_OFF || id == RELAY_ON || id == FLUID_RUNNY || id == FLUID_VISCOUS;
}

// Table blocks the simulation treats specially: still fluids (the generated seas and pools, and the
// palette's building blocks), which wake into flowing sources when a cell beside them opens.
inline constexpr uint16_t STILL_WATER = 8;
inline constexpr uint16_t STILL_LAVA = 10;

/// Water (still or runny) and lava (still or viscous) count as one fluid each: faces between them
/// are not drawn, and one feeds the other.
inline constexpr bool isWaterId(uint16_t id) {
    return id == STILL_WATER || id == FLUID_RUNNY;
}
inline constexpr bool isLavaId(uint16_t id) {
    return id == STILL_LAVA || id == FLUID_VISCOUS;
}
inline constexpr bool isFluidId(uint16_t id) {
    return isWaterId(id) || isLavaId(id);
}
/// The same fluid: both water or both lava.
inline constexpr bool sameFluid(uint16_t a, uint16_t b) {
    return (isWaterId(a) && isWaterId(b)) || (isLavaId(a) && isLavaId(b));
}
/// A fluid's level 0..7 (0: a source). Still fluids are sources.
inline constexpr int fluidLevel(Block cell) {
    return (cell.id == FLUID_RUNNY || cell.id == FLUID_VISCOUS) ? (cell.state & 7) : 0;
}
/// A flowing cell: a runny or viscous fluid cell that is not a source. The view ray passes through it.
inline constexpr bool isFlowingFluid(Block cell) {
    return (cell.id == FLUID_RUNNY || cell.id == FLUID_VISCOUS) && (cell.state & 7) != 0;
}
/// Cells whose change may change dust power: dust, torches and relays.
inline constexpr bool isSignalId(uint16_t id) {
    return id == REDSTONE_DUST || id == REDSTONE_TORCH || id == RELAY_OFF || id == RELAY_ON;
}

} // namespace world
