// Game client: connects to the relay over loopback and reads what it receives. On its own it drops every
// frame and never writes; a caller that reads through pollFrames gets the frames and may send designed
// frames through it.
// Main thread only: handlers run inside poll(). Reads and writes its one socket.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio.hpp>

#include "core/net/frame_queue.h"
#include "core/net/packet.h"

namespace core {

/// The address the game's own client dials for a relay bound to `bindAddress`: that address itself, or
/// the loopback address of the same family for an any-address bind (0.0.0.0, ::). A text that is no
/// address is returned unchanged (the connect then reports it).
std::string dialAddressFor(const std::string& bindAddress);

class GameClient {
  public:
    using OnFrame = std::function<void(uint32_t type, const std::vector<uint8_t>& body)>;
    enum class State {
        Unconnected, // connect not called yet, or it failed
        Receiving,   // reading frames
        Stopped,     // a read failed or an oversized frame closed the connection; nothing reconnects
    };

    GameClient();
    ~GameClient();
    GameClient(const GameClient&) = delete;
    GameClient& operator=(const GameClient&) = delete;

    /// Resolves and connects; any failure is logged once as "Connection error: {}".
    void connect(const std::string& host, int32_t port);
    /// Runs the handlers that are ready; never blocks.
    void poll();

    /// Bound on the `size` of received frames; a larger one closes the connection. Set before connect.
    void setMaxFrameBytes(uint64_t bytes) { maxFrameBytes = bytes; }
    State state() const { return connectionState; }
    /// Frames read so far (dropped, or handed to the session's poll).
    uint64_t framesReceived() const { return frames; }
    /// Frames written out to the relay so far (their writes have completed).
    uint64_t framesSent() const { return sentFrames; }
    /// This end of the connection, as the relay sees its peer; a default endpoint while unconnected.
    asio::ip::tcp::endpoint localEndpoint() const;

    // Frames read between pollFrames calls are kept and handed out; frames sent are written in order.
    // Plain poll() keeps dropping everything.
    void sendFrame(uint32_t type, std::vector<uint8_t> body);
    void pollFrames(const OnFrame& onFrame);
    bool linkUp() const { return connectionState == State::Receiving; }
    /// A session's frames are still waiting or being written.
    bool sending() const { return writing || !outgoing.empty(); }
    std::string linkDownReason() const { return downReason; }

  private:
    void readHeader();
    void readBody();
    void readPart();
    void onRead(const asio::error_code& error, size_t bytes);
    void flush();
    void stop(const std::string& why);

    asio::io_context ioContext;
    asio::ip::tcp::socket socket;
    uint64_t maxFrameBytes = DEFAULT_MAX_FRAME_BYTES;
    FrameReader reader;
    State connectionState = State::Unconnected;
    uint64_t frames = 0;
    bool holding = false; // a session reads through pollFrames: keep frames instead of dropping them
    std::vector<Frame> held;
    std::deque<net_detail::OutgoingFrame> outgoing;
    uint64_t outgoingBytes = 0;
    uint64_t sentFrames = 0;
    size_t writingFrames = 0; // in the write in flight
    bool writing = false;
    std::string downReason;
};

} // namespace core
