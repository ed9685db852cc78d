// The world program for packed quads. It is the fogged world program with its per-vertex inputs
// replaced: a main of its own reads the record of the vertex (vertex pulling from the pool, no vertex
// attributes), works out the designed inputs (position, atlas coordinate, light, occlusion) and the
// chunk's model matrix, then runs the designed vertex code unchanged; the fragment stage is the
// designed one. A merged rectangle is drawn as the designed triangles of each of its cells.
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
// two texels: the chunk's origin x and z (cells), its pass's first shade and free entry (texels); the
// run's first record (texel), its cells per record and 1 / that. Buffer textures: one fetch a texel.
layout(binding = 1) uniform usamplerBuffer u_PackedPool;
layout(binding = 2) uniform usamplerBuffer u_PackedDraws;

uint faceByte(uvec2 table, int face) {
    return face < 4 ? (table.x >> (8 * face)) & 255u : (table.y >> (8 * (face - 4))) & 255u;
}
ivec2 facePlace(int face, int corner) {
    uint bits = faceByte(FACE_PLACES, face) >> (2 * corner);
    return ivec2(int(bits & 1u), int((bits >> 1) & 1u));
}
ivec3 faceFrame(int face, int part) { // part 0: u00, uA, uB; part 1: v00, vA, vB
    uint bits = (FACE_FRAMES[face >> 1] >> (16 * (face & 1) + 6 * part)) & 63u;
    return ivec3(int(bits & 3u), int((bits >> 2) & 3u), int((bits >> 4) & 3u)) - 1;
}

uint cornerShade(uvec2 entry, int corner) {
    if (corner == 0) return entry.x & 0x3FFFu;
    if (corner == 1) return (entry.x >> 14) & 0x3FFFu;
    if (corner == 2) return ((entry.x >> 28) | (entry.y << 4)) & 0x3FFFu;
    return (entry.y >> 10) & 0x3FFFu;
}

// q / d for q below 2^20 and d up to 256, by a multiplication with 1 / d (the fraction of
// (q + 0.5) / d is at least 1 / 512, far more than the product's rounding).
uint divide(uint q, uint d, float reciprocal) {
    return d == 1u ? q : uint((float(q) + 0.5) * reciprocal);
}

void main() {
    // Drawn indexed: vertex 4 c + k is corner k of cell c of the run (each corner is shaded once for
    // the two triangles that share it); cell c lies in record c / cells of the run.
    uvec4 draw = texelFetch(u_PackedDraws, 2 * gl_DrawID);
    uvec4 run = texelFetch(u_PackedDraws, 2 * gl_DrawID + 1);
    uint cell = uint(gl_VertexID) >> 2;
    int corner = gl_VertexID & 3;
    uint record = divide(cell, run.y, uintBitsToFloat(run.z));
    uint inRecord = cell - record * run.y;
    uvec2 words = texelFetch(u_PackedPool, int(run.x + record)).xy;
    uint word0 = words.x, word1 = words.y;
    uint kind = (word0 >> 28) & 3u;
    model = mat4(1.0);
    model[3] = vec4(float(int(draw.x)), 0.0, float(int(draw.y)), 1.0);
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
        uint shade = word1 & 0x3FFFu;
        ivec2 step = ivec2(0);
        if (kind == 0u) {
            // Cell (i, j) of a merged rectangle, i along the first tangent.
            uint w = ((word1 >> 14) & 15u) + 1u;
            uint j = divide(inRecord, w, 1.0 / float(w));
            step = ivec2(int(inRecord - j * w), int(j));
        } else {
            shade = cornerShade(texelFetch(u_PackedPool, int(draw.z + word1)).xy, corner);
        }
        // The cell's own corner and texture coordinates, as the designed list holds them.
        ivec2 place = facePlace(face, corner);
        vec3 p = vec3(float(word0 & 15u), float((word0 >> 8) & 511u), float((word0 >> 4) & 15u));
        p[axes.z] += float(axes.w);
        p[axes.x] += float(place.x + step.x);
        p[axes.y] += float(place.y + step.y);
        if ((word0 & 0x40000000u) != 0u) p.y -= 0.125; // a lowered top
        aPos = p;
        ivec3 fu = faceFrame(face, 0), fv = faceFrame(face, 1);
        int u = fu.x + fu.y * place.x + fu.z * place.y, t = fv.x + fv.y * place.x + fv.z * place.y;
        aTexCoord = vec2((float(u) + float(tile & 15)) / 16.0, (float(t) + float(tile >> 4)) / 16.0);
        aLight = vec2(float(shade & 63u) / 60.0, float((shade >> 6) & 63u) / 60.0);
        aAO = (shade >> 12) & 3u;
    }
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
    renameLastMain(text, "fogWorld");
    return text + faceTables() + PACKED_VERTEX_MAIN;
}

std::string packedWorldFragmentSource() {
    // Every cell is drawn as the designed list draws it: the designed fragment stage as it is.
    return foggedWorldFragmentSource();
}

} // namespace render
