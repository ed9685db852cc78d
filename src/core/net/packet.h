// The frame format of every network connection: an 8-byte little-endian header, then `size` body bytes.
// Used on the main thread inside the network polls.
#pragma once

#include <cstdint>

namespace core {

struct PacketHeader {
    uint32_t type = 0; // carried unchanged, never examined
    uint32_t size = 0; // body bytes that follow
};
static_assert(sizeof(PacketHeader) == 8, "the header is exactly 8 bytes on the wire");

} // namespace core
