// Distance fog for the world program (see world_fog.h). The built-in texts are taken whole; only
// their "void main()" is renamed, so the lighting model runs exactly as written.
#include "render/world_fog.h"

#include <cassert>

#include "render/shader.h"

namespace render {

namespace {

// Must match the built-in sources character for character; even another space inside the
// parentheses would leave the search empty-handed.
constexpr const char* ENTRY = "void main()";
// Both appended mains call this name, so it changes together with them.
constexpr const char* RENAMED = "void shadeWorld()";

// With asserts compiled out, a source lacking the entry makes replace throw std::out_of_range, as
// `at` is then npos.
std::string renameEntry(const char* source) {
    std::string text(source);
    size_t at = text.find(ENTRY);
    assert(at != std::string::npos && text.find(ENTRY, at + 1) == std::string::npos && "one entry point");
    return text.replace(at, std::string(ENTRY).size(), RENAMED);
}

} // namespace

// The appended main relies on aPos, model and view declared by the built-in text. Height is left
// out of FogDistance: from origin (0, 0), a vertex at (3, 50, 4) gives 5.
std::string foggedWorldVertexSource() {
    return renameEntry(WORLD_VERTEX_SHADER) + R"(
out float FogDistance;
out float ViewDistance;
uniform vec2 u_FogOrigin;

void main() {
    shadeWorld();
    FogDistance = length((model * vec4(aPos, 1.0)).xz - u_FogOrigin);
    ViewDistance = length((view * model * vec4(aPos, 1.0)).xyz);
}
)";
}

// Alpha is sampled again because shadeWorld scales it with the light: 0.6 at light 0.5 and AO 1
// would blend as 0.3. An end not above the start turns distance fog off, which also keeps
// smoothstep from undefined edges.
std::string foggedWorldFragmentSource() {
    return renameEntry(WORLD_FRAGMENT_SHADER) + R"(
in float FogDistance;
in float ViewDistance;
uniform vec3 u_FogColor;
uniform vec2 u_FogRange;
uniform float u_Translucent;
uniform vec4 u_Immersion;

void main() {
    shadeWorld();
    if (u_FogRange.y > u_FogRange.x && FogDistance > u_FogRange.x) {
        float fog = smoothstep(u_FogRange.x, u_FogRange.y, FogDistance);
        FragColor.rgb = mix(FragColor.rgb, u_FogColor, fog);
    }
    if (u_Translucent > 0.5) FragColor.a = texture(u_Texture, TexCoord).a;
    if (u_Immersion.a > 0.0) {
        float murk = 1.0 - exp(-ViewDistance * u_Immersion.a);
        FragColor.rgb = mix(FragColor.rgb * mix(vec3(1.0), u_Immersion.rgb * 2.0, 0.6), u_Immersion.rgb, murk);
    }
}
)";
}

} // namespace render
