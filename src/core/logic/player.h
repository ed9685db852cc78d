// The player controller: mouse look, walking, gravity and jumping with collision against opaque cells,
// hotbar selection, block removal and placement. Pure logic over a plain input snapshot (no window types).
// Main thread; reads the input snapshot and the world's cells, writes the camera, the inventory and cells.
#pragma once

#include <array>

#include <glm/vec3.hpp>

#include "world/inventory.h"
#include "world/world.h"

namespace core {

inline constexpr float MOUSE_SENSITIVITY = 0.1f; // degrees per unit of cursor movement
inline constexpr float PITCH_LIMIT_DEGREES = 89.0f;
inline constexpr float DEGREES_TO_RADIANS = 0.017453292f;
inline constexpr float WALK_SPEED_BLOCKS_PER_SECOND = 4.317f;
inline constexpr float REACH_BLOCKS = 5.0f;
inline constexpr float EYE_HEIGHT_BLOCKS = 1.62f; // eye above the feet
inline constexpr float GRAVITY_BLOCKS_PER_SECOND2 = 28.0f;
inline constexpr float TERMINAL_FALL_SPEED_BLOCKS_PER_SECOND = 60.0f;
inline constexpr float JUMP_HEIGHT_BLOCKS = 1.25f;
// sqrt(2 * gravity * jump height): the take-off speed that peaks at the jump height.
inline constexpr float JUMP_SPEED_BLOCKS_PER_SECOND = 8.3666003f;
// Movement is integrated in sub-steps of at most this length, so the result barely depends on the
// frame rate, and no step moves farther than one block (60 blocks/s / 60).
inline constexpr float MAX_SUBSTEP_SECONDS = 1.0f / 60.0f;
// A longer frame (start-up, a stall) moves the player by this much time only: the world slows down
// for a moment instead of the player jumping through it.
inline constexpr float MAX_MOVE_SECONDS_PER_FRAME = 0.25f;
inline constexpr float PLACE_REPEAT_SECONDS = 0.25f;
inline constexpr int MAX_STACK_COUNT = 64;
inline constexpr glm::vec3 START_EYE_POSITION{0.0f, 80.0f, 0.0f};

/// The keyboard and mouse state of one frame, as polled from the window system.
struct InputSnapshot {
    bool escape = false;
    bool forward = false;                           // W
    bool backward = false;                          // S
    bool left = false;                              // A
    bool right = false;                             // D
    bool jump = false;                              // Space
    std::array<bool, world::HOTBAR_SLOTS> digits{}; // keys 1..9
    bool removeButton = false;                      // left mouse button
    bool placeButton = false;                       // right mouse button
    double cursorX = 0.0;
    double cursorY = 0.0;
    // False while the cursor belongs to a menu or another window: the cursor is followed without
    // turning the view, so capturing it again does not jerk the camera.
    bool mouseCaptured = true;
};

/// The engine's camera and player fields the controller reads and writes, copied in and out per frame.
struct PlayerView {
    glm::vec3 cameraPos{START_EYE_POSITION};
    glm::vec3 cameraFront{0.0f, 0.0f, -1.0f};
    glm::vec3 cameraUp{0.0f, 1.0f, 0.0f};
    float yaw = -90.0f;
    float pitch = 0.0f;
    glm::vec3 boxMin{-0.3f, 0.0f, -0.3f}; // relative to the feet
    glm::vec3 boxMax{0.3f, 1.8f, 0.3f};
    glm::vec3 velocity{0.0f};
};

/// Cursor memory of the mouse look: unset until the first frame, then the previous cursor position.
struct MouseLook {
    bool hasLast = false;
    double lastX = 0.0;
    double lastY = 0.0;
};

/// The player's body for movement: the feet position, kept apart from the eye so that standing on a
/// surface leaves the feet exactly on it (eye - 1.62 + 1.62 would drift in float).
struct PlayerBody {
    glm::vec3 feet{START_EYE_POSITION.x, START_EYE_POSITION.y - EYE_HEIGHT_BLOCKS, START_EYE_POSITION.z};
    bool onGround = false;
};

/// Edge trigger of the place button: one action per press, then one every PLACE_REPEAT_SECONDS held.
struct RepeatTrigger {
    bool wasDown = false;
    float untilRepeatSeconds = 0.0f;

