// Block registry: loading the JSON block table and the flat per-id tables derived from it.
// Main thread at start-up; afterwards only read.
#include "world/block_registry.h"

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>

namespace world {

BlockRegistry& BlockRegistry::instance() {
    static BlockRegistry registry;
    return registry;
}

BlockRegistry::BlockRegistry() { reset(); }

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
    rebuildTables();
}

int BlockRegistry::findId(const std::string& name) const {
    auto it = nameToId.find(name);
    return it == nameToId.end() ? -1 : int(it->second);
}

void BlockRegistry::rebuildTables() {
    opaqueById.assign(65536, 0);
    for (size_t id = 0; id < 65536; ++id) opaqueById[id] = get(uint16_t(id)).isOpaque ? 1 : 0;
}

void BlockRegistry::loadFromString(const char* json) {
    try {
        nlohmann::json root = nlohmann::json::parse(json);
        if (root.contains("families")) {
            for (const auto& element : root["families"]) {
                BlockInfo info;
                info.name = element.at("name").get<std::string>();
                info.id = element.at("base_id").get<uint16_t>();
                info.isOpaque = element.at("is_opaque").get<bool>();
                info.hardness = element.value("hardness", 1.0f);
                info.lightLevel = uint8_t(element.value("light_level", 0));
                info.renderType = element.value("render_type", std::string("Opaque")) == "Transparent"
                                      ? RenderType::Transparent
                                      : RenderType::Opaque;
                if (element.contains("textures")) {
                    const auto& tex = element["textures"];
                    if (tex.is_object() && tex.contains("all")) {
                        info.textures.fill(tex["all"].get<int32_t>());
                    } else {
                        // A non-object value fails here with the library's type error.
                        int32_t side = tex.value("side", 0);
                        info.textures[int(BlockFace::PosX)] = side;
                        info.textures[int(BlockFace::NegX)] = side;
                        info.textures[int(BlockFace::PosZ)] = side;
                        info.textures[int(BlockFace::NegZ)] = side;
                        info.textures[int(BlockFace::PosY)] = tex.value("top", 0);
                        info.textures[int(BlockFace::NegY)] = tex.value("bottom", 0);
                    }
                }
                if (info.id >= records.size()) records.resize(size_t(info.id) + 1);
                records[info.id] = info;
                nameToId[info.name] = info.id;
            }
        }
        rebuildTables();
        std::printf("[BlockRegistry] Loaded %zu blocks from embedded data.\n", blockCount());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        rebuildTables(); // entries before the failing one stay registered
        std::fprintf(stderr, "BlockRegistry::loadFromString error: %s\n", e.what());
        std::fflush(stderr);
    }
}

} // namespace world
