// The world program for packed quads. It is the fogged world program with its per-vertex inputs
// replaced: a main of its own reads the record of the vertex (vertex pulling from the pool, no vertex
// attributes), works out the designed inputs (position, atlas coordinate, light, occlusion) and the
// chunk's model matrix, then runs the designed vertex code unchanged; the fragment stage runs the
// designed lighting model unchanged and only samples the atlas per cell inside merged rectangles.
#include <cassert>
#include <cstdint>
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

// The face frames of world::faceFrame as bit fields of a few constants (a shader's constant arrays
// indexed per vertex are copied into each invocation's memory by the software rasteriser, which costs
// more than the whole rest of the shader): per face 8 bits of axes (first tangent, second tangent,
// normal, 2 bits each, then the plane's offset), 8 bits of corner places (corner c's place along the
// tangents at bits 2c and 2c + 1) and 12 bits of texture frame (u00, uA, uB, v00, vA, vB, each + 1 in
// 2 bits).
std::string faceTables() {
    uint64_t axes = 0, places = 0;
    uint32_t frames[3] = {};
    for (int f = 0; f < 6; ++f) {
        const world::FaceFrame& frame = world::faceFrame(f);
        axes |= uint64_t(frame.axisA | frame.axisB << 2 | frame.axisN << 4 | frame.planeOffset << 6)
                << (8 * f);
        for (int c = 0; c < 4; ++c)
            places |= uint64_t(frame.cornerA[c] | frame.cornerB[c] << 1) << (8 * f + 2 * c);
        const int fields[6] = {frame.u00, frame.uA, frame.uB, frame.v00, frame.vA, frame.vB};
        uint32_t bits = 0;
        for (int k = 0; k < 6; ++k) bits |= uint32_t(fields[k] + 1) << (2 * k);
        frames[f / 2] |= bits << (16 * (f % 2));
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "const uvec2 FACE_AXES = uvec2(%uu, %uu);\nconst uvec2 FACE_PLACES = uvec2(%uu, %uu);\n"
                  "const uvec3 FACE_FRAMES = uvec3(%uu, %uu, %uu);\n",
                  unsigned(axes & 0xFFFFFFFFu), unsigned(axes >> 32), unsigned(places & 0xFFFFFFFFu),
                  unsigned(places >> 32), unsigned(frames[0]), unsigned(frames[1]), unsigned(frames[2]));
    return text;
}

const char* const PACKED_VERTEX_MAIN = R"(
// The pool as texels of two words (a record, a shade entry, a quarter of a free entry), and per draw
// two texels: the chunk's origin x and z (cells), then the first record, shade entry and free entry
// (texels) and the vertices per record. Buffer textures: one fetch per texel.
layout(binding = 1) uniform usamplerBuffer u_PackedPool;
layout(binding = 2) uniform usamplerBuffer u_PackedDraws;
#if PACKED_MERGED
out float PackedFogDistance;
out float PackedViewDistance;
out vec2 PackedWorldXZ;
flat out uint PackedMerged;
flat out vec2 PackedTile;
#else
uint PackedMerged;
vec2 PackedTile;
#endif
// The corner of each of a face's six vertices (0, 1, 2, 2, 3, 0), a nibble each.
int cornerOfVertex(int k) { return int((0x032210u >> (4u * uint(k))) & 15u); }
uint faceByte(uvec2 table, int face) { return face < 4 ? (table.x >> (8 * face)) & 255u : (table.y >> (8 * (face - 4))) & 255u; }
ivec2 facePlace(int face, int corner) {
    uint bits = faceByte(FACE_PLACES, face) >> (2 * corner);
    return ivec2(int(bits & 1u), int((bits >> 1) & 1u));
}
ivec3 faceFrame(int face, int part) { // part 0: u00, uA, uB; part 1: v00, vA, vB
    uint bits = (FACE_FRAMES[face >> 1] >> (16 * (face & 1) + 6 * part)) & 63u;
    return ivec3(int(bits & 3u), int((bits >> 2) & 3u), int((bits >> 4) & 3u)) - 1;
}

