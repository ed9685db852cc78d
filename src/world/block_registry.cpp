// Block registry: loading the JSON block table and the flat per-id tables derived from it.
// Main thread at start-up; afterwards only read.
#include "world/block_registry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>

namespace world {

BlockRegistry& BlockRegistry::instance() {
    static BlockRegistry registry;
    return registry;
}

BlockRegistry::BlockRegistry() {
    reset();
}

void BlockRegistry::reset() {
    records.clear();
    nameToId.clear();
    BlockInfo air;
    air.id = 0;
    air.name = "air";
    air.renderType = RenderType::Transparent;
    air.isOpaque = false;
    air.hardness = 0.0f;
    records.push_back(air);
    nameToId["air"] = 0;
    // Unknown ids are kept in the world as the file holds them: a solid, opaque cube nobody can
    // remove, drawn with a tile of its own, emitting nothing. Its id field is 0 like air's, so
    // `get(id).id == id` still tells a defined id; it has no name in the name map.
    unknownBlock = BlockInfo{};
    unknownBlock.name = "unknown";
    unknownBlock.renderType = RenderType::Opaque;
    unknownBlock.isOpaque = true;
    unknownBlock.textures.fill(UNKNOWN_BLOCK_TILE);
    unknownBlock.hardness = -1.0f;
    rebuildTables();
}

int BlockRegistry::findId(const std::string& name) const {
    auto it = nameToId.find(name);
    return it == nameToId.end() ? -1 : int(it->second);
}

void BlockRegistry::rebuildTables() {
    // Ids without their own record read as the unknown record (air for 0), as get() does.
    opaqueById.assign(65536, unknownBlock.isOpaque ? 1 : 0);
    for (size_t id = 0; id < records.size(); ++id) opaqueById[id] = get(uint16_t(id)).isOpaque ? 1 : 0;
    texturesById.clear();
    for (size_t id = 0; id < records.size(); ++id) texturesById.push_back(get(uint16_t(id)).textures);
    texturesById.push_back(unknownBlock.textures);
}

namespace {

using Json = nlohmann::json;

// Numbers from the table are converted without undefined behaviour: integers wrap to the target
// width, floats are truncated toward zero (NaN, infinities and values beyond 64 bits give 0), and
// booleans count as 0 or 1. Any other type fails with the library's own type error.
int64_t integerOf(const Json& value) {
    if (value.is_number_float()) {
        double d = std::trunc(value.get<double>());
        return (d > -9.2e18 && d < 9.2e18) ? int64_t(d) : 0;
    }
    if (value.is_number_unsigned()) return int64_t(value.get<uint64_t>());
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return value.get<int64_t>(); // throws "type must be number, but is ..." for non-numbers
}

int64_t integerOr(const Json& element, const char* key, int64_t fallback) {
    auto it = element.find(key);
    return it == element.end() ? fallback : integerOf(*it);
}

float floatOr(const Json& element, const char* key, float fallback) {
    auto it = element.find(key);
    if (it == element.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>() ? 1.0f : 0.0f;
    double d = it->get<double>();
    // Outside the float range the value saturates instead of overflowing the conversion.
    if (std::isnan(d)) return 0.0f;
    return float(
        std::clamp(d, double(-std::numeric_limits<float>::max()), double(std::numeric_limits<float>::max())));
}

} // namespace

void BlockRegistry::loadFromString(const char* json) {
    try {
        Json root = Json::parse(json == nullptr ? "" : json);
        if (root.is_object() && root.contains("families")) {
            // Iterating a non-array would walk an object's values or a lone scalar: refuse it instead.
            const auto& families = root["families"].get_ref<const Json::array_t&>();
            for (const Json& element : families) {
                BlockInfo info;
                info.name = element.at("name").get<std::string>();
                info.id = uint16_t(integerOf(element.at("base_id")));
                info.isOpaque = element.at("is_opaque").get<bool>();
                info.hardness = floatOr(element, "hardness", 1.0f);
                info.lightLevel = uint8_t(integerOr(element, "light_level", 0));
                info.renderType = element.value("render_type", std::string("Opaque")) == "Transparent"
                                      ? RenderType::Transparent
                                      : RenderType::Opaque;
                auto textures = element.find("textures");
                if (textures != element.end()) {
                    const Json& tex = *textures;
                    if (tex.is_object() && tex.contains("all")) {
                        info.textures.fill(int32_t(integerOf(tex["all"])));
                    } else {
                        // A non-object value fails here with the library's type error.
                        if (!tex.is_object()) (void)tex.value("side", 0);
                        int32_t side = int32_t(integerOr(tex, "side", 0));
                        info.textures[int(BlockFace::PosX)] = side;
                        info.textures[int(BlockFace::NegX)] = side;
                        info.textures[int(BlockFace::PosZ)] = side;
                        info.textures[int(BlockFace::NegZ)] = side;
                        info.textures[int(BlockFace::PosY)] = int32_t(integerOr(tex, "top", 0));
                        info.textures[int(BlockFace::NegY)] = int32_t(integerOr(tex, "bottom", 0));
                    }
                }
                if (info.id >= records.size()) records.resize(size_t(info.id) + 1);
                records[info.id] = info;
                nameToId[info.name] = info.id;
            }
        }
        rebuildTables();
        std::printf("[BlockRegistry] Loaded %zu blocks from embedded data.\n", nameCount());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        rebuildTables(); // entries before the failing one stay registered
        std::fprintf(stderr, "BlockRegistry::loadFromString error: %s\n", e.what());
        std::fflush(stderr);
    }
}

} // namespace world
