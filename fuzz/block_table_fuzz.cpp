// Fuzz target: arbitrary bytes as the block table text, loaded into a fresh registry.
// Single-threaded libFuzzer driver; the loader's console lines go to /dev/null.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "world/block_registry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The loader reports on stdout/stderr; keep the fuzzer's own output readable.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size); // NUL-terminated copy
    world::BlockRegistry& registry = world::BlockRegistry::instance();
    registry.reset();
    registry.loadFromString(text.c_str());
    // Whatever was loaded, every id must still yield a record.
    for (uint32_t id = 0; id < 65536; id += 997) (void)registry.get(uint16_t(id)).isOpaque;
    return 0;
}
