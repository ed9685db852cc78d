// The settings of a game that hosts and the relay limits made from them.
// Main thread (start-up); reads the settings.
#include "core/host_settings.h"

#include <asio/ip/address.hpp>
#include <spdlog/spdlog.h>

#include "core/stream/chunk_streamer.h"
#include "platform/login_name.h"
#include "session/protocol.h"

namespace core {

const utils::IntSetting SERVER_PORT_SETTING{"server.port", SERVER_PORT, 1, 65535};
const utils::StringSetting SERVER_BIND{"server.bind", ServerLimits{}.bindAddress};
const utils::IntSetting NET_MAX_FRAME_BYTES{"net.max_frame_bytes", int64_t(ServerLimits{}.maxFrameBytes), 0,
                                            INT64_MAX};
const utils::IntSetting NET_MAX_PENDING_BYTES{"net.max_pending_bytes",
                                              int64_t(ServerLimits{}.maxPendingBytes), 0, INT64_MAX};
const utils::IntSetting NET_MAX_CLIENTS{"net.max_clients", int64_t(ServerLimits{}.maxClients), 1, INT64_MAX};
const utils::IntSetting NET_FRAME_TIMEOUT{"net.frame_timeout_seconds", 10, 1, 3600};
const utils::StringSetting NET_NAME{"net.name"};
const utils::StringSetting NET_SECRET{"net.secret"};
const utils::IntSetting NET_ADMISSION_TIMEOUT{"net.admission_timeout_seconds", 5, 1, 3600};
const utils::BoolSetting NET_ALLOW_FLIGHT{"net.allow_flight", true};
// A new world's seed (any text; a decimal 64-bit integer is taken as it is) and generator. A world that
// has its world.dat keeps what that records.
const utils::StringSetting WORLD_SEED{"world.seed"};
const utils::StringSetting WORLD_GENERATOR{"world.generator", "terrain"};
const utils::IntSetting VIEW_DISTANCE{"world.view_distance", stream::DEFAULT_VIEW_DISTANCE,
                                      stream::MIN_VIEW_DISTANCE, stream::MAX_VIEW_DISTANCE};
const utils::IntSetting SAVE_INTERVAL_SECONDS{"save.interval_seconds", 30, 0, 24 * 60 * 60};
// A fixed day-cycle phase, for looking at the lighting and for pixel tests: with it set the sun
// stands still, whatever start-up and the frames cost. Unset, the cycle runs.
const utils::NumberSetting DEBUG_TIME_OF_DAY{"debug.time_of_day", std::nullopt, 0.0, 1.0};

ServerLimits relayLimits(const utils::Settings& settings) {
    ServerLimits limits;
    const std::string configured = SERVER_BIND.read(settings);
    const bool secret = !NET_SECRET.read(settings).empty();
    limits.bindAddress = configured;
    asio::error_code error;
    const asio::ip::address address = asio::ip::make_address(configured, error);
    // A malformed address is the relay's own error to report.
    if (!error && !address.is_loopback() && !secret) {
        const std::string loopback = address.is_v6() ? "::1" : "127.0.0.1";
        spdlog::error("The relay does not listen on {}: without net.secret (a passphrase every player must "
                      "know) anyone on the network could join; it listens on {} instead",
                      configured, loopback);
        limits.bindAddress = loopback;
    }
    limits.maxFrameBytes = uint64_t(NET_MAX_FRAME_BYTES.read(settings));
    limits.maxPendingBytes = uint64_t(NET_MAX_PENDING_BYTES.read(settings));
    limits.maxClients = size_t(NET_MAX_CLIENTS.read(settings));
    limits.frameTimeout = std::chrono::seconds(NET_FRAME_TIMEOUT.read(settings));
    limits.admission = secret;
    limits.admissionTimeout = std::chrono::seconds(NET_ADMISSION_TIMEOUT.read(settings));
    return limits;
}

std::string hostPlayerName(const utils::Settings& settings) {
    const std::string configured = NET_NAME.read(settings);
    const std::string clean = session::cleanName(configured.empty() ? platform::loginName() : configured);
    return clean.empty() ? "player" : clean;
}

} // namespace core
