// A connection to the relay as the multiplayer sessions see it: frames out, frames in, and whether it
// still stands. The engine's own client and the stand-alone relay link both provide it.
// Main thread only, like the connections behind it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace core {

class FrameLink {
  public:
    using OnFrame = std::function<void(uint32_t type, const std::vector<uint8_t>& body)>;
    virtual ~FrameLink() = default;
    /// Queues one frame for the relay; dropped when the link is down.
    virtual void sendFrame(uint32_t type, std::vector<uint8_t> body) = 0;
    /// Runs what is ready and hands every complete frame to `onFrame`; never blocks.
    virtual void pollFrames(const OnFrame& onFrame) = 0;
    virtual bool linkUp() const = 0;
    /// Why the link went down (empty while it is up).
    virtual std::string linkDownReason() const = 0;
};

} // namespace core
