// Mob renderer: one vertex buffer with the box model in model space (forward +x, feet at the origin),
// drawn once per mob with its model matrix and cell light. Main thread, GL context current.
#include "render/mob_renderer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>

#include "render/shader.h"
#include "render/sky.h"

namespace render {

namespace {

const char* const MOB_VERTEX_SHADER = R"(
#version 460 core
layout (location = 0) in vec3 aPos;
layout (location = 1) in vec3 aColor;
out vec3 Color;
uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;
void main() {
    gl_Position = projection * view * model * vec4(aPos, 1.0);
    Color = aColor;
}
)";

const char* const MOB_FRAGMENT_SHADER = R"(
#version 460 core
in vec3 Color;
out vec4 FragColor;
uniform float u_Light;
void main() {
    FragColor = vec4(Color * u_Light, 1.0);
}
)";

struct Vertex {
    float pos[3];
    float color[3];
};

constexpr glm::vec3 BODY_COLOUR{0.93f, 0.62f, 0.60f};
constexpr glm::vec3 HEAD_COLOUR{0.97f, 0.70f, 0.68f};
constexpr glm::vec3 LEG_COLOUR{0.80f, 0.50f, 0.48f};
constexpr glm::vec3 SNOUT_COLOUR{0.90f, 0.45f, 0.50f};
constexpr glm::vec3 EYE_COLOUR{0.08f, 0.06f, 0.06f};

// Fixed shading per face direction, so the box reads as a solid under any light: top brightest.
constexpr float SHADE_TOP = 1.0f, SHADE_BOTTOM = 0.5f, SHADE_X = 0.8f, SHADE_Z = 0.65f;

void addBox(std::vector<Vertex>& out, glm::vec3 lo, glm::vec3 hi, glm::vec3 colour) {
    // Six faces, two triangles each; culling is off while mobs draw, so winding does not matter.
    const glm::vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z},
                            {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}};
    struct Face {
        int a, b, cc, d;
        float shade;
    };
    const Face faces[6] = {{1, 2, 6, 5, SHADE_X},      {0, 4, 7, 3, SHADE_X}, {3, 7, 6, 2, SHADE_TOP},
                           {0, 1, 5, 4, SHADE_BOTTOM}, {4, 5, 6, 7, SHADE_Z}, {0, 3, 2, 1, SHADE_Z}};
    for (const Face& f : faces) {
        const glm::vec3 shaded = colour * f.shade;
        for (int i : {f.a, f.b, f.cc, f.a, f.cc, f.d})
            out.push_back({{c[i].x, c[i].y, c[i].z}, {shaded.r, shaded.g, shaded.b}});
    }
}

// The model: a body on four legs, a head at the front (+x) with a snout and two eyes. It stays
// within the collision box's footprint (0.6 x 0.6) turned any way, and 0.9 high.
std::vector<Vertex> buildModel() {
    std::vector<Vertex> v;
    addBox(v, {-0.32f, 0.28f, -0.2f}, {0.18f, 0.62f, 0.2f}, BODY_COLOUR);
    addBox(v, {0.14f, 0.45f, -0.16f}, {0.38f, 0.82f, 0.16f}, HEAD_COLOUR);
    addBox(v, {0.38f, 0.5f, -0.08f}, {0.43f, 0.62f, 0.08f}, SNOUT_COLOUR);
    for (float z : {-0.13f, 0.07f}) addBox(v, {0.381f, 0.68f, z}, {0.39f, 0.74f, z + 0.06f}, EYE_COLOUR);
    for (float x : {-0.28f, 0.06f})
        for (float z : {-0.18f, 0.06f}) addBox(v, {x, 0.0f, z}, {x + 0.1f, 0.28f, z + 0.12f}, LEG_COLOUR);
    return v;
}

} // namespace

float mobLight(const world::World& world, glm::vec3 position, float timeOfDay) {
    // The cell the body's middle is in: feet cells may be a slab of ground after rounding.
    const world::Block cell =
        world.getBlock(int32_t(std::floor(position.x)), int32_t(std::floor(position.y + 0.45f)),
                       int32_t(std::floor(position.z)));
    const float sun = float(cell.skyLight()) / 15.0f * dayFactor(timeOfDay);
    const float block = float(cell.blockLight()) / 15.0f;
    return std::max({sun, block, 0.05f});
}

glm::mat4 mobModelMatrix(glm::vec3 position, glm::vec3 direction) {
    const float angle =
        (direction.x == 0.0f && direction.z == 0.0f) ? 0.0f : std::atan2(direction.z, direction.x);
    // Turning by -angle about y takes +x to (cos angle, 0, sin angle).
    glm::mat4 model = glm::translate(glm::mat4(1.0f), position);
    return glm::rotate(model, -angle, glm::vec3(0.0f, 1.0f, 0.0f));
}

MobRenderer::MobRenderer() = default;
MobRenderer::~MobRenderer() = default;

void MobRenderer::init() {
    shader = std::make_unique<Shader>(MOB_VERTEX_SHADER, MOB_FRAGMENT_SHADER);
    const std::vector<Vertex> model = buildModel();
    vertexCount = int32_t(model.size());
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(model.size() * sizeof(Vertex)), model.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), reinterpret_cast<void*>(0));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<void*>(offsetof(Vertex, color)));
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
}

void MobRenderer::draw(const std::vector<world::MobView>& mobs, const world::World& world,
                       const glm::mat4& view, const glm::mat4& projection, float timeOfDay) const {
    if (!shader || !vao) return;
    shader->use();
    shader->setMat4("view", view);
    shader->setMat4("projection", projection);
    const GLboolean culling = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    glBindVertexArray(vao);
    for (const world::MobView& mob : mobs) {
        shader->setMat4("model", mobModelMatrix(mob.position, mob.facing));
        shader->setFloat("u_Light", mobLight(world, mob.position, timeOfDay));
        glDrawArrays(GL_TRIANGLES, 0, vertexCount);
    }
    glBindVertexArray(0);
    if (culling) glEnable(GL_CULL_FACE);
}

void MobRenderer::release() {
    if (vao) glDeleteVertexArrays(1, &vao);
    if (vbo) glDeleteBuffers(1, &vbo);
    vao = vbo = 0;
    shader.reset();
}

} // namespace render
