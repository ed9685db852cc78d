// The settings a game that hosts reads, declared once for the windowed game and the dedicated server,
// and the relay's limits made from them. Main thread (start-up).
#pragma once

#include <string>

#include "core/net/game_server.h"
#include "utils/settings.h"

namespace core {

inline constexpr int SERVER_PORT = 25565;

extern const utils::IntSetting SERVER_PORT_SETTING;   // server.port
extern const utils::StringSetting SERVER_BIND;        // server.bind
extern const utils::IntSetting NET_MAX_FRAME_BYTES;   // net.max_frame_bytes
extern const utils::IntSetting NET_MAX_PENDING_BYTES; // net.max_pending_bytes
extern const utils::IntSetting NET_MAX_CLIENTS;       // net.max_clients
extern const utils::IntSetting NET_FRAME_TIMEOUT;     // net.frame_timeout_seconds
extern const utils::StringSetting NET_NAME;           // net.name: empty, the login name
extern const utils::StringSetting NET_SECRET;         // net.secret: never logged, shown or written
extern const utils::IntSetting NET_ADMISSION_TIMEOUT; // net.admission_timeout_seconds
extern const utils::BoolSetting NET_ALLOW_FLIGHT;     // net.allow_flight: joiners may fly
extern const utils::StringSetting WORLD_SEED;         // world.seed: a new world's
extern const utils::StringSetting WORLD_GENERATOR;    // world.generator: a new world's
extern const utils::IntSetting VIEW_DISTANCE;         // world.view_distance
extern const utils::IntSetting SAVE_INTERVAL_SECONDS; // save.interval_seconds: 0 = off
extern const utils::NumberSetting DEBUG_TIME_OF_DAY;  // debug.time_of_day: the day cycle stands still

/// The relay's limits from the settings. It listens beyond loopback only with a passphrase (anyone on
/// the network could join otherwise): a wider server.bind without net.secret is logged and replaced by
/// loopback. With net.secret every connection is admitted by the host first.
ServerLimits relayLimits(const utils::Settings& settings);

/// The configured player name, else the login name, cut to what the protocol carries and cleaned of
/// control characters and broken UTF-8 ("player" when nothing is left).
std::string hostPlayerName(const utils::Settings& settings);

} // namespace core
