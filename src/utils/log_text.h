// Text from outside (file names, setting keys, library messages) made fit for one log line.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utils {

/// Bytes of an outside value that a log line shows; the rest is left out and counted.
constexpr size_t LOG_VALUE_BYTES = 200;

/// `text` for a log line: control bytes shown as \xNN (a value cannot start a line of its own), and
/// cut after `limit` bytes (never inside a UTF-8 sequence) with "... (N bytes)" naming the whole size.
std::string clipForLog(std::string_view text, size_t limit = LOG_VALUE_BYTES);

} // namespace utils
