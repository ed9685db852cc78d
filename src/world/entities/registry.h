// Entity registry: entities as 32-bit ids, components in packed sparse sets, multi-component views.
// Main thread only. (Fleshed out by the entity code; the engine only needs the type.)
#pragma once

#include <cstdint>

namespace world {

enum class Entity : uint32_t {};

class Registry {
public:
    Entity create();
};

} // namespace world