    /// True when the button's state this frame should act.
    bool update(bool down, float dtSeconds);
};

/// Everything the controller keeps between frames.
struct PlayerController {
    MouseLook mouse;
    PlayerBody body;
    bool bodyValid = false; // the feet still belong to the camera position last written
    glm::vec3 lastEye{0.0f};
    RepeatTrigger place;
};

// --- Pieces, each usable on its own ---

/// Updates yaw and pitch from the cursor movement; the first call only records the cursor.
void applyMouseLook(MouseLook& mouse, double cursorX, double cursorY, float& yaw, float& pitch);
/// The unit view direction of yaw and pitch in degrees.
glm::vec3 frontFromAngles(float yawDegrees, float pitchDegrees);
/// Horizontal velocity (y = 0) of the pressed keys: WALK_SPEED_BLOCKS_PER_SECOND along the flattened
/// view direction, diagonals of the same length, opposite keys cancelling.
glm::vec3 walkVelocity(glm::vec3 front, glm::vec3 up, const InputSnapshot& input);
/// The slot of the highest digit key down, or `current` when none is.
int32_t selectHotbarSlot(const std::array<bool, world::HOTBAR_SLOTS>& digits, int32_t current);

/// True for cells the player's box collides with.
bool isSolidCell(const world::World& world, int32_t x, int32_t y, int32_t z);
/// True when the box at `feet` overlaps an opaque cell by more than the contact tolerance.
bool boxOverlapsSolid(const world::World& world, glm::vec3 feet, glm::vec3 boxMin, glm::vec3 boxMax);
/// One movement step of at most MAX_SUBSTEP_SECONDS: jump, gravity, then collision axis by axis (y, x, z).
/// `velocity.x/z` is the walking velocity; `velocity.y` is integrated here.
void stepBody(PlayerBody& body, glm::vec3& velocity, glm::vec3 boxMin, glm::vec3 boxMax, bool jump,
              float dtSeconds, const world::World& world);
/// Moves the body through one frame in sub-steps; the frame time is capped at MAX_MOVE_SECONDS_PER_FRAME.
/// Below y = 0 the player is put back on the highest opaque cell under the box, or at the start position.
void moveBody(PlayerBody& body, glm::vec3& velocity, glm::vec3 boxMin, glm::vec3 boxMax, bool jump,
              float frameSeconds, const world::World& world);

/// Adds one block of `blockId` to an existing stack below MAX_STACK_COUNT, else to the first empty slot.
/// False (the block is lost) when neither exists or the id is air.
bool addToInventory(world::Inventory& inventory, uint16_t blockId);
/// Removes the first non-air cell within reach along the view and puts it into the inventory.
bool removeTargetBlock(glm::vec3 eye, glm::vec3 front, world::World& world, world::Inventory& inventory);
/// Places one block of the selected slot against the face the view ray hits, unless the cell would
/// overlap the player's box at `feet` or the slot is empty. True when a block was placed.
bool placeSelectedBlock(glm::vec3 eye, glm::vec3 front, glm::vec3 feet, glm::vec3 boxMin, glm::vec3 boxMax,
                        world::World& world, world::Inventory& inventory);

// --- The whole frame ---

/// One frame of input in the designed order: Escape, mouse look, view direction, walking and movement,
/// hotbar keys, block removal, block placement. Returns true when the window should close.
bool updatePlayer(PlayerController& controller, const InputSnapshot& input, float dtSeconds, PlayerView& view,
                  world::World& world, world::Inventory& inventory);

} // namespace core
