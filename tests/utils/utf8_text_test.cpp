// UTF-8 at the system's edges: paths built from UTF-8 names and the environment read as UTF-8.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "utils/utf8_text.h"

namespace {

TEST(Utf8Text, PathsAndTheEnvironmentKeepNamesBeyondAscii) {
    for (const std::string name : {"J\xc3\xbcrgen", "\xe3\x83\xa6\xe3\x83\xbc\xe3\x82\xb6\xe3\x83\xbc.png",
                                   "saves/default/chunks/-3.2.chunk"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(utils::utf8Text(utils::utf8Path(name)), name);
        EXPECT_EQ(utils::utf8Path(name).filename(), utils::utf8Path(name.substr(name.rfind('/') + 1)));
    }
    ::setenv("QUADERRA_TEST_NAME", "J\xc3\xbcrgen", 1);
    EXPECT_EQ(utils::environmentVariable("QUADERRA_TEST_NAME"), "J\xc3\xbcrgen");
    ::unsetenv("QUADERRA_TEST_NAME");
    EXPECT_FALSE(utils::environmentVariable("QUADERRA_TEST_NAME").has_value());
}

} // namespace
