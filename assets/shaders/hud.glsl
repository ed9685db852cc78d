#version 460 core
// HUD program: the hotbar's filled rectangles, its slot tiles from the block atlas and the count digits.
// One file supplies both stages: the loader inserts "#define VERTEX" or "#define FRAGMENT" on the line
// right after the #version line, and each stage is compiled from the text that define selects.
// Inputs: attribute 0 = unit-square position, attribute 1 = the same pair as (u, v); uniforms
// "projection" (pixel space, origin top-left, y down), "model" (unit square -> rectangle), "color".

#ifdef VERTEX
layout (location = 0) in vec2 aPos;
layout (location = 1) in vec2 aUV;

uniform mat4 projection;
uniform mat4 model;
uniform vec4 u_TileRect; // atlas rectangle of a tile: (u0, v0, width, height)

out vec2 LocalUV; // 0..1 across the rectangle, v = 1 at its top edge on screen
out vec2 TileUV;

void main() {
    gl_Position = projection * model * vec4(aPos, 0.0, 1.0);
    // Screen y grows downwards, atlas v upwards: flip so tiles stand upright.
    LocalUV = vec2(aUV.x, 1.0 - aUV.y);
    TileUV = u_TileRect.xy + LocalUV * u_TileRect.zw;
}
#endif

#ifdef FRAGMENT
in vec2 LocalUV;
in vec2 TileUV;

out vec4 FragColor;

uniform vec4 color;
uniform float u_Mode;      // 0: fill with color, 1: atlas tile times color, 2: 3 x 5 digit glyph in color
uniform float u_Glyph;     // glyph mask, bit (row * 3 + column), row 0 at the top
uniform sampler2D u_Atlas; // never set: texture unit 0, where frame rendering binds the block atlas

void main() {
    if (u_Mode < 0.5) {
        FragColor = color;
    } else if (u_Mode < 1.5) {
        vec4 texel = texture(u_Atlas, TileUV);
        if (texel.a < 0.1) discard;
        FragColor = texel * color;
    } else {
        int column = min(int(LocalUV.x * 3.0), 2);
        int row = min(int((1.0 - LocalUV.y) * 5.0), 4);
        uint mask = uint(u_Glyph + 0.5);
        if (((mask >> uint(row * 3 + column)) & 1u) == 0u) discard;
        FragColor = color;
    }
}
#endif
