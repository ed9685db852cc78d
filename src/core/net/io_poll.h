// Shared by the server and the client: runs an io_context's ready handlers without blocking.
// Main thread, inside GameServer::poll and GameClient::poll.
#pragma once

#include <chrono>

#include <asio.hpp>

namespace core::net_detail {

// An io_context that ran out of work stops and must be restarted before it runs handlers again.
// Handlers that become ready while polling (a re-armed accept, a read that completes at once) run in the
// same poll, until nothing is ready or the budget is spent.
inline void pollReady(asio::io_context& io, std::chrono::microseconds budget) {
    if (io.stopped()) io.restart();
    const auto deadline = std::chrono::steady_clock::now() + budget;
    while (io.poll_one() != 0 && std::chrono::steady_clock::now() < deadline) {
    }
}

} // namespace core::net_detail
