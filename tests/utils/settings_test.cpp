// Settings: file parsing, environment precedence, malformed lines, typed reads, and that no value
// (the database password above all) reaches a log line.
#include "utils/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sstream>

using utils::Settings;

namespace {
// The keys these tests read, declared as the program declares its own.
const utils::StringSetting DB_HOST{"db.host"};
const utils::StringSetting DB_USER{"db.user"};
const utils::StringSetting DB_NAME{"db.name"};
const utils::StringSetting DB_PASSWORD{"db.password"};
// The arguments are key, default, lowest and highest value. Both ends count as valid: the range
// check further down accepts 1 and 65535 and refuses 0 and 65536.
const utils::IntSetting SERVER_PORT{"server.port", 25565, 1, 65535};
const utils::IntSetting SAVE_INTERVAL{"save.interval_seconds", 30, 0, 86400};
const utils::BoolSetting SERVER_ENABLED{"server.enabled", true};
// With no default, a read yields an empty optional when nothing usable is set. Unlike the integer
// ranges, the upper end is excluded: 0.999 is read, 1 is refused.
const utils::NumberSetting TIME_OF_DAY{"debug.time_of_day", std::nullopt, 0.0, 1.0};
const utils::IntSetting N{"n", 5, 0, 1000};
// Declaring these short keys makes them known settings. Otherwise parsing them would add
// unknown-key warnings to the problem counts the typed-read test checks.
const utils::BoolSetting FLAG_A{"a", false}, FLAG_B{"b", true}, FLAG_C{"c", true};

// Builds an environment lookup from a map, so a test need not touch the process environment. The
// lambda shares ownership of the map, which keeps the returned c_str pointers valid for as long as
// a copy of the lambda lives.
Settings::EnvLookup envFrom(std::map<std::string, std::string> vars) {
    auto shared = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
    return [shared](const char* name) -> const char* {
        auto it = shared->find(name);
        // A null pointer means the variable is unset, as with getenv; a variable set to nothing
        // would give an empty string instead.
        return it == shared->end() ? nullptr : it->second.c_str();
    };
}

// Routes the default logger into a string for the duration of a test.
struct CapturedLog {
    std::ostringstream out;
    // Member initialisers run before the constructor body, so this holds the logger that was the
    // default before the capturing one replaces it.
    std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
    CapturedLog() {
        // The sink keeps a reference to the stream, not a copy, so this logger must not be written
        // to after the object is gone.
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
        spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    }
    // The destructor body runs before the members are destroyed, so the default logger stops
    // pointing at the stream while the stream still exists.
    ~CapturedLog() { spdlog::set_default_logger(previous); }
};
} // namespace

TEST(Settings, ReadsKeysValuesCommentsAndBlankLines) {
    Settings s = Settings::parse(
        "# database\n\ndb.host = db.example.test \n db.user=alice\n; note\nserver.port = 4000\n",
        "quaderra.conf", nullptr);
    EXPECT_EQ(s.getString("db.host"), "db.example.test");
    EXPECT_EQ(s.getString("db.user"), "alice");
    EXPECT_EQ(s.getInt("server.port", 25565), 4000);
    // A declared key that is absent still gives nothing through get; the fallback comes from the
    // caller, as in the next check.
    EXPECT_FALSE(s.get("db.name").has_value());
    EXPECT_EQ(s.getString("db.name", "fallback"), "fallback");
    EXPECT_TRUE(s.problems().empty());
}

