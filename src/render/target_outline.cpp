// The targeted cell's outline: 24 line vertices of a unit cube, placed and slightly grown per draw.
// Main thread, while the GL context exists; writes only GL state.
#include "render/target_outline.h"

#include <array>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>

#include "render/shader.h"

namespace render {

namespace {

// The twelve edges of the unit cube as pairs of corners.
constexpr std::array<float, 72> EDGE_VERTICES = {
    0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, // bottom
    0, 1, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, // top
    0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, // uprights
};

const char* const OUTLINE_VERTEX_SHADER = R"(
#version 460 core
layout (location = 0) in vec3 aPos;
uniform mat4 model;
uniform mat4 projection;
void main() {
    gl_Position = projection * model * vec4(aPos, 1.0);
}
)";
const char* const OUTLINE_FRAGMENT_SHADER = R"(
#version 460 core
out vec4 FragColor;
uniform vec4 color;
void main() {
    FragColor = color;
}
)";

} // namespace

TargetOutline::TargetOutline() = default;
TargetOutline::~TargetOutline() = default;

void TargetOutline::init() {
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(EDGE_VERTICES), EDGE_VERTICES.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glBindVertexArray(0);
    shader = std::make_unique<Shader>(OUTLINE_VERTEX_SHADER, OUTLINE_FRAGMENT_SHADER);
}

void TargetOutline::draw(glm::ivec3 cell, const glm::mat4& projectionView) const {
    if (!shader || !vao) return;
    glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(cell) - glm::vec3(OUTLINE_STANDOFF));
    model = glm::scale(model, glm::vec3(1.0f + 2.0f * OUTLINE_STANDOFF));
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE); // the lines hide nothing drawn after them
    shader->use();
    shader->setMat4("projection", projectionView);
    shader->setMat4("model", model);
    shader->setVec4("color", OUTLINE_COLOR);
    glBindVertexArray(vao);
    glDrawArrays(GL_LINES, 0, GLsizei(EDGE_VERTICES.size() / 3));
    glBindVertexArray(0);
    glDepthMask(GL_TRUE);
}

void TargetOutline::release() {
    if (vao) glDeleteVertexArrays(1, &vao);
    if (vbo) glDeleteBuffers(1, &vbo);
    vao = vbo = 0;
    shader.reset();
}

} // namespace render
