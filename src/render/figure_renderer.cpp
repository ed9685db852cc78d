// Box figures of other players: one unit cube, scaled and turned per part, lit by its face normal.
// Main thread, while the GL context exists.
#include "render/figure_renderer.h"

#include <array>
#include <cstdio>

#include <GL/glew.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

namespace render {

namespace {

// Draws each figure as three scaled copies of one cube: body, head and face band. The cube's
// vertices are computed once and uploaded by the set-up call, which must precede drawing; after
// that only a model matrix and a colour change per part. Each part's matrix starts from the
// figure's feet and yaw, and the head adds pitch, which the face band inherits. Light comes from a
// fixed world direction, so shading shifts as a figure turns.
const char* const FIGURE_VERTEX = R"(#version 460 core
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
uniform mat4 u_Model;
uniform mat4 u_ViewProjection;
out float v_Shade;
void main() {
    vec3 n = normalize(mat3(u_Model) * a_Normal);
    v_Shade = 0.55 + 0.45 * max(dot(n, normalize(vec3(0.3, 1.0, 0.5))), 0.0);
    gl_Position = u_ViewProjection * u_Model * vec4(a_Position, 1.0);
}
)";

const char* const FIGURE_FRAGMENT = R"(#version 460 core
in float v_Shade;
uniform vec3 u_Colour;
out vec4 FragColor;
void main() { FragColor = vec4(u_Colour * v_Shade, 1.0); }
)";

uint32_t compile(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[512];
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "Figure shader did not compile: %s\n", log);
    }
    return shader;
}

// A unit cube centred on the origin: 36 vertices of position and normal.
std::array<float, 36 * 6> cube() {
    std::array<float, 36 * 6> out{};
    size_t at = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (int sign : {1, -1}) {
            // The axes follow in cyclic order, so u cross v points along the positive axis: for
            // axis 1 (y), u is z and v is x.
            const int u = (axis + 1) % 3, v = (axis + 2) % 3;
            const float corners[6][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, -1}, {1, 1}, {-1, 1}};
            for (const auto& c : corners) {
                float p[3], n[3] = {0, 0, 0};
                // Half a unit either way gives an edge length of 1, so a part's scale factors are
                // its dimensions in world units.
                p[axis] = 0.5f * float(sign);
                // Counter-clockwise seen from outside on either side.
                p[u] = 0.5f * c[0] * float(sign);
                p[v] = 0.5f * c[1];
                n[axis] = float(sign);
                for (float f : p) out[at++] = f;
                for (float f : n) out[at++] = f;
            }
        }
    return out;
}

} // namespace

FigureRenderer::~FigureRenderer() {
    release();
}

void FigureRenderer::init() {
    // Needs a current GL context. The vertex array records the buffer and both attribute layouts,
    // so drawing only has to bind the array.
    const GLuint vs = compile(GL_VERTEX_SHADER, FIGURE_VERTEX);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, FIGURE_FRAGMENT);
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Attached shaders are only marked for deletion here; GL frees them once the program goes.
    glDeleteShader(vs);
    glDeleteShader(fs);
    const auto vertices = cube();
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof vertices), vertices.data(), GL_STATIC_DRAW);
    // A vertex is six floats, 24 bytes: the position at byte 0 and the normal at byte 12.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                          reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(1);
    glBindVertexArray(0);
}

void FigureRenderer::draw(const glm::mat4& view, const glm::mat4& projection,
                          const std::vector<Figure>& figures) const {
    // The program name is 0 before set-up and after release, so drawing then does nothing and
    // leaves the GL state alone.
    if (!program || figures.empty()) return;
    glUseProgram(program);
    glDisable(GL_CULL_FACE); // both windings, whatever the part's scale does to them
    const glm::mat4 viewProjection = projection * view;
    glUniformMatrix4fv(glGetUniformLocation(program, "u_ViewProjection"), 1, GL_FALSE,
                       glm::value_ptr(viewProjection));
    const GLint model = glGetUniformLocation(program, "u_Model");
    const GLint colour = glGetUniformLocation(program, "u_Colour");
    glBindVertexArray(vao);
    // Sets both per-part uniforms before drawing the 36 vertices, so no part inherits the previous
    // one's matrix or colour.
    auto part = [&](const glm::mat4& m, glm::vec3 rgb) {
        glUniformMatrix4fv(model, 1, GL_FALSE, glm::value_ptr(m));
        glUniform3f(colour, rgb.r, rgb.g, rgb.b);
        glDrawArrays(GL_TRIANGLES, 0, 36);
    };
    for (const Figure& f : figures) {
        // Figures are placed by their eyes but built upwards from the feet, 1.62 lower; the head
        // is later centred at that same height, so it turns about the eye point.
        const glm::vec3 feet = f.eye - glm::vec3(0.0f, 1.62f, 0.0f);
        // The camera looks along (cos yaw, sin yaw) in x/z; a part's +x is turned to face that way.
        const glm::mat4 turned =
            glm::rotate(glm::translate(glm::mat4(1.0f), feet), glm::radians(-f.yaw), glm::vec3(0, 1, 0));
        // Scaling is applied to the cube first, then the lift and the turn, so the box keeps its
        // right angles. Centred at 0.7 with height 1.4, the body stands from 0 to 1.4 above the
        // feet.
        part(glm::scale(glm::translate(turned, glm::vec3(0, 0.7f, 0)), glm::vec3(0.3f, 1.4f, 0.6f)),
             glm::vec3(0.2f, 0.35f, 0.8f));
        // Turning about z after the yaw tilts the head's facing side: positive pitch raises +x.
        // The unscaled matrix is kept so that the face band's offsets stay in world units.
        const glm::mat4 head = glm::rotate(glm::translate(turned, glm::vec3(0, 1.62f, 0)),
                                           glm::radians(f.pitch), glm::vec3(0, 0, 1));
        part(glm::scale(head, glm::vec3(0.45f)), glm::vec3(0.95f, 0.8f, 0.65f));
        // The face: a dark band on the side the head looks to.
        part(glm::scale(glm::translate(head, glm::vec3(0.23f, 0.05f, 0)), glm::vec3(0.02f, 0.1f, 0.3f)),
             glm::vec3(0.1f, 0.1f, 0.1f));
    }
    glBindVertexArray(0);
    glEnable(GL_CULL_FACE);
}

// Zeroing the names makes a second call harmless, such as the destructor's after an explicit
// release. While any name is non-zero, the GL context must still exist.
void FigureRenderer::release() {
    if (vbo) glDeleteBuffers(1, &vbo);
    if (vao) glDeleteVertexArrays(1, &vao);
    if (program) glDeleteProgram(program);
    vbo = vao = program = 0;
}

} // namespace render
