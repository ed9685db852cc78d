// The built-in block tables: the designed block types of the game as one JSON document, and the
// engine's own second document for the blocks the tick moves, both compiled into the program.
// Read once each by BlockRegistry::loadFromString at start-up, the designed one first.
#include "world/block_registry.h"

namespace world {

// Supplies the block definitions that give ids their name, opacity, hardness, light and face
// tiles, and a function that feeds them to a registry. The text is only parsed at run time, so a
// malformed entry still compiles: the loader catches the error, prints it and keeps just the
// entries before it. Each entry must have `name`, `base_id` and `is_opaque`; a missing hardness
// reads as 1, light as 0 and render type as opaque. A texture entry `all` fills six faces,
// otherwise `side` covers four and `top` and `bottom` one each. Negative hardness, as on bedrock,
// makes a block unbreakable.
const char* const BUILTIN_BLOCK_TABLE = R"JSON({
  "families": [
    {"base_id": 1, "name": "stone", "is_opaque": true, "render_type": "Opaque", "hardness": 1.5, "light_level": 0, "textures": {"all": 1}},
    {"base_id": 2, "name": "grass", "is_opaque": true, "render_type": "Opaque", "hardness": 0.6, "light_level": 0, "textures": {"top": 0, "bottom": 2, "side": 3}},
    {"base_id": 3, "name": "dirt", "is_opaque": true, "render_type": "Opaque", "hardness": 0.5, "light_level": 0, "textures": {"all": 2}},
    {"base_id": 4, "name": "cobble", "is_opaque": true, "render_type": "Opaque", "hardness": 2.0, "light_level": 0, "textures": {"all": 16}},
    {"base_id": 5, "name": "oak_plank", "is_opaque": true, "render_type": "Opaque", "hardness": 2.0, "light_level": 0, "textures": {"all": 4}},
    {"base_id": 7, "name": "bedrock", "is_opaque": true, "render_type": "Opaque", "hardness": -1.0, "light_level": 0, "textures": {"all": 17}},
    {"base_id": 8, "name": "water", "is_opaque": false, "render_type": "Transparent", "hardness": 0.0, "light_level": 0, "textures": {"all": 205}},
    {"base_id": 10, "name": "lava", "is_opaque": false, "render_type": "Transparent", "hardness": 0.0, "light_level": 15, "textures": {"all": 237}},
    {"base_id": 12, "name": "sand", "is_opaque": true, "render_type": "Opaque", "hardness": 0.5, "light_level": 0, "textures": {"all": 18}},
    {"base_id": 13, "name": "gravel", "is_opaque": true, "render_type": "Opaque", "hardness": 0.6, "light_level": 0, "textures": {"all": 19}},
    {"base_id": 14, "name": "gold_ore", "is_opaque": true, "render_type": "Opaque", "hardness": 3.0, "light_level": 0, "textures": {"all": 32}},
    {"base_id": 15, "name": "iron_ore", "is_opaque": true, "render_type": "Opaque", "hardness": 3.0, "light_level": 0, "textures": {"all": 33}},
    {"base_id": 16, "name": "coal_ore", "is_opaque": true, "render_type": "Opaque", "hardness": 3.0, "light_level": 0, "textures": {"all": 34}},
    {"base_id": 17, "name": "oak_log", "is_opaque": true, "render_type": "Opaque", "hardness": 2.0, "light_level": 0, "textures": {"top": 21, "bottom": 21, "side": 20}},
    {"base_id": 18, "name": "oak_leaf", "is_opaque": false, "render_type": "Transparent", "hardness": 0.2, "light_level": 0, "textures": {"all": 52}},
    {"base_id": 20, "name": "glass", "is_opaque": false, "render_type": "Transparent", "hardness": 0.3, "light_level": 0, "textures": {"all": 49}},
    {"base_id": 24, "name": "sandstone", "is_opaque": true, "render_type": "Opaque", "hardness": 0.8, "light_level": 0, "textures": {"top": 176, "bottom": 177, "side": 192}},
    {"base_id": 41, "name": "gold_block", "is_opaque": true, "render_type": "Opaque", "hardness": 3.0, "light_level": 0, "textures": {"all": 23}},
    {"base_id": 42, "name": "iron_block", "is_opaque": true, "render_type": "Opaque", "hardness": 5.0, "light_level": 0, "textures": {"all": 22}},
    {"base_id": 49, "name": "obsidian", "is_opaque": true, "render_type": "Opaque", "hardness": 50.0, "light_level": 0, "textures": {"all": 37}},
    {"base_id": 55, "name": "redstone_dust", "is_opaque": false, "render_type": "Transparent", "hardness": 0.0, "light_level": 0, "textures": {"all": 164}},
    {"base_id": 56, "name": "diamond_ore", "is_opaque": true, "render_type": "Opaque", "hardness": 3.0, "light_level": 0, "textures": {"all": 50}},
    {"base_id": 57, "name": "diamond_block", "is_opaque": true, "render_type": "Opaque", "hardness": 5.0, "light_level": 0, "textures": {"all": 24}},
    {"base_id": 76, "name": "redstone_torch", "is_opaque": false, "render_type": "Transparent", "hardness": 0.0, "light_level": 15, "textures": {"all": 115}},
    {"base_id": 80, "name": "snow", "is_opaque": true, "render_type": "Opaque", "hardness": 0.2, "light_level": 0, "textures": {"all": 66}},
    {"base_id": 89, "name": "glowstone", "is_opaque": true, "render_type": "Opaque", "hardness": 0.3, "light_level": 15, "textures": {"all": 122}},
    {"base_id": 98, "name": "stone_brick", "is_opaque": true, "render_type": "Opaque", "hardness": 1.5, "light_level": 0, "textures": {"all": 54}}
  ]
})JSON";

