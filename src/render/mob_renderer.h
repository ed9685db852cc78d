// Mob renderer: every mob it is given (the game's own, or those a host announced) drawn as a small box
// model (body, head with eyes, four legs) in its own colours, turned to face its walking direction and
// lit by the light of its cell the way the world shader lights terrain. Main thread, while the GL
// context exists.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "world/entities/mobs.h"
#include "world/world.h"

namespace render {

class Shader;

/// Brightness of a mob standing at `position` at `timeOfDay`: the sky light of its cell scaled by the
/// day factor, or its block light if brighter, at least 0.05 (the terrain's floor).
float mobLight(const world::World& world, glm::vec3 position, float timeOfDay);

/// Model matrix of a mob: the model's forward axis (+x) turned onto the horizontal `direction` (kept
/// as +x when it has no horizontal part), then moved to `position` (the middle of its feet).
glm::mat4 mobModelMatrix(glm::vec3 position, glm::vec3 direction);

class MobRenderer {
  public:
    MobRenderer();
    ~MobRenderer();
    MobRenderer(const MobRenderer&) = delete;
    MobRenderer& operator=(const MobRenderer&) = delete;

    /// Builds the program and the model's vertex buffer. Needs a current GL context.
    void init();
    /// Draws every mob of `mobs` with depth testing; leaves its own program current.
    void draw(const std::vector<world::MobView>& mobs, const world::World& world, const glm::mat4& view,
              const glm::mat4& projection, float timeOfDay) const;
    /// Deletes the GL objects; call while the context exists.
    void release();

  private:
    std::unique_ptr<Shader> shader;
    uint32_t vao = 0;
    uint32_t vbo = 0;
    int32_t vertexCount = 0;
};

} // namespace render
