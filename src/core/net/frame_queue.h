// Frames waiting to be written to a socket, and the gather write that sends them: shared by the game's
// client and the sessions' relay link. Main thread only, like the connections that own the queues.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <asio.hpp>

#include "core/net/packet.h"

namespace core::net_detail {

struct OutgoingFrame {
    HeaderBytes header;
    std::vector<uint8_t> body;
};

/// Writes up to 32 frames from the front of `queue` in one gather write and calls `done(error, bytes)`
/// when it ends, with the header and body bytes it took. The handler holds the batch, so its buffers
/// outlive the write whatever happens to the queue meanwhile.
template <class Done>
void writeQueuedFrames(asio::ip::tcp::socket& socket, std::deque<OutgoingFrame>& queue, Done done) {
    auto batch = std::make_shared<std::vector<OutgoingFrame>>();
    while (!queue.empty() && batch->size() < 32) {
        batch->push_back(std::move(queue.front()));
        queue.pop_front();
    }
    std::vector<asio::const_buffer> buffers;
    uint64_t bytes = 0;
    for (const OutgoingFrame& o : *batch) {
        buffers.emplace_back(o.header.data(), o.header.size());
        if (!o.body.empty()) buffers.emplace_back(o.body.data(), o.body.size());
        bytes += PACKET_HEADER_BYTES + o.body.size();
    }
    asio::async_write(socket, buffers,
                      [batch, bytes, done = std::move(done)](const asio::error_code& error, size_t) mutable {
                          done(error, bytes);
                      });
}

} // namespace core::net_detail
