// The player controller: mouse look, walking, gravity and jumping with collision against solid cells,
// swimming, flight, hotbar selection, block removal and placement. Pure logic over a plain input snapshot of
// one frame's presses and held state (no window types). Main thread; reads the input snapshot and the world's
// cells, writes the camera, the inventory and cells.
#pragma once

#include <array>
#include <span>

#include <glm/vec3.hpp>

#include "world/inventory.h"
#include "world/inventory_edit.h"
#include "world/world.h"

namespace game {

inline constexpr float MOUSE_SENSITIVITY = 0.1f; // default degrees per unit of cursor movement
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
// Flight: no gravity, Space rises and Left Shift sinks at the vertical speed.
inline constexpr float FLY_SPEED_BLOCKS_PER_SECOND = 10.9f;
inline constexpr float FLY_VERTICAL_SPEED_BLOCKS_PER_SECOND = 7.5f;
// Removal and placement act on a press, then once per this period while the button stays down.
inline constexpr float BUTTON_REPEAT_SECONDS = 0.25f;
// Repeats one slow frame may catch up: a second of holding. A longer stall does not dig a trench.
inline constexpr int BUTTON_MAX_REPEATS_PER_FRAME = 4;
inline constexpr int MAX_STACK_COUNT = world::FULL_STACK;
inline constexpr glm::vec3 START_EYE_POSITION{0.0f, 80.0f, 0.0f};

/// How a body moves in a fluid: a share of the walking speed, a sink towards a slow terminal speed,
/// and with Space a rise (blocks per second, and per second squared).
struct SwimRules {
    float walkFactor;
    float sinkSpeed;
    float sinkAcceleration;
    float riseSpeed;
    float riseAcceleration;
};
inline constexpr SwimRules WATER_SWIM{0.5f, 2.0f, 8.0f, 3.0f, 14.0f};
inline constexpr SwimRules LAVA_SWIM{0.3f, 1.0f, 5.0f, 1.5f, 8.0f};

/// The fluids a box overlaps.
struct Immersion {
    bool water = false;
    bool lava = false;
};

/// One frame of input: what was pressed since the last frame, and what is held down now.
struct InputSnapshot {
    bool escape = false;                            // quit: pressed while nothing else wanted it
    bool forward = false;                           // W held
    bool backward = false;                          // S held
    bool left = false;                              // A held
    bool right = false;                             // D held
    bool jump = false;                              // Space held: jump, or rise while flying
    bool sink = false;                              // Left Shift held: sink while flying
    int flightToggles = 0;                          // presses of F
    std::array<bool, world::HOTBAR_SLOTS> digits{}; // keys 1..9 pressed
    int removePresses = 0;                          // presses of the left mouse button
    bool removeButton = false;                      // left mouse button held
    int placePresses = 0;                           // presses of the right mouse button
    bool placeButton = false;                       // right mouse button held
    // When the button's last press and release came, in seconds before this frame (0 to the frame
    // time): the repeats follow the time the button was really held, not the frames that saw it.
    float removePressedAgo = 0.0f;
    float removeReleasedAgo = 0.0f;
    float placePressedAgo = 0.0f;
    float placeReleasedAgo = 0.0f;
    // Travel of the captured cursor in screen units (y grows downwards); a capture or a jump of the
    // pointer never shows up here, only motion.
    double lookDx = 0.0;
    double lookDy = 0.0;
    // False while the cursor belongs to a menu or another window: travel does not turn the view.
    bool mouseCaptured = true;
};

/// The player's eye and body as the rest of the game sees them: the camera that rendering, saving,
/// sounds and the network read, the collision box (relative to the feet) and the velocity.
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

/// The player's body for movement: the feet position, kept apart from the eye so that standing on a
/// surface leaves the feet exactly on it (eye - 1.62 + 1.62 would drift in float).
struct PlayerBody {
    glm::vec3 feet{START_EYE_POSITION.x, START_EYE_POSITION.y - EYE_HEIGHT_BLOCKS, START_EYE_POSITION.z};
    bool onGround = false;
};

/// A button's actions: one per press, then one every BUTTON_REPEAT_SECONDS while it stays down.
struct RepeatTrigger {
    bool wasDown = false; // held since a press this trigger saw
    float untilRepeatSeconds = 0.0f;

