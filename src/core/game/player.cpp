// The player controller: mouse look, walking with collision, gravity, jumping, flight, hotbar, removal,
// placement.
// Main thread; reads the input snapshot and the world's cells, writes the camera, the inventory and cells.
#include "core/game/player.h"

#include <algorithm>
#include <cmath>
#include <span>

#include <glm/geometric.hpp>

#include "world/block_registry.h"
#include "world/box_collision.h"
#include "world/chunk.h"
#include "world/raycast.h"
#include "world/world_limits.h"

namespace game {

namespace {

// Contact tolerance: a box face this close to a cell face touches it without overlapping. Float
// positions near the start area carry about 1e-5 of rounding, so this absorbs it with room to spare;
// no gap the player could fit through is anywhere near this small.
constexpr float CONTACT_EPSILON = 1e-3f;
int32_t floorToInt(float v) {
    return world::cellCoord(v);
}
int32_t ceilToInt(float v) {
    return -world::cellCoord(-v);
}

glm::vec3 startFeet() {
    return {START_EYE_POSITION.x, START_EYE_POSITION.y - EYE_HEIGHT_BLOCKS, START_EYE_POSITION.z};
}

// The player falls below y = 0 (to be rescued) and is held at the loaded border by its own check.
constexpr world::CollisionRules PLAYER_RULES{false, false};

bool moveAxis(glm::vec3& feet, int axis, float delta, glm::vec3 boxMin, glm::vec3 boxMax,
              const world::World& world) {
    return world::sweepBoxAxis(world, feet, axis, delta, world::BoxExtent{boxMin, boxMax}, PLAYER_RULES);
}

bool finiteFeet(glm::vec3 feet) {
    return std::isfinite(feet.x) && std::isfinite(feet.y) && std::isfinite(feet.z);
}

// Nothing moves the body out of the world's limits (world_limits.h): flying stops at the ceiling,
// the border holds like a wall.
void holdInsideLimits(PlayerBody& body, glm::vec3& velocity) {
    const glm::vec3 held = world::clampIntoLimits(body.feet, startFeet());
    for (int a = 0; a < 3; ++a)
        if (held[a] != body.feet[a]) velocity[a] = 0.0f;
    body.feet = held;
}

// Below the world: stand on the highest opaque cell under the box's footprint, or start over at the
// start position when those columns are empty (not loaded, or dug out).
void rescue(PlayerBody& body, glm::vec3& velocity, glm::vec3 boxMin, glm::vec3 boxMax,
            const world::World& world) {
    const int32_t x0 = floorToInt(body.feet.x + boxMin.x + CONTACT_EPSILON);
    const int32_t x1 = floorToInt(body.feet.x + boxMax.x - CONTACT_EPSILON);
    const int32_t z0 = floorToInt(body.feet.z + boxMin.z + CONTACT_EPSILON);
    const int32_t z1 = floorToInt(body.feet.z + boxMax.z - CONTACT_EPSILON);
    velocity.y = 0.0f;
    body.onGround = false;
    for (int32_t y = world::CHUNK_HEIGHT - 1; y >= 0; --y) {
        for (int32_t x = x0; x <= x1; ++x) {
            for (int32_t z = z0; z <= z1; ++z) {
                if (isSolidCell(world, x, y, z)) {
                    body.feet.y = float(y + 1) - boxMin.y;
                    body.onGround = true;
                    return;
                }
            }
        }
    }
    body.feet = startFeet();
}

// A camera put inside terrain from outside (a player file from an older world, edited chunk files)
// would leave the player buried: move up cell by cell to the first place where the box is free.
void liftOutOfCells(PlayerBody& body, glm::vec3 boxMin, glm::vec3 boxMax, const world::World& world) {
    if (!finiteFeet(body.feet) || !world::positionInsideLimits(body.feet)) return; // moveBody sees to it
    while (body.feet.y < float(world::CHUNK_HEIGHT) && boxOverlapsSolid(world, body.feet, boxMin, boxMax)) {
        body.feet.y = std::floor(body.feet.y + CONTACT_EPSILON) + 1.0f;
    }
}

} // namespace

int RepeatTrigger::update(int presses, bool down, float dtSeconds, float pressedAgo, float releasedAgo) {
    const float frame = std::max(dtSeconds, 0.0f);
    int acted = 0;
    if (presses > 0) {
        // Every press acts, even one released before the frame saw it down; a press still held starts
        // the repeat period afresh, counted from the press itself.
        wasDown = down;
        untilRepeatSeconds = BUTTON_REPEAT_SECONDS - std::clamp(pressedAgo, 0.0f, frame);
        if (!down || untilRepeatSeconds > 0.0f) return presses;
        acted = presses; // a slow frame: the first repeat is already due
    } else {
        if (!wasDown) return 0;
        // Held for the whole frame, or until the release when it came during the frame.
        untilRepeatSeconds -= down ? frame : frame - std::clamp(releasedAgo, 0.0f, frame);
        wasDown = down;
        if (untilRepeatSeconds > 0.0f) return 0;
    }
    // Every repeat that fell due during the frame acts, so the rate follows the time held even when
    // frames are slower than the period; the remainder carries over. Past the catch-up bound the
    // period starts afresh.
    int repeats = 0;
    while (untilRepeatSeconds <= 0.0f && repeats < BUTTON_MAX_REPEATS_PER_FRAME) {
        untilRepeatSeconds += BUTTON_REPEAT_SECONDS;
        ++repeats;
    }
    if (untilRepeatSeconds <= 0.0f) untilRepeatSeconds = BUTTON_REPEAT_SECONDS;
    return acted + repeats;
}

// --- Looking ---

void applyMouseLook(double dx, double dy, float sensitivity, float& yaw, float& pitch) {
    const float xOffset = float(dx);
    const float yOffset = float(-dy); // screen y grows downwards
    yaw += xOffset * sensitivity;
    pitch += yOffset * sensitivity;
    if (pitch > PITCH_LIMIT_DEGREES) pitch = PITCH_LIMIT_DEGREES;
    if (pitch < -PITCH_LIMIT_DEGREES) pitch = -PITCH_LIMIT_DEGREES;
}

glm::vec3 frontFromAngles(float yawDegrees, float pitchDegrees) {
    const float yawRad = yawDegrees * DEGREES_TO_RADIANS;
    const float pitchRad = pitchDegrees * DEGREES_TO_RADIANS;
    return glm::normalize(glm::vec3(std::cos(yawRad) * std::cos(pitchRad), std::sin(pitchRad),
                                    std::sin(yawRad) * std::cos(pitchRad)));
}

// --- Walking ---

glm::vec3 walkVelocity(glm::vec3 front, glm::vec3 up, const InputSnapshot& input, float speed) {
    glm::vec3 forward{front.x, 0.0f, front.z};
    if (glm::length(forward) < 1e-6f) {
        // Only reachable with a pitch outside the clamp; walk along +x rather than along nothing.
        forward = glm::vec3(1.0f, 0.0f, 0.0f);
    }
    forward = glm::normalize(forward);
    const glm::vec3 right = glm::normalize(glm::cross(forward, up));
    glm::vec3 movement{0.0f};
    if (input.forward) movement += forward;
    if (input.backward) movement -= forward;
    if (input.left) movement -= right;
    if (input.right) movement += right;
    movement.y = 0.0f;
    const float length = glm::length(movement);
    // Opposite keys leave a vector of rounding noise at most; treat that as standing still.
    if (length < 1e-4f) return glm::vec3(0.0f);
    return movement / length * speed;
}

int32_t selectHotbarSlot(const std::array<bool, world::HOTBAR_SLOTS>& digits, int32_t current) {
    for (int32_t i = 0; i < world::HOTBAR_SLOTS; ++i) {
        if (digits[size_t(i)]) current = i;
    }
    return current;
}

// --- Collision and movement ---

bool isSolidCell(const world::World& world, int32_t x, int32_t y, int32_t z) {
    return world::blocksBox(world, x, y, z, PLAYER_RULES);
}

bool boxOverlapsSolid(const world::World& world, glm::vec3 feet, glm::vec3 boxMin, glm::vec3 boxMax) {
    return world::boxOverlapsBlocking(world, feet, world::BoxExtent{boxMin, boxMax}, PLAYER_RULES);
}

Immersion immersionOf(const world::World& world, glm::vec3 feet, glm::vec3 boxMin, glm::vec3 boxMax) {
    Immersion found;
    const glm::vec3 lo = feet + boxMin, hi = feet + boxMax;
    for (int32_t x = floorToInt(lo.x + CONTACT_EPSILON); x <= floorToInt(hi.x - CONTACT_EPSILON); ++x)
        for (int32_t y = floorToInt(lo.y + CONTACT_EPSILON); y <= floorToInt(hi.y - CONTACT_EPSILON); ++y)
            for (int32_t z = floorToInt(lo.z + CONTACT_EPSILON); z <= floorToInt(hi.z - CONTACT_EPSILON);
                 ++z) {
                const uint16_t id = world.getBlock(x, y, z).id;
                found.water = found.water || world::isWaterId(id);
                found.lava = found.lava || world::isLavaId(id);
            }
    return found;
}

void stepBody(PlayerBody& body, glm::vec3& velocity, glm::vec3 boxMin, glm::vec3 boxMax,
              const VerticalControl& vertical, float dtSeconds, const world::World& world) {
    if (!(dtSeconds > 0.0f)) return;
    const Immersion immersion = vertical.flying ? Immersion{} : immersionOf(world, body.feet, boxMin, boxMax);
    float dy = 0.0f;
    float across = 1.0f; // share of the walking velocity the medium lets through
    if (!vertical.flying && (immersion.water || immersion.lava)) {
        // Swimming: a slow sink that Space turns into a slow rise; lava is thicker still.
        const SwimRules& rules = immersion.lava ? LAVA_SWIM : WATER_SWIM;
        across = rules.walkFactor;
        if (vertical.up) {
            velocity.y = std::min(velocity.y + rules.riseAcceleration * dtSeconds, rules.riseSpeed);
        } else {
            velocity.y = std::max(velocity.y - rules.sinkAcceleration * dtSeconds, -rules.sinkSpeed);
        }
        dy = velocity.y * dtSeconds;
    } else if (vertical.flying) {
        // Hovering unless a vertical key is held; both held cancel.
        velocity.y = (float(vertical.up) - float(vertical.down)) * FLY_VERTICAL_SPEED_BLOCKS_PER_SECOND;
        dy = velocity.y * dtSeconds;
    } else {
        if (vertical.up && body.onGround) velocity.y = JUMP_SPEED_BLOCKS_PER_SECOND;
        const float startVy = velocity.y;
        velocity.y = std::max(velocity.y - GRAVITY_BLOCKS_PER_SECOND2 * dtSeconds,
                              -TERMINAL_FALL_SPEED_BLOCKS_PER_SECOND);
        // The mean of the step's start and end speed is exact under constant gravity, so a jump peaks
        // at the same height whatever the step length.
        dy = 0.5f * (startVy + velocity.y) * dtSeconds;
    }

    // Vertical first, so that the horizontal moves of this step already know about the ground.
    if (moveAxis(body.feet, 1, dy, boxMin, boxMax, world)) {
        body.onGround = dy < 0.0f;
        velocity.y = 0.0f;
    } else {
        body.onGround = false;
    }
    // Each horizontal axis on its own: blocked on one, the player still slides along the other.
    moveAxis(body.feet, 0, velocity.x * across * dtSeconds, boxMin, boxMax, world);
    moveAxis(body.feet, 2, velocity.z * across * dtSeconds, boxMin, boxMax, world);
}

void moveBody(PlayerBody& body, glm::vec3& velocity, glm::vec3 boxMin, glm::vec3 boxMax,
              const VerticalControl& vertical, float frameSeconds, const world::World& world) {
    if (!finiteFeet(body.feet)) {
        body.feet = startFeet();
        body.onGround = false;
    }
    holdInsideLimits(body, velocity);
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(velocity[a])) velocity[a] = 0.0f;
    float remaining = std::min(frameSeconds, MAX_MOVE_SECONDS_PER_FRAME);
    if (!(remaining > 0.0f)) return;
    const int steps = std::max(1, ceilToInt(remaining / MAX_SUBSTEP_SECONDS));
    const float stepSeconds = remaining / float(steps);
    for (int i = 0; i < steps; ++i) {
        stepBody(body, velocity, boxMin, boxMax, vertical, stepSeconds, world);
        if (body.feet.y < 0.0f) rescue(body, velocity, boxMin, boxMax, world);
        holdInsideLimits(body, velocity);
    }
}

