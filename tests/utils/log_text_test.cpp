// Outside values made fit for a log line: cut after the limit with the whole size named, never inside
// a UTF-8 sequence, control bytes escaped.
#include <gtest/gtest.h>

#include <string>

#include "utils/log_text.h"

TEST(ClipForLog, CutsEscapesAndKeepsUtf8Whole) {
    struct Row {
        const char* name;
        std::string text;
        size_t limit;
        std::string expected;
    };
    const std::string umlaut = "\xC3\xBC"; // two bytes
    const Row rows[] = {
        {"short text unchanged", "save.interval_seconds", 200, "save.interval_seconds"},
        {"exactly the limit", std::string(200, 'k'), 200, std::string(200, 'k')},
        {"one byte over", std::string(201, 'k'), 200, std::string(200, 'k') + "... (201 bytes)"},
        {"a megabyte", std::string(1 << 20, 'x'), 200, std::string(200, 'x') + "... (1048576 bytes)"},
        {"sequence cut by the limit", "ab" + umlaut + "cd", 3, "ab... (6 bytes)"},
        {"sequence ending at the limit", "ab" + umlaut + "cd", 4, "ab" + umlaut + "... (6 bytes)"},
        {"line ends and escape", "a\nb\r\x1b[2J\x7f", 200, "a\\x0Ab\\x0D\\x1B[2J\\x7F"},
        {"empty", "", 200, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(utils::clipForLog(row.text, row.limit), row.expected);
    }
    EXPECT_LE(utils::clipForLog(std::string(5000, 'y')).size(), utils::LOG_VALUE_BYTES + 32);
}
