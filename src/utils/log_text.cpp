// Log-line text from outside values: escaping and cutting. Pure functions; any thread.
#include "utils/log_text.h"

#include <cstdio>

namespace utils {

std::string clipForLog(std::string_view text, size_t limit) {
    size_t end = text.size();
    if (end > limit) {
        end = limit;
        // Back to the start of a UTF-8 sequence cut by the limit (continuation bytes are 10xxxxxx).
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    }
    std::string out;
    out.reserve(end + 32);
    for (size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += char(byte);
        }
    }
    if (end < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

} // namespace utils