void moveBody(PlayerBody& body, glm::vec3& velocity, glm::vec3 boxMin, glm::vec3 boxMax, bool jump,
              float frameSeconds, const world::World& world) {
    moveBody(body, velocity, boxMin, boxMax, VerticalControl{false, jump, false}, frameSeconds, world);
}

// --- Blocks and the inventory ---

bool addToInventory(world::Inventory& inventory, uint16_t blockId) {
    if (blockId == 0) return false;
    for (world::ItemStack& stack : inventory.slots) {
        if (stack.blockId == blockId && stack.count > 0 && stack.count < MAX_STACK_COUNT) {
            ++stack.count;
            return true;
        }
    }
    for (world::ItemStack& stack : inventory.slots) {
        if (stack.count == 0) {
            stack = {blockId, 1};
            return true;
        }
    }
    return false;
}

bool removeTargetBlock(glm::vec3 eye, glm::vec3 front, world::World& world, world::Inventory& inventory) {
    const world::RaycastHit hit = world::raycastBlock(eye, front, REACH_BLOCKS, world);
    if (!hit.hit) return false;
    const uint16_t removedId = world.getBlock(hit.block).id;
    // The floor of the world stays: without it the player would fall out below y = 0.
    if (world::BlockRegistry::instance().isUnbreakable(removedId)) return false;
    world.setBlock(hit.block, world::Block{});
    // A lit relay is a relay that the tick switched on.
    addToInventory(inventory, removedId == world::RELAY_ON ? world::RELAY_OFF : removedId);
    return true;
}

