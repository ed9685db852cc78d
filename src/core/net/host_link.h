// The hosting game's end of the relay: the host session's messages go straight into the relay's host
// port and come out of it, with no socket in between, whether the relay runs on its own thread or is
// polled. Main thread (the host session's); the port behind it is thread-safe.
#pragma once

#include <optional>

#include "core/net/frame_link.h"
#include "core/net/game_server.h"

namespace core {

class HostLink : public FrameLink {
  public:
    explicit HostLink(GameServer& relay) : server(relay) { server.attachHost(); }

    void sendFrame(uint64_t recipient, uint32_t type, std::vector<uint8_t> body) override {
        server.hostSend(recipient, type, std::move(body));
    }
    /// Messages and departures in the order the relay saw them.
    void pollFrames(const OnFrame& onFrame) override {
        for (const HostArrival& a : server.takeHostArrivals())
            onFrame({a.source, a.type, a.body.data(), a.body.size(), false, a.departed});
    }
    bool linkUp() const override { return true; }
    std::string linkDownReason() const override { return {}; }

    /// See GameServer::admitPeer and GameServer::expel.
    void admit(uint64_t connection, uint64_t peer, std::optional<SealKeys> keys) {
        server.admitPeer(connection, peer, keys);
    }
    void expel(uint64_t peer) { server.expel(peer); }
    GameServer& relay() { return server; }

  private:
    GameServer& server;
};

} // namespace core
