// Settings: file parsing, environment precedence, malformed lines, typed reads, and that no value
// (the database password above all) reaches a log line.
#include "utils/settings.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>

using utils::Settings;

namespace {
Settings::EnvLookup envFrom(std::map<std::string, std::string> vars) {
    auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
    return [shared](const char* name) -> const char* {
        auto it = shared->find(name);
        return it == shared->end() ? nullptr : it->second.c_str();
    };
}

// Routes the default logger into a string for the duration of a test.
struct CapturedLog {
    std::ostringstream out;
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    CapturedLog() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    }
    ~CapturedLog() { spdlog::set_default_logger(previous); }
};
} // namespace

TEST(Settings, ReadsKeysValuesCommentsAndBlankLines) {
    Settings s = Settings::parse("# database\n\ndb.host = db.example.test \n db.user=alice\n; note\nserver.port = 4000\n",
                                 "quaderra.conf", nullptr);
    EXPECT_EQ(s.getString("db.host"), "db.example.test");
    EXPECT_EQ(s.getString("db.user"), "alice");
    EXPECT_EQ(s.getInt("server.port", 25565), 4000);
    EXPECT_FALSE(s.get("db.name").has_value());
    EXPECT_EQ(s.getString("db.name", "fallback"), "fallback");
    EXPECT_TRUE(s.problems().empty());
}

TEST(Settings, EnvironmentOverridesTheFileAndFillsMissingKnownKeys) {
    Settings s = Settings::parse("db.host = from-file\ncustom.key = a\n", "quaderra.conf",
                                 envFrom({{"QUADERRA_DB_HOST", "from-env"},
                                          {"QUADERRA_DB_PASSWORD", "pw-env"},
                                          {"QUADERRA_CUSTOM_KEY", "b"}}));
    EXPECT_EQ(s.getString("db.host"), "from-env");
    EXPECT_EQ(s.getString("db.password"), "pw-env"); // known key, absent from the file
    EXPECT_EQ(s.getString("custom.key"), "b");
    EXPECT_EQ(Settings::envName("save.interval_seconds"), "QUADERRA_SAVE_INTERVAL_SECONDS");
}

TEST(Settings, MalformedLinesAreReportedWithTheirNumberAndTheRestIsRead) {
    Settings s = Settings::parse("db.host = ok\nthis line has no equals\n= missing key\nbad key! = 1\ndb.user = bob\n",
                                 "quaderra.conf", nullptr);
    EXPECT_EQ(s.getString("db.host"), "ok");
    EXPECT_EQ(s.getString("db.user"), "bob");
    ASSERT_EQ(s.problems().size(), 3u);
    EXPECT_NE(s.problems()[0].find("quaderra.conf:2:"), std::string::npos);
    EXPECT_NE(s.problems()[1].find("quaderra.conf:3:"), std::string::npos);
    EXPECT_NE(s.problems()[2].find("quaderra.conf:4:"), std::string::npos);
}

TEST(Settings, TypedReadsFallBackWithAMessage) {
    struct Row {
        const char* text;
        int64_t expected;
        bool reported;
    };
    const Row rows[] = {{"n = 12", 12, false}, {"n = -3", 5, true}, {"n = 12abc", 5, true},
                        {"n = 99999999999999999999", 5, true}, {"n =", 5, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Settings s = Settings::parse(row.text, "c", nullptr);
        EXPECT_EQ(s.getInt("n", 5, 0, 1000), row.expected);
        EXPECT_EQ(!s.problems().empty(), row.reported);
    }
    Settings b = Settings::parse("a = yes\nb = OFF\nc = maybe\n", "c", nullptr);
    EXPECT_TRUE(b.getBool("a", false));
    EXPECT_FALSE(b.getBool("b", true));
    EXPECT_TRUE(b.getBool("c", true));
    EXPECT_EQ(b.problems().size(), 1u);
}

TEST(Settings, ThePasswordNeverAppearsInAnyLogLine) {
    CapturedLog log;
    Settings s = Settings::parse("db.password = hunter2-secret\ndb.password hunter2-secret\nport = hunter2-secret\n",
                                 "quaderra.conf", envFrom({{"QUADERRA_DB_PASSWORD", "env-hunter2-secret"}}));
    (void)s.getInt("port", 1);
    (void)s.getBool("db.password", false);
    spdlog::default_logger()->flush();
    EXPECT_FALSE(log.out.str().empty()); // the malformed line and the bad reads were reported...
    EXPECT_EQ(log.out.str().find("hunter2"), std::string::npos) << log.out.str(); // ...without values
    for (const std::string& p : s.problems()) EXPECT_EQ(p.find("hunter2"), std::string::npos);
}
