// The world program's built-in sources: the block lighting model (sky light scaled by the day cycle,
// block light, a 5 % floor, per-vertex ambient occlusion). Constant data, read by any thread.
#include "render/shader.h"

namespace render {

const char* const WORLD_VERTEX_SHADER = R"(
#version 460 core
layout (location = 0) in vec3 aPos;
layout (location = 1) in vec2 aTexCoord;
layout (location = 2) in vec2 aLight;
layout (location = 3) in uint aAO;

out vec2 TexCoord;
out vec2 Light;
out float AO;

uniform mat4 model;
uniform mat4 view;
uniform mat4 projection;

void main() {
    gl_Position = projection * view * model * vec4(aPos, 1.0);
    TexCoord = aTexCoord;
    Light = aLight;
    AO = 0.5 + (float(aAO) / 3.0) * 0.5;
}
)";

const char* const WORLD_FRAGMENT_SHADER = R"(
#version 460 core
out vec4 FragColor;

in vec2 TexCoord;
in vec2 Light;
in float AO;

uniform sampler2D u_Texture;
uniform float u_Time;

void main() {
    vec4 texColor = texture(u_Texture, TexCoord);
    if(texColor.a < 0.1) discard;
    float dayFactor = 1.0 - abs(u_Time * 2.0 - 1.0);
    float sunLight  = Light.x * dayFactor;
    float blockLight = Light.y;
    float combinedLight = max(sunLight, blockLight);
    combinedLight = max(combinedLight, 0.05);
    FragColor = texColor * combinedLight * AO;
}
)";

} // namespace render