uint8_t relayFacingAway(glm::vec3 front) {
    // Facing 0..3 puts the output at +z, -x, -z, +x: the one the view points along most.
    if (std::fabs(front.x) > std::fabs(front.z)) return front.x > 0.0f ? 3 : 1;
    return front.z > 0.0f ? 0 : 2;
}

EditCue editCue(std::span<const world::CellWrite> writes) {
    if (writes.empty()) return EditCue::None;
    return writes.front().block.id == 0 ? EditCue::Dig : EditCue::Place;
}

bool placeSelectedBlock(glm::vec3 eye, glm::vec3 front, glm::vec3 feet, glm::vec3 boxMin, glm::vec3 boxMax,
                        world::World& world, world::Inventory& inventory) {
    const int32_t slot = inventory.selectedSlot;
    if (slot < 0 || size_t(slot) >= inventory.slots.size()) return false;
    world::ItemStack& stack = inventory.slots[size_t(slot)];
    if (stack.count == 0 || stack.blockId == 0) return false;

    const world::RaycastHit hit = world::raycastBlock(eye, front, REACH_BLOCKS, world);
    if (!hit.hit) return false;
    const glm::ivec3 target = hit.block + hit.normal;
    if (target.y < 0 || target.y >= world::CHUNK_HEIGHT) return false;
    // The face of the border's last cell leads out of the world: nothing is built there.
    if (!world::chunkInsideLimits({world::chunkCoord(target.x), world::chunkCoord(target.z)})) return false;
    // Only into empty cells (air, or flowing fluid the ray looked through): the face cell is one of
    // those unless the eye itself sits inside a block.
    const world::Block old = world.getBlock(target);
    if (old.id != 0 && !world::isFlowingFluid(old)) return false;

    // What the player's box would collide with may not be placed around it; fluids, dust and
    // torches may.
    const world::BlockRegistry& registry = world::BlockRegistry::instance();
    const float height = registry.solidHeight(stack.blockId);
    const glm::vec3 lo = feet + boxMin;
    const glm::vec3 hi = feet + boxMax;
    bool overlapsPlayer = height > 0.0f;
    for (int a = 0; a < 3; ++a) {
        const float cellLo = float(target[a]);
        const float cellHi = cellLo + (a == 1 ? height : 1.0f);
        if (cellLo >= hi[a] - CONTACT_EPSILON || cellHi <= lo[a] + CONTACT_EPSILON) overlapsPlayer = false;
    }
    if (overlapsPlayer) return false;

    // A fluid goes in as a source (level 0); a relay faces away from the player, its output on the
    // side the view points to.
    const uint16_t id = stack.blockId == world::RELAY_ON ? world::RELAY_OFF : stack.blockId;
    const uint8_t state = id == world::RELAY_OFF ? relayFacingAway(front) : 0;
    world.setBlock(target, world::Block{id, 0, state});
    --stack.count;
    if (stack.count == 0) stack = world::ItemStack{};
    return true;
}

