// Fuzz target: the settings parser fed arbitrary file text, with no environment.
// Single-threaded; touches no files.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <spdlog/spdlog.h>

#include "utils/settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off); // every malformed line is reported as a warning
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    utils::Settings settings = utils::Settings::parse(text, "fuzz", nullptr);
    // Reading any key in every form must give a value or the fallback, never a crash.
    for (const char* key : {"db.host", "db.password", "save.interval_seconds", "server.port", "server.bind",
                            "net.max_frame_bytes", "net.max_pending_bytes", "net.max_clients", ""}) {
        (void)settings.getString(key, "fallback");
        int64_t value = settings.getInt(key, 7, -100, 100);
        if (value < -100 || value > 100) std::abort();
        (void)settings.getBool(key, true);
    }
    for (const std::string& problem : settings.problems())
        if (problem.empty()) std::abort();
    return 0;
}
