// The engine's side of playing together: a game with a relay is the host of its world and runs the host
// session over its own client; a game started with --join (or net.join) runs no relay and no saves of its
// own, plays in the host's world through a join session and turns its player's edits into requests
// (shown at once, settled by the host's answer). Also the relay's bind check, the other players' figures, the
// F3 lines and the "Verbindung getrennt" box. Main thread only; the join session writes the world's cells,
// the host session reads and writes them.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <GLFW/glfw3.h>
#include <asio/ip/address.hpp>
#include <fmt/format.h>
#include <glm/common.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>
#include <spdlog/spdlog.h>

#include "core/engine.h"
#include "core/game/player.h"
#include "core/host_settings.h"
#include "core/menu/menu.h"
#include "core/stream/chunk_streamer.h"
#include "platform/login_name.h"
#include "save/save_manager.h"
#include "session/join_streaming.h"
#include "session/protocol.h"
#include "session/relay_link.h"
#include "session/session.h"
#include "ui/ui_layer.h"
#include "world/world_limits.h"

namespace core {

namespace {

const utils::StringSetting NET_JOIN{"net.join"}; // HOST:PORT, like --join

constexpr auto JOIN_TIMEOUT = std::chrono::seconds(15);

} // namespace

struct NetPlay {
    std::unique_ptr<HostLink> hostLink; // the relay's host port, which the host session speaks through
    std::unique_ptr<session::HostSession> host;
    std::unique_ptr<session::RelayLink> joinLink;
    std::unique_ptr<session::JoinSession> join;
    std::string joinTarget;
    bool disconnectShown = false;
    std::vector<world::CellWrite> tickWrites; // the fixed step's tick, for the host's announcement
};

std::string Engine::joinTarget() const {
    return !options.joinAddress.empty() ? options.joinAddress : NET_JOIN.read(settings);
}

void Engine::startNetPlay() {
    network.netPlay = std::make_shared<NetPlay>();
    const std::string name = hostPlayerName(settings);
    const std::string secret = NET_SECRET.read(settings);
    network.netPlay->joinTarget = joinTarget();
    if (network.netPlay->joinTarget.empty()) {
        if (!network.server || !network.client.linkUp()) return; // alone: nothing to share
        session::HostConfig config;
        config.name = name;
        config.secret = secret;
        config.reach = game::REACH_BLOCKS + 1.0f;
        // The streamer keeps this much loaded around every joiner too (streamingCentres).
        config.viewDistance = streamer->viewDistance();
        // Operators, bans, the allow-list and the joiners' records live in the world folder.
        config.worldDirectory = save::SaveManager::worldDirectory();
        config.allowFlight = NET_ALLOW_FLIGHT.read(settings);
        config.spawn = {game::START_EYE_POSITION.x, game::START_EYE_POSITION.y, game::START_EYE_POSITION.z};
        network.netPlay->hostLink = std::make_unique<HostLink>(*network.server);
        network.netPlay->host =
            std::make_unique<session::HostSession>(*network.netPlay->hostLink, world, config);
        spdlog::info("[net] Hosting as \"{}\"", name);
        // Frames are forwarded as they arrive, not at the next fixed step; the world stays this thread's.
        network.server->startThread();
        return;
    }

    std::string hostName;
    uint16_t port = 0;
    if (!game::splitHostPort(network.netPlay->joinTarget, hostName, port))
        throw std::runtime_error("net.join needs HOST:PORT, not \"" + network.netPlay->joinTarget + "\"");
    network.netPlay->joinLink = std::make_unique<session::RelayLink>();
    std::string error;
    if (!network.netPlay->joinLink->connect(hostName, port, &error))
        throw std::runtime_error("Could not reach the game at " + network.netPlay->joinTarget + ": " + error);
    spdlog::info("Joining {} as \"{}\"", network.netPlay->joinTarget, name);
    session::JoinConfig config;
    config.name = name;
    config.secret = secret;
    network.netPlay->join = std::make_unique<session::JoinSession>(*network.netPlay->joinLink, world, config);
    session::JoinSession& join = *network.netPlay->join;
    // The world streams in from the host by the same rules as from files: nearest first within the view
    // distance, dropped (never written) beyond it.
    session::connectStreaming(join, *streamer);

    // Start-up waits for the host's welcome and the ground under the spawn point, so the player never
    // falls through a world that has not arrived yet.
    const auto deadline = std::chrono::steady_clock::now() + JOIN_TIMEOUT;
    bool placed = false;
    game::PlayerView& camera = playerController.view;
    while (std::chrono::steady_clock::now() < deadline) {
        join.step(session::Pose{
            {camera.cameraPos.x, camera.cameraPos.y, camera.cameraPos.z}, camera.yaw, camera.pitch, name});
        if (join.state() == session::JoinSession::State::Refused ||
            join.state() == session::JoinSession::State::Disconnected)
            break;
        if (join.state() == session::JoinSession::State::Playing && !placed) {
            const session::Welcome& w = join.welcome();
            camera.cameraPos = glm::vec3(w.spawn[0], w.spawn[1], w.spawn[2]);
            timeOfDay = pinnedTimeOfDay ? *pinnedTimeOfDay : w.timeOfDay;
            streamer->setViewDistance(session::servedViewDistance(streamer->viewDistance(), w));
            menu::graphicsViewDistance = streamer->viewDistance();
            placed = true;
        }
        if (placed) streamer->update(playerChunk());
        if (placed && world.findChunk(world::chunkAt(camera.cameraPos.x, camera.cameraPos.z).cx,
                                      world::chunkAt(camera.cameraPos.x, camera.cameraPos.z).cz))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (join.state() != session::JoinSession::State::Playing)
        throw std::runtime_error("Joining " + network.netPlay->joinTarget + " failed: " +
                                 (join.reason().empty() ? "the host did not answer" : join.reason()));
    spdlog::info("Joined {} ({} chunks so far)", network.netPlay->joinTarget, join.chunksReceived());
    // The host keeps the world: nothing here is saved.
    saving.autosaveIntervalSeconds = 0.0;
    menu::onSaveWorld = [] {
        menu::SaveOutcome outcome;
        outcome.error = L"Die Welt geh\u00f6rt dem Host; nur er speichert sie.";
        return outcome;
    };
    menu::onNewWorld = [] {
        return menu::NewWorldOutcome{false, L"",
                                     L"Die Welt geh\u00f6rt dem Host; eine neue Welt beginnt nur er."};
    };
}

bool Engine::joined() const {
    return network.netPlay && network.netPlay->join;
}

void Engine::tickWorld() {
    if (!network.netPlay || !network.netPlay->host) {
        world.tick();
        return;
    }
    // Every cell the tick changes goes into the host's announcement, in the order changed, even when a
    // chunk file failed under it.
    std::vector<world::CellWrite>& writes = network.netPlay->tickWrites;
    try {
        session::tickRecording(world, writes);
    } catch (...) {
        network.netPlay->host->noteWrites(writes);
        throw;
    }
    network.netPlay->host->noteWrites(writes);
}

std::vector<world::ChunkKey> Engine::streamingCentres() const {
    std::vector<world::ChunkKey> centres{playerChunk()};
    // The host keeps the world loaded around every joiner as around its own player: their edits find
    // their chunks, the tick runs there, and what they leave is saved like any chunk.
    if (network.netPlay && network.netPlay->host) {
        std::vector<world::ChunkKey> players = network.netPlay->host->playerChunks();
        centres.insert(centres.end(), players.begin(), players.end());
    }
    return centres;
}

void Engine::netPlayReceive() {
    if (!network.netPlay) return;
    if (network.netPlay->host) network.netPlay->host->receive();
    if (network.netPlay->join) network.netPlay->join->receive();
}

void Engine::netPlayStep() {
    if (!network.netPlay) return;
    const game::PlayerView& camera = playerController.view;
    const session::Pose pose{{camera.cameraPos.x, camera.cameraPos.y, camera.cameraPos.z},
                             camera.yaw,
                             std::clamp(camera.pitch, -90.0f, 90.0f),
                             "-"};
    if (network.netPlay->host)
        network.netPlay->host->step(pose, std::clamp(timeOfDay, 0.0f, 1.0f),
                                    session::mobPoses(world::mobViews(registry)));
    if (network.netPlay->join) {
        session::JoinSession& join = *network.netPlay->join;
        game::PlayerView& view = playerController.view;
        // Where the host holds the player: a refused move is taken back, and the player stops there.
        if (const std::optional<session::Correction> back = join.takeCorrection()) {
            view.cameraPos = glm::vec3(back->position[0], back->position[1], back->position[2]);
            view.velocity = glm::vec3(0.0f);
        }
        // The record the host keeps under this name: the view, the inventory and the flight it left with.
        if (const std::optional<session::PlayerRecord> kept = join.takeRecord()) {
            view.yaw = kept->yaw;
            view.pitch = std::clamp(kept->pitch, -game::PITCH_LIMIT_DEGREES, game::PITCH_LIMIT_DEGREES);
            view.cameraFront = game::frontFromAngles(view.yaw, view.pitch);
            for (size_t i = 0; i < inventory.slots.size(); ++i)
                inventory.slots[i] = i < kept->slots.size()
                                         ? world::ItemStack{kept->slots[i].first, kept->slots[i].second}
                                         : world::ItemStack{};
            playerController.flying = kept->flying;
        }
        session::PlayerRecord mine;
        mine.flying = playerController.flying;
        for (const world::ItemStack& slot : inventory.slots)
            mine.slots.emplace_back(slot.blockId, slot.count);
        join.keepRecord(mine);
        join.step(pose);
    }
}

std::vector<world::MobView> Engine::shownMobs() {
    // A joiner spawns no mobs of its own: it shows the host's.
    if (joined()) return session::mobViews(network.netPlay->join->mobs());
    return world::mobViews(registry);
}

void Engine::shareEdits(std::span<const world::CellWrite> writes) {
    if (!network.netPlay) return;
    for (const world::CellWrite& w : writes) {
        if (network.netPlay->host) {
            network.netPlay->host->noteChange(w.x, w.y, w.z, w.block);
        } else if (network.netPlay->join) {
            // The host decides: the edit shows at once here, and the host's answer (its announcement,
            // or the cell as it really is) settles it.
            network.netPlay->join->requestEdit({w.x, w.y, w.z, w.block.id, w.block.state});
        }
    }
}

void Engine::watchDisconnect() {
    if (!network.netPlay) return;
    if (network.netPlay->join && !network.netPlay->disconnectShown &&
        network.netPlay->join->state() == session::JoinSession::State::Disconnected) {
        network.netPlay->disconnectShown = true;
        spdlog::warn("Verbindung getrennt: {}", network.netPlay->join->reason());
        spdlog::default_logger()->flush();
        const std::string text =
            "Die Verbindung zum Host wurde getrennt.\n" + network.netPlay->join->reason() + "\n";
        if (uiState.showInfoBox)
            uiState.showInfoBox("Verbindung getrennt", text);
        else
            ui::showInfoBoxModal(window, "Verbindung getrennt", text);
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
}

std::vector<std::string> Engine::netPlayOverlayLines() const {
    std::vector<std::string> lines;
    if (!network.netPlay) return lines;
    const session::SessionBase* session =
        network.netPlay->host ? static_cast<const session::SessionBase*>(network.netPlay->host.get())
                              : network.netPlay->join.get();
    if (!session) return lines;
    lines.push_back(fmt::format("{}: {} Mitspieler",
                                network.netPlay->host ? "Host" : "Zu Gast bei " + network.netPlay->joinTarget,
                                session->players().size()));
    for (const auto& [id, player] : session->players())
        lines.push_back(player.rttMilliseconds
                            ? fmt::format("  {} ({:.1f} ms)", player.name, *player.rttMilliseconds)
                            : fmt::format("  {} (- ms)", player.name));
    return lines;
}

std::vector<Engine::FigurePose> Engine::remoteFigures() const {
    std::vector<FigurePose> figures;
    if (!network.netPlay) return figures;
    const session::SessionBase* session =
        network.netPlay->host ? static_cast<const session::SessionBase*>(network.netPlay->host.get())
                              : network.netPlay->join.get();
    if (!session) return figures;
    for (const auto& [id, player] : session->players()) {
        const session::Pose& p = player.pose;
        figures.push_back(
            {glm::vec3(p.position[0], p.position[1], p.position[2]), p.yaw, p.pitch, player.name});
    }
    return figures;
}

void Engine::drawNetPlayFigures(const glm::mat4& view, const glm::mat4& projection, int fbWidth,
                                int fbHeight) {
    network.figureLabels.clear();
    std::vector<render::Figure> figures;
    for (const FigurePose& f : remoteFigures()) {
        // A figure around the camera (a joiner starts where the host stands) would only fill the view.
        const glm::vec3 offset = f.eye - playerController.view.cameraPos;
        if (offset.x * offset.x + offset.z * offset.z < 0.6f * 0.6f && std::fabs(offset.y) < 1.8f) continue;
        figures.push_back({f.eye, f.yaw, f.pitch});
        // The name floats half a block over the head, where it is in front of the camera.
        const glm::vec4 clip = projection * view * glm::vec4(f.eye + glm::vec3(0.0f, 0.6f, 0.0f), 1.0f);
        if (clip.w <= 0.05f) continue;
        const glm::vec3 ndc = glm::vec3(clip) / clip.w;
        if (std::fabs(ndc.x) > 1.2f || std::fabs(ndc.y) > 1.2f) continue;
        network.figureLabels.push_back(
            {glm::vec2((ndc.x * 0.5f + 0.5f) * float(fbWidth), (0.5f - ndc.y * 0.5f) * float(fbHeight)),
             f.name});
    }
    gfx.figureRenderer.draw(view, projection, figures);
}

void Engine::stopNetPlay() {
    if (!network.netPlay) return;
    // A farewell that never leaves the process tells nobody: give the write a moment to go out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    if (network.netPlay->host && network.server) { // a host session runs only over its own relay
        // The farewell goes into the relay's host port; the relay has to write it to every joiner before
        // the process ends and closes their connections unread.
        network.netPlay->host->farewell();
        while (std::chrono::steady_clock::now() < deadline) {
            network.server->poll(); // nothing while the relay runs on its own thread
            if (!network.server->sending()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (network.netPlay->join) {
        network.netPlay->join->farewell();
        while (network.netPlay->joinLink->sending() && std::chrono::steady_clock::now() < deadline)
            network.netPlay->joinLink->poll([](const LinkFrame&) {});
    }
}

} // namespace core
