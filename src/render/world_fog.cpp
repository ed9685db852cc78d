// Distance fog for the world program (see world_fog.h). The built-in texts are taken whole; only
// their "void main()" is renamed, so the lighting model runs exactly as written.
#include "render/world_fog.h"

#include <cassert>

#include "render/shader.h"

namespace render {

namespace {

constexpr const char* ENTRY = "void main()";
constexpr const char* RENAMED = "void shadeWorld()";

std::string renameEntry(const char* source) {
    std::string text(source);
    size_t at = text.find(ENTRY);
    assert(at != std::string::npos && text.find(ENTRY, at + 1) == std::string::npos && "one entry point");
    return text.replace(at, std::string(ENTRY).size(), RENAMED);
}

} // namespace

std::string foggedWorldVertexSource() {
    return renameEntry(WORLD_VERTEX_SHADER) + R"(
out float FogDistance;
uniform vec2 u_FogOrigin;

void main() {
    shadeWorld();
    FogDistance = length((model * vec4(aPos, 1.0)).xz - u_FogOrigin);
}
)";
}

std::string foggedWorldFragmentSource() {
    return renameEntry(WORLD_FRAGMENT_SHADER) + R"(
in float FogDistance;
uniform vec3 u_FogColor;
uniform vec2 u_FogRange;

void main() {
    shadeWorld();
    if (u_FogRange.y > u_FogRange.x && FogDistance > u_FogRange.x) {
        float fog = smoothstep(u_FogRange.x, u_FogRange.y, FogDistance);
        FragColor.rgb = mix(FragColor.rgb, u_FogColor, fog);
    }
}
)";
}

} // namespace render