    /// How often the button acts this frame, given its presses since the last frame, whether it is
    /// down now, and how long before this frame its last press and (when it is up) its release came.
    /// Repeats fall every BUTTON_REPEAT_SECONDS after the press while it is held; a slow frame catches
    /// up to BUTTON_MAX_REPEATS_PER_FRAME of them. A button already held when it started to count (the click
    /// that captured the cursor) does not act until it is pressed again.
    int update(int presses, bool down, float dtSeconds, float pressedAgo = 0.0f, float releasedAgo = 0.0f);
};

/// What moves the body vertically in one frame.
struct VerticalControl {
    bool flying = false;
    bool up = false;   // walking: jump; flying: rise
    bool down = false; // flying: sink
};

/// The player's whole state: the camera and body everyone reads (`view`) and what the controller keeps
/// between frames. Code that puts the camera elsewhere (a load, a spawn) writes `view.cameraPos`; the
/// feet follow it on the next frame.
struct PlayerController {
    PlayerView view;
    PlayerBody body;
    bool bodyValid = false; // the feet still belong to the camera position last written
    glm::vec3 lastEye{0.0f};
    bool flying = false; // on and off with F only; touching the ground does not end it
    float mouseSensitivity = MOUSE_SENSITIVITY;
    RepeatTrigger remove;
    RepeatTrigger place;
};

// --- Pieces, each usable on its own ---

/// Turns yaw and pitch by a cursor travel (screen y down) times `sensitivity` degrees per unit;
/// pitch stays within the limit, yaw is never wrapped.
void applyMouseLook(double dx, double dy, float sensitivity, float& yaw, float& pitch);
/// The unit view direction of yaw and pitch in degrees.
glm::vec3 frontFromAngles(float yawDegrees, float pitchDegrees);
/// Horizontal velocity (y = 0) of the pressed keys: `speed` along the flattened view direction,
/// diagonals of the same length, opposite keys cancelling.
glm::vec3 walkVelocity(glm::vec3 front, glm::vec3 up, const InputSnapshot& input,
                       float speed = WALK_SPEED_BLOCKS_PER_SECOND);
/// The slot of the highest digit key down, or `current` when none is.
int32_t selectHotbarSlot(const std::array<bool, world::HOTBAR_SLOTS>& digits, int32_t current);

/// True for cells the player's box collides with.
bool isSolidCell(const world::World& world, int32_t x, int32_t y, int32_t z);
/// True when the box at `feet` overlaps an opaque cell by more than the contact tolerance.
bool boxOverlapsSolid(const world::World& world, glm::vec3 feet, glm::vec3 boxMin, glm::vec3 boxMax);
/// Which fluids the box at `feet` overlaps (water, still or runny; lava, still or viscous).
Immersion immersionOf(const world::World& world, glm::vec3 feet, glm::vec3 boxMin, glm::vec3 boxMax);
/// One movement step of at most MAX_SUBSTEP_SECONDS, then collision axis by axis (y, x, z). Walking:
/// jump, gravity. In a fluid (and not flying): the swim rules of the thickest fluid the box overlaps,
/// lava before water. Flying: the vertical keys set velocity.y, no gravity. `velocity.x/z` is the walking
/// velocity; `velocity.y` is integrated here.
void stepBody(PlayerBody& body, glm::vec3& velocity, glm::vec3 boxMin, glm::vec3 boxMax,
              const VerticalControl& vertical, float dtSeconds, const world::World& world);
/// Moves the body through one frame in sub-steps; the frame time is capped at MAX_MOVE_SECONDS_PER_FRAME.
/// Below y = 0 the player is put back on the highest opaque cell under the box, or at the start position.
void moveBody(PlayerBody& body, glm::vec3& velocity, glm::vec3 boxMin, glm::vec3 boxMax,
              const VerticalControl& vertical, float frameSeconds, const world::World& world);
/// Walking (no flight), with `jump` as the vertical key.
void moveBody(PlayerBody& body, glm::vec3& velocity, glm::vec3 boxMin, glm::vec3 boxMax, bool jump,
              float frameSeconds, const world::World& world);

/// Adds one block of `blockId` to an existing stack below MAX_STACK_COUNT, else to the first empty slot.
/// False (the block is lost) when neither exists or the id is air.
bool addToInventory(world::Inventory& inventory, uint16_t blockId);
/// Removes the first cell the view ray hits within reach (flowing fluid is looked through) and puts
/// it into the inventory; an unbreakable block (bedrock) stays. True when a cell was removed.
bool removeTargetBlock(glm::vec3 eye, glm::vec3 front, world::World& world, world::Inventory& inventory);
/// What the cells an input step wrote (as the world recorded them, in order) sound like: a dig when
/// the first one became air, a placement when it became a block, nothing without writes. A dug cell
/// is written before the fluids it wakes beside it.
enum class EditCue { None, Dig, Place };
EditCue editCue(std::span<const world::CellWrite> writes);

/// The facing of a relay placed by a player looking along `front`: its output on the side the view
/// points to most.
uint8_t relayFacingAway(glm::vec3 front);
/// Places one block of the selected slot against the face the view ray hits, into air or flowing
/// fluid, unless the block is solid and would overlap the player's box at `feet`, or the slot is
/// empty. Fluids go in as sources, relays facing away from the player. True when a block was placed.
bool placeSelectedBlock(glm::vec3 eye, glm::vec3 front, glm::vec3 feet, glm::vec3 boxMin, glm::vec3 boxMax,
                        world::World& world, world::Inventory& inventory);

// --- The whole frame ---

/// One frame of input: Escape, mouse look, view direction, flight toggle, walking or flying with
/// movement, hotbar keys, block removal, block placement. Returns true when the window should close.
bool updatePlayer(PlayerController& controller, const InputSnapshot& input, float dtSeconds,
                  world::World& world, world::Inventory& inventory);

} // namespace game
