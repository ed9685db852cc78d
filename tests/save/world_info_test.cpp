// world.dat: the text round trip, the refusals of malformed files (never overwritten), and start-up's
// choice between a recorded, an older (flat) and a new world. Each test in its own temporary directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "save/save_writer.h"
#include "save/world_info.h"
#include "temp_dir.h"

using save::WorldIdentity;
using save::WorldInfo;

namespace {

// Adds a text writer to the temporary-directory fixture. writeText replaces an existing file and
// expects a path with a directory part, because it creates the parent without checking for an
// empty one.
class WorldInfoTest : public TempDirTest {
  protected:
    static void writeText(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
};

// A valid text with one key on each of its five lines, from which the malformed cases are made by
// one edit each. It says format 1 while encode writes format 2, so reading it as a recorded world
// also shows that the older format is still accepted.
const char* const GOOD =
    "format = 1\ngenerator = terrain\ngenerator_version = 1\nseed = -42\ntime_of_day = 0.25\n";

} // namespace

TEST_F(WorldInfoTest, TextRoundTrip) {
    WorldInfo info;
    // The seed is held unsigned, so this negative number becomes 2^64 - 1234567890123 =
    // 18446742839141661493. The round trip must give back the same 64 bits, whichever sign the
    // text uses.
    info.generator = world::WorldGenerator::terrain(uint64_t(-1234567890123LL));
    info.timeOfDay = 0.73456001281738281; // a float's value, as the engine keeps it
    std::string error;
    auto back = WorldInfo::decode(info.encode(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->generator.kind, world::WorldGenerator::Kind::Terrain);
    EXPECT_EQ(back->generator.seed, info.generator.seed);
    EXPECT_EQ(back->generator.version, world::TERRAIN_GENERATOR_VERSION);
    // The comparison is exact, so encode has to print enough digits for decode to arrive at the
    // very same value.
    EXPECT_EQ(back->timeOfDay, info.timeOfDay);
    EXPECT_EQ(back->format, WorldInfo::FORMAT_VERSION);
    EXPECT_NE(info.encode().find("format = 2\n"), std::string::npos);

    // Comments, blank lines, spaces, CR line ends and a byte-order mark are fine.
    auto tolerant =
        WorldInfo::decode("\xEF\xBB\xBF# made by hand\r\n\r\n  seed=7 \r\nformat = 1\r\ngenerator = flat\r\n"
                          "generator_version = 1\r\ntime_of_day = 1\r\n",
                          error);
    // This text also puts seed before format, so the order of keys does not matter, and its
    // time_of_day of 1 shows that the upper end is included, while 1.5 is refused in the next
    // test.
    ASSERT_TRUE(tolerant) << error;
    EXPECT_EQ(tolerant->generator.kind, world::WorldGenerator::Kind::Flat);
    EXPECT_EQ(tolerant->generator.seed, 7u);
}

TEST_F(WorldInfoTest, MalformedTextsAreRefusedWithTheirLine) {
    struct Case {
        const char* name;
        std::string text;
        // A fragment the error message must contain, so a text refused for some other reason fails
        // the test.
        const char* says;
    };
    const std::string good = GOOD;
    // Swaps the first occurrence only. `from` must occur in GOOD: otherwise find returns npos and
    // string::replace throws out_of_range.
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const Case cases[] = {
        {"empty", "", "no format"},
        {"no equals sign", good + "garbage\n", "line 6"},
        {"newer format", replace("format = 1", "format = 9"), "newer"},
        {"unknown generator", replace("terrain", "islands"), "unknown generator"},
        {"unknown terrain version", replace("generator_version = 1", "generator_version = 7"), "version 7"},
        {"seed not a number", replace("-42", "-42abc"), "seed"},
        {"seed beyond 64 bits", replace("-42", "99999999999999999999"), "seed"},
        {"time beyond a day", replace("0.25", "1.5"), "time_of_day"},
        {"time not a number", replace("0.25", "noon"), "time_of_day"},
        {"missing seed", replace("seed = -42\n", ""), "required"},
        {"unknown key", good + "colour = blue\n", "unknown key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(WorldInfo::decode(c.text, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// The steps build on one another in a single directory: first nothing, then a chunk file, then
// world.dat beside that chunk. Reordering them changes which origin each call finds.
TEST_F(WorldInfoTest, StartUpChoosesRecordedLegacyOrNew) {
    const save::NewWorldSettings settings{"", "terrain", 555};
    // Nothing there: a new terrain world with the random seed, or the configured one.
    WorldIdentity fresh = save::openWorldIdentity("saves/default", settings);
    EXPECT_EQ(fresh.origin, WorldIdentity::Origin::Created);
    EXPECT_EQ(fresh.info.generator.kind, world::WorldGenerator::Kind::Terrain);
    EXPECT_EQ(fresh.info.generator.seed, 555u);
    // A configured seed text wins over the random 555. This and the next two calls also rely on
    // openWorldIdentity not writing world.dat itself; otherwise the first call's terrain world
    // with seed 555 would be found here as recorded.
    EXPECT_EQ(save::openWorldIdentity("saves/default", {"Glück auf", "", 555}).info.generator.seed,
              world::seedFromText("Glück auf"));
    EXPECT_EQ(save::openWorldIdentity("saves/default", {"", "flat", 555}).info.generator.kind,
              world::WorldGenerator::Kind::Flat);
    EXPECT_EQ(save::openWorldIdentity("saves/default", {"", "islands", 555}).info.generator.kind,
              world::WorldGenerator::Kind::Terrain); // warned about, then the default

    // Chunk files but no world.dat: a world from before generators, whose new ground stays flat.
    world::Chunk chunk(0, 0);
    ASSERT_TRUE(save::SaveManager::saveChunk(0, 0, chunk));
    // The settings ask for terrain with seed 12, yet the chunk file alone decides for flat ground.
    WorldIdentity legacy = save::openWorldIdentity("saves/default", {"12", "terrain", 555});
    EXPECT_EQ(legacy.origin, WorldIdentity::Origin::Legacy);
    EXPECT_EQ(legacy.info.generator.kind, world::WorldGenerator::Kind::Flat);

    // world.dat decides, whatever the settings say.
    writeText("saves/default/world.dat", GOOD);
    // The chunk file from the previous step is still there, so world.dat outranks the legacy rule
    // as well as the settings.
    WorldIdentity recorded = save::openWorldIdentity("saves/default", {"12", "flat", 555});
    EXPECT_EQ(recorded.origin, WorldIdentity::Origin::Recorded);
    EXPECT_EQ(recorded.info.generator.kind, world::WorldGenerator::Kind::Terrain);
    // -42 in the text is kept as 2^64 - 42 = 18446744073709551574.
    EXPECT_EQ(recorded.info.generator.seed, uint64_t(-42));
    EXPECT_EQ(recorded.info.timeOfDay, 0.25);
}

TEST_F(WorldInfoTest, MalformedOrUnreadableFileIsRefusedAndNeverOverwritten) {
    const std::string path = "saves/default/world.dat";
    const std::string bad = "format = 1\nseed = twelve\n";
    writeText(path, bad);
    WorldIdentity refused = save::openWorldIdentity("saves/default", {"", "terrain", 1});
    EXPECT_EQ(refused.origin, WorldIdentity::Origin::Refused);
    EXPECT_NE(refused.error.find("world.dat"), std::string::npos);
    EXPECT_NE(refused.error.find("line 2"), std::string::npos);
    EXPECT_EQ(readFile(path), std::vector<uint8_t>(bad.begin(), bad.end()));

    // A directory where the file should be cannot be read: refused, left alone, and no save writes it.
    std::filesystem::remove(path);
    // The file had to be removed first, because create_directories fails where a regular file has
    // the name.
    std::filesystem::create_directories(path);
    EXPECT_EQ(save::openWorldIdentity("saves/default", {"", "terrain", 1}).origin,
              WorldIdentity::Origin::Refused);
    // save() takes no path; its target follows from the world name, which SetUp has set to
    // "default".
    EXPECT_FALSE(WorldInfo{}.save());
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST_F(WorldInfoTest, SavesCarryWorldDatAndReportItsFailure) {
    save::SaveWriter writer;
    save::SaveBatch batch;
    WorldInfo info;
    info.generator = world::WorldGenerator::terrain(9);
    info.timeOfDay = 0.5;
    batch.worldInfo = info;
    writer.submit(std::move(batch));
    // The write happens on the writer's thread, so the report and the file can be relied on only
    // after this wait.
    writer.waitIdle();
    auto reports = writer.takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].ok());
    std::string error;
    auto text = readFile(WorldInfo::filePath());
    auto back = WorldInfo::decode(std::string(text.begin(), text.end()), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->generator.seed, 9u);
    EXPECT_EQ(back->timeOfDay, 0.5);

    // Only the world.dat function is supplied, and it always fails. The batch sets nothing but
    // worldInfo, so the failure in the report can come only from there, and it alone must turn
    // ok() false.
    save::SaveWriter failing({}, {}, [](const WorldInfo&) { return false; });
    save::SaveBatch second;
    second.worldInfo = info;
    failing.submit(std::move(second));
    failing.waitIdle();
    auto failed = failing.takeReports();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].worldInfoFailed);
    EXPECT_FALSE(failed[0].ok());
}
