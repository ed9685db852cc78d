// The world program for packed quads. It is the fogged world program with its per-vertex inputs
// replaced: a main of its own reads the record of the vertex (vertex pulling from the pool, no vertex
// attributes), works out the designed inputs (position, atlas coordinate, light, occlusion) and the
// chunk's model matrix, then runs the designed vertex code unchanged; the fragment stage runs the
// designed lighting model unchanged and only samples the atlas per cell inside merged rectangles.
#include <cassert>
#include <cstdio>
#include <string>

#include "render/packed_mesh_store.h"
#include "render/world_fog.h"
#include "world/packed_quad.h"

namespace render {

namespace {

void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    assert(at != std::string::npos && "the designed source holds the text replaced");
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The entry point the fog adds after the designed code: the last "void main()".
void renameLastMain(std::string& text, const std::string& name) {
    const size_t at = text.rfind("void main()");
    assert(at != std::string::npos);
    text.replace(at, std::string("void main()").size(), "void " + name + "()");
}

// sum / 60 for every sum of four light nibbles, written with enough digits to give back the float the
// designed mesher's division gives, so the light of a record is the designed light bit for bit.
std::string lightScaleTable() {
    std::string table = "const float LIGHT_SCALE[61] = float[61](";
    char number[32];
    for (int k = 0; k <= 60; ++k) {
        std::snprintf(number, sizeof number, "%s%.9g", k ? ", " : "", double(float(k) / 60.0f));
        table += number;
    }
    return table + ");\n";
}

// The face frames of world::faceFrame as constant tables.
std::string faceTables() {
    std::string axes = "const ivec4 FACE_AXES[6] = ivec4[6](", u = "const ivec3 FACE_U[6] = ivec3[6](",
                v = "const ivec3 FACE_V[6] = ivec3[6](", corners = "const ivec2 FACE_PLACE[24] = ivec2[24](";
    char text[96];
    for (int f = 0; f < 6; ++f) {
        const world::FaceFrame& frame = world::faceFrame(f);
        const char* comma = f ? ", " : "";
        std::snprintf(text, sizeof text, "%sivec4(%d, %d, %d, %d)", comma, frame.axisA, frame.axisB,
                      frame.axisN, frame.planeOffset);
        axes += text;
        std::snprintf(text, sizeof text, "%sivec3(%d, %d, %d)", comma, frame.u00, frame.uA, frame.uB);
        u += text;
        std::snprintf(text, sizeof text, "%sivec3(%d, %d, %d)", comma, frame.v00, frame.vA, frame.vB);
        v += text;
        for (int c = 0; c < 4; ++c) {
            std::snprintf(text, sizeof text, "%sivec2(%d, %d)", f || c ? ", " : "", frame.cornerA[c],
                          frame.cornerB[c]);
            corners += text;
        }
    }
    return axes + ");\n" + u + ");\n" + v + ");\n" + corners + ");\n";
}

const char* const PACKED_VERTEX_MAIN = R"(
struct PackedDraw {
    mat4 model;
    uvec4 bases; // first record, first shade entry, first free entry (words), vertices per record
};
layout(std430, binding = 0) readonly buffer PackedWords { uint words[]; };
layout(std430, binding = 1) readonly buffer PackedDraws { PackedDraw draws[]; };
out float PackedFogDistance;
out float PackedViewDistance;
out vec3 PackedEye;
out vec2 PackedWorldXZ;
flat out uint PackedMerged;
flat out vec2 PackedTile;
const int CORNER_OF_VERTEX[6] = int[6](0, 1, 2, 2, 3, 0);

// The place (s, t) along the tangents of vertex v of a rectangle of w x h cells (both at least 2):
// a fan of 2 (w + h) triangles from its centre to every unit step of its perimeter, which runs from
// corner 0 in the designed corner order.
vec2 fanPlace(int face, int w, int h, int v) {
    int n = 2 * (w + h);
    int triangle = v / 3, k = v % 3;
    if (k == 0) return vec2(float(w), float(h)) * 0.5;
    int step = (triangle + k - 1) % n;
    for (int c = 0; c < 4; ++c) {
        ivec2 from = FACE_PLACE[face * 4 + c] * ivec2(w, h);
        ivec2 to = FACE_PLACE[face * 4 + (c + 1) % 4] * ivec2(w, h);
        int length = abs(to.x - from.x) + abs(to.y - from.y);
        if (step < length) return vec2(from + sign(to - from) * step);
        step -= length;
    }
    return vec2(0.0);
}

uint cornerShade(uvec2 entry, int corner) {
    if (corner == 0) return entry.x & 0x3FFFu;
    if (corner == 1) return (entry.x >> 14) & 0x3FFFu;
    if (corner == 2) return ((entry.x >> 28) | (entry.y << 4)) & 0x3FFFu;
    return (entry.y >> 10) & 0x3FFFu;
}

void main() {
    PackedDraw draw = draws[gl_DrawID];
    uint perRecord = draw.bases.w;
    uint record = uint(gl_VertexID) / perRecord;
    int v = int(uint(gl_VertexID) % perRecord);
    uint word0 = words[draw.bases.x + 2u * record], word1 = words[draw.bases.x + 2u * record + 1u];
    uint kind = (word0 >> 28) & 3u;
    model = draw.model;
    PackedMerged = 0u;
    PackedTile = vec2(0.0);
    if (kind == 2u) {
        uint at = draw.bases.z + 32u * word1 + 8u * uint(CORNER_OF_VERTEX[v]);
        aPos = uintBitsToFloat(uvec3(words[at], words[at + 1u], words[at + 2u]));
        aTexCoord = uintBitsToFloat(uvec2(words[at + 3u], words[at + 4u]));
        aLight = uintBitsToFloat(uvec2(words[at + 5u], words[at + 6u]));
        aAO = words[at + 7u];
    } else {
        int face = int((word0 >> 17) & 7u), tile = int((word0 >> 20) & 255u);
        ivec4 axes = FACE_AXES[face];
        int w = 1, h = 1;
        uint shade = word1 & 0x3FFFu;
        if (kind == 0u) {
            w = int((word1 >> 14) & 15u) + 1;
            h = int((word1 >> 18) & 15u) + 1;
        }
        vec2 place;
        if (w == 1 || h == 1) {
            int corner = CORNER_OF_VERTEX[v % 6], cell = v / 6;
            place = vec2(FACE_PLACE[face * 4 + corner] + (w > 1 ? ivec2(cell, 0) : ivec2(0, cell)));
            if (kind == 1u) {
                uint at = draw.bases.y + 2u * word1;
                shade = cornerShade(uvec2(words[at], words[at + 1u]), corner);
            }
        } else {
            place = fanPlace(face, w, h, v);
        }
        if (w > 1 || h > 1) PackedMerged = 1u;
        vec3 p = vec3(float(word0 & 15u), float((word0 >> 8) & 511u), float((word0 >> 4) & 15u));
        p[axes.z] += float(axes.w);
        p[axes.x] += place.x;
        p[axes.y] += place.y;
        aPos = p;
        ivec3 fu = FACE_U[face], fv = FACE_V[face];
        float u = float(fu.x) + float(fu.y) * place.x + float(fu.z) * place.y;
        float t = float(fv.x) + float(fv.y) * place.x + float(fv.z) * place.y;
        PackedTile = vec2(float(tile % 16), float(tile / 16));
        aTexCoord = vec2((u + PackedTile.x) / 16.0, (t + PackedTile.y) / 16.0);
        aLight = vec2(LIGHT_SCALE[shade & 63u], LIGHT_SCALE[(shade >> 6) & 63u]);
        aAO = (shade >> 12) & 3u;
    }
    fogWorld();
    PackedFogDistance = FogDistance;
    PackedViewDistance = ViewDistance;
    vec4 world = model * vec4(aPos, 1.0);
    PackedWorldXZ = world.xz;
    PackedEye = (view * world).xyz;
}
)";

const char* const PACKED_FRAGMENT_MAIN = R"(
uniform vec2 u_FogOrigin;

// Inside a merged rectangle every cell shows the whole tile: the fraction of the cell coordinate, with
// the derivatives of the unbroken coordinate so that the mipmap level is the one of a single face.
vec4 sampleAtlas() {
    if (PackedMerged == 0u) return texture(u_Texture, TexCoord);
    vec2 uv = (PackedTile + fract(TexCoord * 16.0 - PackedTile)) / 16.0;
    return textureGrad(u_Texture, uv, dFdx(TexCoord), dFdy(TexCoord));
}

void main() {
    // Across a merged rectangle the distances are not linear: they are worked out per fragment.
    FogDistance = PackedMerged == 0u ? PackedFogDistance : length(PackedWorldXZ - u_FogOrigin);
    ViewDistance = PackedMerged == 0u ? PackedViewDistance : length(PackedEye);
    fogWorld();
}
)";

} // namespace