// Tiles 99 and 100 are a relay's top (off and lit, the arrow pointing to its output), 101 its side;
// the fluids use the still fluids' tiles.
const char* const SIMULATED_BLOCK_TABLE = R"JSON({
  "families": [
    {"base_id": 93, "name": "relay", "is_opaque": false, "render_type": "Transparent", "hardness": 0.0, "light_level": 0, "textures": {"top": 99, "bottom": 1, "side": 101}},
    {"base_id": 94, "name": "relay_lit", "is_opaque": false, "render_type": "Transparent", "hardness": 0.0, "light_level": 0, "textures": {"top": 100, "bottom": 1, "side": 101}},
    {"base_id": 102, "name": "flowing_water", "is_opaque": false, "render_type": "Transparent", "hardness": 0.0, "light_level": 0, "textures": {"all": 205}},
    {"base_id": 103, "name": "flowing_lava", "is_opaque": false, "render_type": "Transparent", "hardness": 0.0, "light_level": 15, "textures": {"all": 237}}
  ]
})JSON";

// Adds to whatever `registry` already holds, as nothing is reset first; a repeat call overwrites
// the same ids and leaves the name count unchanged. Nothing is returned and a parse error does not
// propagate, so a caller sees a failed table only on stderr, and the second table is still tried
// after the first fails. Finish this before keeping references from `get()`: registering a higher
// id resizes the record vector, which can move the records.
void loadBuiltinBlockTables(BlockRegistry& registry) {
    // On a fresh registry the highest id here is 98, so the records grow to 99 entries and the
    // load line reports 28 names: 27 families plus air. Gaps such as id 6 keep a default record
    // whose id is 0, which `get()` recognises as undefined and answers with the unknown record.
    registry.loadFromString(BUILTIN_BLOCK_TABLE);
    // Ids 93 and 94 fill gaps left by the first table, so until this call they read as unknown and
    // opaque; the loader then rebuilds the flat tables from all records. The load line counts the
    // whole registry, 32 names here, not just these four. Should both tables ever define the same
    // id, the entry loaded here would win.
    registry.loadFromString(SIMULATED_BLOCK_TABLE);
}

} // namespace world
