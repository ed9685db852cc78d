// A connection to the relay as the multiplayer sessions see it: addressed messages out, messages in with
// the source the relay stamped on them, and whether it still stands. A joiner's RelayLink and the hosting
// game's HostLink (the relay's in-process host port) provide it.
// Main thread only, like the sessions behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace core {

/// One message as it arrived: the source the relay stamped (never what the sender claimed), the message
/// type, its bytes, and whether it came sealed (encrypted and authenticated on its connection). A
/// `departed` entry carries no message: the connection of `source` is gone.
struct LinkFrame {
    uint64_t source = 0;
    uint32_t type = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool sealed = false;
    bool departed = false;
};

class FrameLink {
  public:
    using OnFrame = std::function<void(const LinkFrame& frame)>;
    virtual ~FrameLink() = default;
    /// Queues one message for `recipient` (a peer id, HOST_PEER or EVERY_PEER); dropped when the link is
    /// down.
    virtual void sendFrame(uint64_t recipient, uint32_t type, std::vector<uint8_t> body) = 0;
    /// Runs what is ready and hands every message that arrived to `onFrame`; never blocks.
    virtual void pollFrames(const OnFrame& onFrame) = 0;
    virtual bool linkUp() const = 0;
    /// Why the link went down (empty while it is up).
    virtual std::string linkDownReason() const = 0;
};

} // namespace core
