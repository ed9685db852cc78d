// Game client: connects to the relay over loopback and reads and drops what it receives; never writes.
// Main thread only: handlers run inside poll().
#pragma once

#include <cstdint>
#include <string>

#include <asio.hpp>

namespace core {

class GameClient {
public:
    GameClient();
    ~GameClient();

    /// Resolves and connects; any failure is logged once as "Connection error: {}".
    void connect(const std::string& host, int32_t port);
    /// Runs the handlers that are ready; never blocks.
    void poll();

private:
    void readHeader();

    asio::io_context ioContext;
    asio::ip::tcp::socket socket;
};

} // namespace core