// The place (s, t) along the tangents of vertex v of a rectangle of w x h cells (both at least 2):
// a fan of 2 (w + h) triangles from its centre to every unit step of its perimeter, which runs from
// corner 0 in the designed corner order.
vec2 fanPlace(int face, int w, int h, int v) {
    int n = 2 * (w + h);
    int triangle = v / 3, k = v - 3 * (v / 3);
    if (k == 0) return vec2(float(w), float(h)) * 0.5;
    int step = triangle + k - 1;
    if (step >= n) step -= n;
    for (int c = 0; c < 4; ++c) {
        ivec2 from = facePlace(face, c) * ivec2(w, h);
        ivec2 to = facePlace(face, (c + 1) & 3) * ivec2(w, h);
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
    uvec4 draw = texelFetch(u_PackedDraws, 2 * gl_DrawID);
#if PACKED_MERGED
    // Drawn as arrays: vertex v of a record, runs of records of one vertex count.
    uvec4 run = texelFetch(u_PackedDraws, 2 * gl_DrawID + 1);
    uint id = uint(gl_VertexID), perRecord = run.w;
    uint record = perRecord == 6u ? id / 6u : id / perRecord;
    int v = int(id - record * perRecord);
    int at = int(run.x + record);
    int cell = v / 6, corner = cornerOfVertex(v - 6 * cell);
#else
    // Drawn indexed: the vertex is 4 r + c for corner c of record r of the pool (each corner is shaded
    // once for both triangles that share it).
    int at = gl_VertexID >> 2;
    int cell = 0, corner = gl_VertexID & 3;
#endif
    uvec2 words = texelFetch(u_PackedPool, at).xy;
    uint word0 = words.x, word1 = words.y;
    uint kind = (word0 >> 28) & 3u;
    model = mat4(1.0);
    model[3] = vec4(float(int(draw.x)), 0.0, float(int(draw.y)), 1.0);
    PackedMerged = 0u;
    PackedTile = vec2(0.0);
    if (kind == 2u) {
        int from = int(draw.w + 16u * word1 + 4u * uint(corner));
        uvec2 t0 = texelFetch(u_PackedPool, from).xy, t1 = texelFetch(u_PackedPool, from + 1).xy;
        uvec2 t2 = texelFetch(u_PackedPool, from + 2).xy, t3 = texelFetch(u_PackedPool, from + 3).xy;
        aPos = uintBitsToFloat(uvec3(t0, t1.x));
        aTexCoord = uintBitsToFloat(uvec2(t1.y, t2.x));
        aLight = uintBitsToFloat(uvec2(t2.y, t3.x));
        aAO = t3.y;
    } else {
        int face = int((word0 >> 17) & 7u), tile = int((word0 >> 20) & 255u);
        uint axisBits = faceByte(FACE_AXES, face);
        ivec4 axes = ivec4(int(axisBits & 3u), int((axisBits >> 2) & 3u), int((axisBits >> 4) & 3u),
                           int((axisBits >> 6) & 1u));
        int w = 1, h = 1;
        uint shade = word1 & 0x3FFFu;
        if (kind == 0u) {
            w = int((word1 >> 14) & 15u) + 1;
            h = int((word1 >> 18) & 15u) + 1;
        }
        vec2 place;
        if (w == 1 || h == 1) {
            place = vec2(facePlace(face, corner) + (w > 1 ? ivec2(cell, 0) : ivec2(0, cell)));
            if (kind == 1u) {
                shade = cornerShade(texelFetch(u_PackedPool, int(draw.z + word1)).xy, corner);
            }
        } else {
#if PACKED_MERGED
            place = fanPlace(face, w, h, v);
#endif
        }
        if (w > 1 || h > 1) PackedMerged = 1u;
        vec3 p = vec3(float(word0 & 15u), float((word0 >> 8) & 511u), float((word0 >> 4) & 15u));
        p[axes.z] += float(axes.w);
        p[axes.x] += place.x;
        p[axes.y] += place.y;
        aPos = p;
        ivec3 fu = faceFrame(face, 0), fv = faceFrame(face, 1);
        float u = float(fu.x) + float(fu.y) * place.x + float(fu.z) * place.y;
        float t = float(fv.x) + float(fv.y) * place.x + float(fv.z) * place.y;
        PackedTile = vec2(float(tile & 15), float(tile >> 4));
        aTexCoord = vec2((u + PackedTile.x) / 16.0, (t + PackedTile.y) / 16.0);
        aLight = vec2(float(shade & 63u) / 60.0, float((shade >> 6) & 63u) / 60.0);
        aAO = (shade >> 12) & 3u;
    }
    fogWorld();
#if PACKED_MERGED
    PackedFogDistance = FogDistance;
    PackedViewDistance = ViewDistance;
    PackedWorldXZ = (model * vec4(aPos, 1.0)).xz;
#endif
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
    ViewDistance = PackedViewDistance; // only under water, where the murk hides the difference
    fogWorld();
}
)";

} // namespace

std::string packedWorldVertexSource(bool merged) {
    std::string text = foggedWorldVertexSource();
    replaceOnce(text, "layout (location = 0) in vec3 aPos;", "vec3 aPos;");
    replaceOnce(text, "layout (location = 1) in vec2 aTexCoord;", "vec2 aTexCoord;");
    replaceOnce(text, "layout (location = 2) in vec2 aLight;", "vec2 aLight;");
    replaceOnce(text, "layout (location = 3) in uint aAO;", "uint aAO;");
    replaceOnce(text, "uniform mat4 model;", "mat4 model;");
    if (merged) {
        replaceOnce(text, "out float FogDistance;", "float FogDistance;");
        replaceOnce(text, "out float ViewDistance;", "float ViewDistance;");
    }
    renameLastMain(text, "fogWorld");
    return text + (merged ? "#define PACKED_MERGED 1\n" : "#define PACKED_MERGED 0\n") + faceTables() +
           PACKED_VERTEX_MAIN;
}

std::string packedWorldFragmentSource(bool merged) {
    // Without merged rectangles every record is a single face drawn exactly as the designed list
    // draws it: the designed fragment stage as it is.
    if (!merged) return foggedWorldFragmentSource();
    std::string text = foggedWorldFragmentSource();
    replaceOnce(
        text, "in vec2 TexCoord;",
        "in vec2 TexCoord;\nflat in uint PackedMerged;\nflat in vec2 PackedTile;\nvec4 sampleAtlas();");
    replaceAll(text, "texture(u_Texture, TexCoord)", "sampleAtlas()");
    replaceOnce(text, "in float FogDistance;",
                "in float PackedFogDistance;\nin float PackedViewDistance;\n"
                "in vec2 PackedWorldXZ;\nfloat FogDistance;");
    replaceOnce(text, "in float ViewDistance;", "float ViewDistance;");
    renameLastMain(text, "fogWorld");
    // sampleAtlas itself samples the atlas: its body comes after the replacement.
    return text + PACKED_FRAGMENT_MAIN;
}

} // namespace render
