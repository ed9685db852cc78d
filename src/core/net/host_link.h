// The hosting game's end of the relay: the host session's messages go straight into the relay's host
// port and come out of it, with no socket in between, whether the relay runs on its own thread or is
// polled. What is sent is handed over in batches (flush), so a step that sends a message to every
// player wakes the relay's thread once. Main thread (the host session's); the port behind it is
// thread-safe.
#pragma once

#include <optional>
#include <vector>

#include "core/net/frame_link.h"
#include "core/net/game_server.h"

namespace core {

class HostLink : public FrameLink {
  public:
    explicit HostLink(GameServer& relay) : server(relay) { server.attachHost(); }
    ~HostLink() override { flush(); }
    HostLink(const HostLink&) = delete;
    HostLink& operator=(const HostLink&) = delete;

    /// Kept until the next flush (the session flushes at the end of each of its calls; polling,
    /// admitting and expelling flush first, so the relay sees everything in the order it was sent).
    void sendFrame(uint64_t recipient, uint32_t type, std::vector<uint8_t> body) override {
        outgoing.push_back({recipient, type, std::move(body)});
    }
    /// Hands what was sent since the last flush to the relay.
    void flush() {
        if (outgoing.empty()) return;
        server.hostSendAll(std::move(outgoing));
        outgoing.clear();
    }
    /// Messages and departures in the order the relay saw them.
    void pollFrames(const OnFrame& onFrame) override {
        flush();
        for (const HostArrival& a : server.takeHostArrivals())
            onFrame({a.source, a.type, a.body.data(), a.body.size(), false, a.departed});
    }
    bool linkUp() const override { return true; }
    std::string linkDownReason() const override { return {}; }

    /// See GameServer::admitPeer and GameServer::expel.
    void admit(uint64_t connection, uint64_t peer, std::optional<SealKeys> keys) {
        flush();
        server.admitPeer(connection, peer, keys);
    }
    void expel(uint64_t peer) {
        flush(); // the relay sees it after everything sent before
        server.expel(peer);
    }
    GameServer& relay() { return server; }

  private:
    GameServer& server;
    std::vector<HostFrame> outgoing;
};

} // namespace core
