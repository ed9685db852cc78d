// The relay's addressed extension on the wire: the frame kinds it routes by recipient instead of
// forwarding to everyone, the address at the start of their bodies and the ids it routes by. Plain values
// and functions, any thread. The frame layout is described in docs/ARCHITECTURE.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace core {

/// Header `type` of an addressed frame: a body that starts with the address (ADDRESS_BYTES), then the
/// message. Every other `type` is a designed frame and is relayed as designed.
inline constexpr uint32_t ADDRESSED_FRAME_TYPE = 0x51445241;
/// Header `type` of a sealed frame: an addressed frame's whole body encrypted and tagged for one
/// connection (seal.h). An admitted connection with keys sends and receives nothing else.
inline constexpr uint32_t SEALED_FRAME_TYPE = 0x51445253;
/// recipient u64, source u64, message type u32.
inline constexpr size_t ADDRESS_BYTES = 20;
/// Recipient of a frame for every admitted peer (and the host, when a peer sends it).
inline constexpr uint64_t EVERY_PEER = 0;
/// The hosting game's own id: frames to it go to the host port, frames from the host port carry it.
inline constexpr uint64_t HOST_PEER = 1;
/// Set in the source of a frame from a connection that is not admitted yet: the rest is the connection's
/// number, which the host uses to answer it and to admit it.
inline constexpr uint64_t UNADMITTED_PEER_BIT = uint64_t(1) << 63;

/// The address at the start of an addressed frame's body.
struct FrameAddress {
    uint64_t recipient = EVERY_PEER;
    uint64_t source = 0; // written by the relay; what a sender puts there is replaced
    uint32_t type = 0;   // the message's own type
};
/// The body of an addressed frame: address, then `size` message bytes.
std::vector<uint8_t> addressedBody(const FrameAddress& address, const uint8_t* message, size_t size);
/// The address of an addressed body of at least ADDRESS_BYTES.
FrameAddress readAddress(const uint8_t* body);
/// Whether `peer` is a peer id a connection may be bound to (not everyone, not the host, no token bit).
inline bool bindablePeer(uint64_t peer) {
    return peer > HOST_PEER && (peer & UNADMITTED_PEER_BIT) == 0;
}

} // namespace core
