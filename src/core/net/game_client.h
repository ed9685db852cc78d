// Game client: connects to the relay over loopback and reads and drops what it receives; never writes.
// Main thread only: handlers run inside poll(). Reads its one socket.
#pragma once

#include <cstdint>
#include <string>

#include <asio.hpp>

#include "core/net/packet.h"

namespace core {

/// The address the game's own client dials for a relay bound to `bindAddress`: that address itself, or
/// the loopback address of the same family for an any-address bind (0.0.0.0, ::). A text that is no
/// address is returned unchanged (the connect then reports it).
std::string dialAddressFor(const std::string& bindAddress);

class GameClient {
  public:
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
    /// Frames read and dropped so far.
    uint64_t framesReceived() const { return frames; }

  private:
    void readHeader();
    void readBody();
    void readPart();
    void onRead(const asio::error_code& error, size_t bytes);

    asio::io_context ioContext;
    asio::ip::tcp::socket socket;
    uint64_t maxFrameBytes = DEFAULT_MAX_FRAME_BYTES;
    FrameReader reader;
    State connectionState = State::Unconnected;
    uint64_t frames = 0;
};

} // namespace core
