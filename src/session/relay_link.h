// A joiner's connection to a relay: the transport of the join session. Messages go out as addressed
// frames (sealed once the admission gave keys) and come in with the source the relay stamped; a queue that
// grows past its bound closes the link instead of growing without end.
// Main thread only: every handler runs inside poll(). Reads and writes its one socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include <optional>

#include "core/net/frame_link.h"
#include "core/net/frame_queue.h"
#include "core/net/packet.h"
#include "core/net/seal.h"

namespace session {

class RelayLink : public core::FrameLink {
  public:
    enum class State { Unconnected, Connected, Closed };

    RelayLink();
    ~RelayLink() override;
    RelayLink(const RelayLink&) = delete;
    RelayLink& operator=(const RelayLink&) = delete;

    /// Resolves and connects (blocking, bounded by the system's connect timeout). False with `error` set
    /// when it fails.
    bool connect(const std::string& host, uint16_t port, std::string* error = nullptr);
    /// Queues a message for `recipient`; dropped when the link is not connected. A queue beyond
    /// `maxQueuedBytes` closes it.
    void send(uint64_t recipient, uint32_t type, std::vector<uint8_t> body);
    /// From now on everything sent is sealed under `keys` (what the relay opens with `fromPeer`), and
    /// sealed frames that arrive are opened with `toPeer`; one that does not open closes the link.
    void seal(const core::SealKeys& keys);
    /// Runs the ready handlers within `budget`, handing complete frames to `onFrame`; never blocks.
    void poll(const OnFrame& onFrame, std::chrono::microseconds budget = std::chrono::microseconds(4000));
    void close();

    void sendFrame(uint64_t recipient, uint32_t type, std::vector<uint8_t> body) override {
        send(recipient, type, std::move(body));
    }
    void pollFrames(const OnFrame& onFrame) override { poll(onFrame); }
    bool linkUp() const override { return linkState == State::Connected; }
    std::string linkDownReason() const override { return reason; }

    State state() const { return linkState; }
    /// Frames are still waiting or being written.
    bool sending() const { return writing || !queue.empty(); }
    void setMaxFrameBytes(uint64_t bytes) { maxFrameBytes = bytes; }
    uint64_t bytesSent() const { return sentBytes; }
    uint64_t bytesReceived() const { return receivedBytes; }

  private:
    void readPart();
    void flush();
    void take(const core::Frame& frame, const OnFrame& onFrame);
    void fail(const std::string& why);

    asio::io_context ioContext;
    asio::ip::tcp::socket socket;
    uint64_t maxFrameBytes = core::DEFAULT_MAX_FRAME_BYTES;
    uint64_t maxQueuedBytes = 16u << 20;
    core::FrameReader reader;
    std::deque<core::net_detail::OutgoingFrame> queue;
    uint64_t queuedBytes = 0;
    bool writing = false;
    State linkState = State::Unconnected;
    std::vector<core::Frame> received; // complete frames of this poll, handed out after the handlers ran
    uint64_t sentBytes = 0;
    uint64_t receivedBytes = 0;
    std::string reason;
    std::optional<core::Sealer> sealer;
    std::optional<core::Opener> opener;
    uint64_t designedFrames = 0; // frames of other kinds, which a joiner has no use for
};

} // namespace session