// --- The whole frame ---

bool updatePlayer(PlayerController& controller, const InputSnapshot& input, float dtSeconds,
                  world::World& world, world::Inventory& inventory) {
    PlayerView& view = controller.view;
    const bool requestClose = input.escape;

    if (input.mouseCaptured)
        applyMouseLook(input.lookDx, input.lookDy, controller.mouseSensitivity, view.yaw, view.pitch);
    view.pitch = std::clamp(view.pitch, -PITCH_LIMIT_DEGREES, PITCH_LIMIT_DEGREES);
    view.cameraFront = frontFromAngles(view.yaw, view.pitch);

    if (input.flightToggles % 2 == 1) {
        controller.flying = !controller.flying;
        view.velocity.y = 0.0f; // taking off hovers; landing starts a fall from rest
    }
    const float speed = controller.flying ? FLY_SPEED_BLOCKS_PER_SECOND : WALK_SPEED_BLOCKS_PER_SECOND;
    const glm::vec3 walk = walkVelocity(view.cameraFront, view.cameraUp, input, speed);
    view.velocity.x = walk.x;
    view.velocity.z = walk.z;

    // The feet follow the camera whenever someone else put the camera somewhere (start-up, a load).
    const glm::vec3 eyeOffset{0.0f, EYE_HEIGHT_BLOCKS, 0.0f};
    if (!controller.bodyValid || view.cameraPos != controller.lastEye) {
        controller.body.feet = view.cameraPos - eyeOffset;
        controller.body.onGround = false;
        controller.bodyValid = true;
        liftOutOfCells(controller.body, view.boxMin, view.boxMax, world);
    }
    const VerticalControl vertical{controller.flying, input.jump, controller.flying && input.sink};
    moveBody(controller.body, view.velocity, view.boxMin, view.boxMax, vertical, dtSeconds, world);
    view.cameraPos = controller.body.feet + eyeOffset;
    controller.lastEye = view.cameraPos;

    inventory.selectedSlot = selectHotbarSlot(input.digits, inventory.selectedSlot);

    // Both buttons act once per press, then at the repeat rate while held.
    for (int n = controller.remove.update(input.removePresses, input.removeButton, dtSeconds,
                                          input.removePressedAgo, input.removeReleasedAgo);
         n > 0; --n)
        removeTargetBlock(view.cameraPos, view.cameraFront, world, inventory);
    for (int n = controller.place.update(input.placePresses, input.placeButton, dtSeconds,
                                         input.placePressedAgo, input.placeReleasedAgo);
         n > 0; --n)
        placeSelectedBlock(view.cameraPos, view.cameraFront, controller.body.feet, view.boxMin, view.boxMax,
                           world, inventory);
    return requestClose;
}

} // namespace game