TEST(Settings, EnvironmentOverridesTheFileAndFillsMissingKnownKeys) {
    // Two ways for a variable to count: custom.key is undeclared but stands in the file, while
    // db.password is declared but missing from it.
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
    // The byte order mark is a literal of its own because a hex escape swallows every hex digit
    // after it: joined up, \xBF would run on into the d and b of db.host.
    Settings s =
        Settings::parse("\xEF\xBB\xBF"
                        "db.host = ok\nthis line has no equals\n= missing key\nbad key! = 1\ndb.user = bob\n",
                        "quaderra.conf", nullptr);
    // Holds only if the byte order mark is skipped; otherwise its three bytes would become part of
    // the first key.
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
    // A value outside 0 to 1000 gives the fallback rather than the nearest bound, so -3 reads as 5
    // and not 0. The twenty-digit number does not fit in 64 bits, and a key with an empty value is
    // reported too.
    const Row rows[] = {{"n = 12", 12, false},
                        {"n = -3", 5, true},
                        {"n = 12abc", 5, true},
                        {"n = 99999999999999999999", 5, true},
                        {"n =", 5, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Settings s = Settings::parse(row.text, "c", nullptr);
        EXPECT_EQ(s.getInt("n", 5, 0, 1000), row.expected);
        // Checked after the read, since it is getInt that finds the bad value; parsing accepts the
        // line as it stands.
        EXPECT_EQ(!s.problems().empty(), row.reported);
    }
    // The fallbacks for a and b are the opposite of what the text says, so a read that ignored the
    // text would fail. The unreadable c keeps its fallback and accounts for the single problem.
    Settings b = Settings::parse("a = yes\nb = OFF\nc = maybe\n", "c", nullptr);
    EXPECT_TRUE(b.getBool("a", false));
    EXPECT_FALSE(b.getBool("b", true));
    EXPECT_TRUE(b.getBool("c", true));
    EXPECT_EQ(b.problems().size(), 1u);
}

TEST(Settings, ThePasswordNeverAppearsInAnyLogLine) {
    // Must exist before parse is called, or the warnings given while parsing would go to the
    // previous logger.
    CapturedLog log;
    // The secret takes each route to a message: a line without an equals sign, a value that is no
    // integer, and a password from the environment that is no boolean.
    Settings s =
        Settings::parse("db.password = hunter2-secret\ndb.password hunter2-secret\nport = hunter2-secret\n",
                        "quaderra.conf", envFrom({{"QUADERRA_DB_PASSWORD", "env-hunter2-secret"}}));
    (void)s.getInt("port", 1);
    (void)s.getBool("db.password", false);
    spdlog::default_logger()->flush();
    EXPECT_FALSE(log.out.str().empty()); // the malformed line and the bad reads were reported...
    // Both the file's and the environment's secret contain this piece, so one search covers them.
    EXPECT_EQ(log.out.str().find("hunter2"), std::string::npos) << log.out.str(); // ...without values
    for (const std::string& p : s.problems()) EXPECT_EQ(p.find("hunter2"), std::string::npos);
}

TEST(Settings, EveryDeclaredKeyIsOverridableAndEnvironmentValuesAreTrimmed) {
    // The key n exists just for these tests, so finding it shows that constructing a setting
    // object registers its key. The two iterators come from separate calls, so the function has to
    // return a reference to one container.
    for (const char* key : {"db.host", "server.port", "debug.time_of_day", "n"})
        EXPECT_NE(std::find(utils::declaredSettingKeys().begin(), utils::declaredSettingKeys().end(), key),
                  utils::declaredSettingKeys().end())
            << key;
    Settings s = Settings::parse("", "quaderra.conf",
                                 envFrom({{"QUADERRA_DEBUG_TIME_OF_DAY", " 0.25\t"},
                                          {"QUADERRA_SERVER_PORT", "\t4000 \n"},
                                          {"QUADERRA_SERVER_ENABLED", " off "},
                                          {"QUADERRA_DB_HOST", "  db.example.test  "}}));
    // An exact comparison works here because 0.25 has an exact binary form.
    EXPECT_EQ(TIME_OF_DAY.read(s), 0.25);
    EXPECT_EQ(SERVER_PORT.read(s), 4000);
    EXPECT_FALSE(SERVER_ENABLED.read(s));
    EXPECT_EQ(DB_HOST.read(s), "db.example.test");
    EXPECT_EQ(SAVE_INTERVAL.read(s), 30); // declared default where nothing is set
    // Uses fresh settings, because s already has a time of day from its environment.
    EXPECT_FALSE(TIME_OF_DAY.read(Settings::parse("", "c", nullptr)).has_value());
    EXPECT_TRUE(s.problems().empty());
}

TEST(Settings, NumbersAreReadWholeOrRejectedWithAWarning) {
    struct Row {
        const char* value;
        std::optional<double> expected;
    };
    // The value nan needs its own row: it compares false with both bounds, so a check for "below
    // low or above high" would let it pass.
    const Row rows[] = {{"0.5", 0.5},
                        {"0", 0.0},
                        {"0.999", 0.999},
                        {"0.5abc", std::nullopt},
                        {"1", std::nullopt},
                        {"-0.1", std::nullopt},
                        {"nan", std::nullopt},
                        {"", std::nullopt},
                        {"0.5 0.6", std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        Settings s = Settings::parse(std::string("debug.time_of_day = ") + row.value, "c", nullptr);
        EXPECT_EQ(TIME_OF_DAY.read(s), row.expected);
        // A rejected value must give exactly one problem, so parsing and reading may not both
        // report it.
        EXPECT_EQ(s.problems().size(), row.expected ? 0u : 1u);
        if (!row.expected && !s.problems().empty()) {
            EXPECT_NE(s.problems()[0].find("debug.time_of_day"), std::string::npos) << s.problems()[0];
        }
    }
    // The file is empty, so the bad value can come from the environment alone; it is reported and
    // the declared default of 30 is used.
    Settings junk = Settings::parse("", "c", envFrom({{"QUADERRA_SAVE_INTERVAL_SECONDS", "10s"}}));
    EXPECT_EQ(SAVE_INTERVAL.read(junk), 30);
    EXPECT_EQ(junk.problems().size(), 1u);
}

TEST(Settings, AnUnknownKeyGetsOneWarningNamingTheNearestKnownKey) {
    Settings s = Settings::parse("sav.interval_seconds = 5\ndb.hots = x\nsav.interval_seconds = 6\n",
                                 "quaderra.conf", nullptr);
    // Three misspelt lines give two problems: the third repeats the key of the first and is not
    // reported again, which leaves db.hots at index 1.
    ASSERT_EQ(s.problems().size(), 2u);
    EXPECT_NE(s.problems()[0].find("quaderra.conf:1: unknown setting sav.interval_seconds"),
              std::string::npos)
        << s.problems()[0];
    EXPECT_NE(s.problems()[0].find("nearest known setting: save.interval_seconds"), std::string::npos)
        << s.problems()[0];
    EXPECT_NE(s.problems()[1].find("nearest known setting: db.host"), std::string::npos) << s.problems()[1];
    EXPECT_EQ(SAVE_INTERVAL.read(s), 30); // the misspelt key sets nothing it was not called
}

TEST(Settings, AHugeUnknownKeyIsReportedCutToAFewHundredBytes) {
    // 1 << 20 is 1048576 bytes, the size the message has to name after cutting the key.
    const std::string key(1 << 20, 'k');
    Settings s = Settings::parse(key + " = 1\n", "quaderra.conf", nullptr);
    ASSERT_EQ(s.problems().size(), 1u);
    EXPECT_LT(s.problems()[0].size(), 400u);
    EXPECT_NE(s.problems()[0].find("quaderra.conf:1: unknown setting kkkk"), std::string::npos);
    EXPECT_NE(s.problems()[0].find("(1048576 bytes)"), std::string::npos) << s.problems()[0].substr(0, 400);
}

TEST(Settings, AFileThatExistsButCannotBeReadIsReportedOnceAndTheEnvironmentStillApplies) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("quaderra-settings-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "dir.conf");
    ASSERT_EQ(::mkfifo((dir / "fifo.conf").c_str(), 0600), 0); // opening it for reading would block
    ::setenv("QUADERRA_SERVER_PORT", "4001", 1);
    for (const char* name : {"dir.conf", "fifo.conf"}) {
        SCOPED_TRACE(name);
        // load reads the real process environment, which is why this test sets a variable instead
        // of passing envFrom.
        Settings s = Settings::load((dir / name).string());
        ASSERT_EQ(s.problems().size(), 1u);
        EXPECT_NE(s.problems()[0].find((dir / name).string()), std::string::npos) << s.problems()[0];
        // 4001 is neither the declared default nor in a file, so it proves that the environment
        // was still applied.
        EXPECT_EQ(SERVER_PORT.read(s), 4001);
    }
    // A file that does not exist is a normal case and gives no problem, unlike one that exists but
    // cannot be read.
    Settings missing = Settings::load((dir / "missing.conf").string());
    EXPECT_TRUE(missing.problems().empty());
    ::unsetenv("QUADERRA_SERVER_PORT");
    std::filesystem::remove_all(dir);
}

namespace {

// --- Writing settings back ---

TEST(SettingsRewrite, ChangedValuesLandInPlaceAndEveryOtherLineStaysByteForByte) {
    // Mixes what a rewrite could disturb: a byte order mark, CRLF line ends, uneven spacing, an
    // unknown key, a duplicate key and a last line without a line end.
    const std::string before = "\xEF\xBB\xBF# my settings\r\n"
                               "server.port=1234\r\n"
                               "\r\n"
                               "; an old comment\r\n"
                               "mystery.key = keep me\r\n"
                               "  save.interval_seconds   =   60   \r\n"
                               "save.interval_seconds = 90\r\n"
                               "server.enabled = yes";
    // The port keeps its spacing without blanks, and " 15 " is trimmed and replaces 90 in the last
    // duplicate. The time of day has no line yet, so it is appended, after the last line has been
    // given the CRLF it lacked.
    const std::string after = utils::rewriteSettingsText(
        before, {{"save.interval_seconds", " 15 "}, {"server.port", "4321"}, {"debug.time_of_day", "0.5"}});
    EXPECT_EQ(after,
              "\xEF\xBB\xBF# my settings\r\n"
              "server.port=4321\r\n"
              "\r\n"
              "; an old comment\r\n"
              "mystery.key = keep me\r\n"
              "  save.interval_seconds   =   60   \r\n" // an earlier duplicate: not the one that counts
              "save.interval_seconds = 15\r\n"
              "server.enabled = yes\r\n"
              "debug.time_of_day = 0.5\r\n");
    // Read back, the file says what was written and keeps what it had.
    Settings read = Settings::parse(after, "quaderra.conf", envFrom({}));
    // The last duplicate wins on reading, so this gives 15 although the earlier line still says
    // 60. The rewrite has to change the same line the parser uses.
    EXPECT_EQ(SAVE_INTERVAL.read(read), 15);
    EXPECT_EQ(SERVER_PORT.read(read), 4321);
    EXPECT_EQ(TIME_OF_DAY.read(read), 0.5);
    EXPECT_EQ(read.get("mystery.key"), "keep me");
    // Nothing to change: the text is returned as it was; an empty file gets the new lines.
    EXPECT_EQ(utils::rewriteSettingsText(before, {}), before);
    // With no line end in the text to follow, a plain newline is used.
    EXPECT_EQ(utils::rewriteSettingsText("", {{"n", "7"}}), "n = 7\n");
}

TEST(SettingsRewrite, ValuesFromTheEnvironmentAreKnownAsSuch) {
    Settings settings = Settings::parse("n = 3\nserver.port = 80\n", "quaderra.conf",
                                        envFrom({{"QUADERRA_SERVER_PORT", "8080"}}));
    // True although the file has the key as well: what counts is where the value in effect came
    // from.
    EXPECT_TRUE(settings.fromEnvironment("server.port"));
    EXPECT_FALSE(settings.fromEnvironment("n"));
    EXPECT_EQ(SERVER_PORT.read(settings), 8080);
}

TEST(SettingsRewrite, ValuesAreCheckedAgainstTheDeclaredRanges) {
    // The cases sit on both sides of each bound. Beyond the ranges, an undeclared key is refused,
    // and so is a value with a line break, which would become two lines in the file.
    const struct {
        const char* key;
        const char* value;
        bool accepted;
    } cases[] = {
        {"server.port", "1", true},
        {"server.port", "65535", true},
        {"server.port", "0", false},
        {"server.port", "65536", false},
        {"server.port", "12abc", false},
        {"server.port", "", false},
        {"debug.time_of_day", "0", true},
        {"debug.time_of_day", "0.99", true},
        {"debug.time_of_day", "1", false},
        {"debug.time_of_day", "-0.1", false},
        {"server.enabled", "off", true},
        {"server.enabled", "maybe", false},
        {"db.host", "anything", true},
        {"no.such.key", "1", false},
        {"n", "5\n6", false},
    };
    CapturedLog log;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        // The result is empty for an acceptable value and otherwise holds the message saying what
        // is wrong.
        const std::optional<std::string> problem = utils::checkSettingValue(c.key, c.value);
        EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or("");
    }
    EXPECT_EQ(log.out.str(), "") << "a check is no reading: nothing is logged";
    // A declaration can be looked up by key, with its kind and bounds matching what the constant
    // at the top was built with.
    const std::optional<utils::SettingDeclaration> port = utils::findSettingDeclaration("server.port");
    ASSERT_TRUE(port);
    EXPECT_EQ(port->kind, utils::SettingDeclaration::Kind::Int);
    EXPECT_EQ(port->low, 1);
    EXPECT_EQ(port->high, 65535);
}

} // namespace