std::string packedWorldVertexSource() {
    std::string text = foggedWorldVertexSource();
    replaceOnce(text, "layout (location = 0) in vec3 aPos;", "vec3 aPos;");
    replaceOnce(text, "layout (location = 1) in vec2 aTexCoord;", "vec2 aTexCoord;");
    replaceOnce(text, "layout (location = 2) in vec2 aLight;", "vec2 aLight;");
    replaceOnce(text, "layout (location = 3) in uint aAO;", "uint aAO;");
    replaceOnce(text, "uniform mat4 model;", "mat4 model;");
    replaceOnce(text, "out float FogDistance;", "float FogDistance;");
    replaceOnce(text, "out float ViewDistance;", "float ViewDistance;");
    renameLastMain(text, "fogWorld");
    return text + lightScaleTable() + faceTables() + PACKED_VERTEX_MAIN;
}

std::string packedWorldFragmentSource() {
    std::string text = foggedWorldFragmentSource();
    replaceOnce(
        text, "in vec2 TexCoord;",
        "in vec2 TexCoord;\nflat in uint PackedMerged;\nflat in vec2 PackedTile;\nvec4 sampleAtlas();");
    replaceAll(text, "texture(u_Texture, TexCoord)", "sampleAtlas()");
    replaceOnce(text, "in float FogDistance;",
                "in float PackedFogDistance;\nin float PackedViewDistance;\nin vec3 PackedEye;\n"
                "in vec2 PackedWorldXZ;\nfloat FogDistance;");
    replaceOnce(text, "in float ViewDistance;", "float ViewDistance;");
    renameLastMain(text, "fogWorld");
    // sampleAtlas itself samples the atlas: its body comes after the replacement.
    return text + PACKED_FRAGMENT_MAIN;
}

} // namespace render
