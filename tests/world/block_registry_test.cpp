// Block registry: the built-in table, the loader's defaults and its error handling.
// Single-threaded; resets the process-wide registry around every test and captures the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "utils/texts.h"
#include "world/block_registry.h"

using world::BlockFace;
using world::BlockRegistry;
using world::RenderType;

namespace {

// The tests here share one process-wide registry, so each one feeds it JSON through load() and
// then reads the result back through reg(). Names and records are checked separately, because a
// name can stay in the map after its record has been replaced. Air is counted among the names even
// when a document adds nothing, so an expected count is one more than the new names loaded.
class BlockRegistryTest : public testing::Test {
  protected:
    void SetUp() override { BlockRegistry::instance().reset(); }
    void TearDown() override { BlockRegistry::instance().reset(); }

    // Loads `json` into the reset registry and returns what it wrote to stdout and stderr.
    std::pair<std::string, std::string> load(const char* json) {
        // Both streams are captured before the load and released after it, since GoogleTest allows
        // only one capture per stream at a time. The loader reports bad input as a line on stderr
        // rather than by throwing, so the two releases are reached for failing documents too.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        BlockRegistry::instance().loadFromString(json);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        return {out, err};
    }
    // Const access, so the checks can only read; changes go through BlockRegistry::instance().
    const BlockRegistry& reg() { return BlockRegistry::instance(); }
};

TEST_F(BlockRegistryTest, BuiltInTableLoadsAllEntries) {
    auto [out, err] = load(world::BUILTIN_BLOCK_TABLE);
    EXPECT_EQ(out, "[BlockRegistry] Loaded 28 blocks from embedded data.\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(reg().nameCount(), 28u);

    EXPECT_EQ(reg().get(0).name, "air");
    EXPECT_EQ(reg().get(0).renderType, RenderType::Transparent);
    // Gaps and ids beyond the table are unknown: one solid, opaque, unbreakable record with its own
    // tile, in every derived table too; it is no defined id and has no name in the map.
    const world::BlockInfo& unknown = reg().get(6);
    EXPECT_EQ(unknown.name, "unknown");
    for (uint16_t id : {uint16_t(6), uint16_t(200), uint16_t(65535)}) {
        SCOPED_TRACE(id);
        // Compares addresses, not contents: a gap inside the table (6) and ids past its end (200,
        // 65535) must all yield the same shared record.
        EXPECT_EQ(&reg().get(id), &unknown);
        EXPECT_FALSE(reg().isKnown(id));
        // The shared record does not echo the id asked for. The naming test at the end relies on
        // this to skip gaps.
        EXPECT_NE(reg().get(id).id, id);
        EXPECT_TRUE(reg().get(id).isOpaque);
        // The opacity table is indexed with the raw id, even 65535, while the texture table below
        // may be shorter.
        EXPECT_EQ(reg().opacityTable()[id], 1);
        EXPECT_EQ(reg().solidHeight(id), 1.0f);
        EXPECT_TRUE(reg().isUnbreakable(id));
        EXPECT_EQ(reg().get(id).lightLevel, 0);
        const auto& tiles = reg().textureTable();
        // Ids past the end of the texture table read its last row, so that row has to hold the
        // unknown tile as well.
        for (int t : tiles[std::min<size_t>(id, tiles.size() - 1)]) EXPECT_EQ(t, world::UNKNOWN_BLOCK_TILE);
    }
    // The unknown record has a name but is not in the name map, and -1 is the answer for a name
    // that is not found.
    EXPECT_EQ(reg().findId("unknown"), -1);
    EXPECT_TRUE(reg().isKnown(0));
    EXPECT_FALSE(reg().get(0).isOpaque);
    EXPECT_EQ(reg().solidHeight(0), 0.0f);

    const auto& log = reg().get(17);
    EXPECT_EQ(log.name, "oak_log");
    EXPECT_EQ(log.textures[int(BlockFace::PosY)], 21);
    EXPECT_EQ(log.textures[int(BlockFace::NegY)], 21);
    for (BlockFace f : {BlockFace::PosX, BlockFace::NegX, BlockFace::PosZ, BlockFace::NegZ})
        EXPECT_EQ(log.textures[int(f)], 20);
    const auto& grass = reg().get(2);
    EXPECT_EQ(grass.textures[int(BlockFace::PosY)], 0);
    EXPECT_EQ(grass.textures[int(BlockFace::NegY)], 2);
    EXPECT_EQ(grass.textures[int(BlockFace::PosX)], 3);
    EXPECT_EQ(grass.textures[int(BlockFace::NegZ)], 3);
    for (int t : reg().get(1).textures) EXPECT_EQ(t, 1);

    const auto& glow = reg().get(89);
    EXPECT_TRUE(glow.isOpaque);
    EXPECT_EQ(glow.lightLevel, 15);
    // Compared with a tolerance because 0.3 has no exact binary form.
    EXPECT_FLOAT_EQ(glow.hardness, 0.3f);
    EXPECT_FALSE(reg().get(8).isOpaque);
    EXPECT_EQ(reg().get(8).renderType, RenderType::Transparent);
    EXPECT_FLOAT_EQ(reg().get(7).hardness, -1.0f);
    EXPECT_EQ(reg().findId("glowstone"), 89);
    EXPECT_EQ(reg().opacityTable()[1], 1);
    EXPECT_EQ(reg().opacityTable()[6], 1) << "an unknown id is opaque";
}

// The engine's second table, read after the designed one (which stays as it is): the simulated
// blocks get records of their kind, the designed ones are untouched.
TEST_F(BlockRegistryTest, TheSimulatedBlocksTableFollowsTheDesignedOne) {
    // Captured by hand because this call runs two loads and prints two lines. The second number is
    // the running total of names, not the size of the second table: 28 names plus the 4 rows below
    // give 32.
    testing::internal::CaptureStdout();
    world::loadBuiltinBlockTables(BlockRegistry::instance());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[BlockRegistry] Loaded 28 blocks from embedded data.\n"
              "[BlockRegistry] Loaded 32 blocks from embedded data.\n");
    struct Row {
        uint16_t id;
        const char* name;
        uint8_t light;
        float solidHeight;
    } rows[] = {
        {world::FLUID_RUNNY, "flowing_water", 0, 0.0f},
        {world::FLUID_VISCOUS, "flowing_lava", 15, 0.0f},
        {world::RELAY_OFF, "relay", 0, 0.5f},
        {world::RELAY_ON, "relay_lit", 0, 0.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto& info = reg().get(row.id);
        // Proves the id has a record of its own, since a gap would return the shared one with a
        // different id.
        EXPECT_EQ(info.id, row.id);
        EXPECT_EQ(info.name, row.name);
        EXPECT_FALSE(info.isOpaque);
        EXPECT_EQ(info.renderType, RenderType::Transparent);
        EXPECT_EQ(info.lightLevel, row.light);
        // Solid height is independent of opacity: a relay lets light through yet is half a block
        // high. Exact comparison works because 0, 0.5 and 1 are exact in a float.
        EXPECT_EQ(reg().solidHeight(row.id), row.solidHeight);
        for (int t : info.textures) EXPECT_NE(t, 0) << "a tile of its own, not the grass top";
    }
    EXPECT_NE(reg().get(world::RELAY_OFF).textures[int(BlockFace::PosY)],
              reg().get(world::RELAY_ON).textures[int(BlockFace::PosY)])
        << "a lit relay looks lit";
    // The designed records as they were; solidity by kind, bedrock unbreakable.
    EXPECT_EQ(reg().get(8).name, "water");
    EXPECT_EQ(reg().get(10).lightLevel, 15);
    for (uint16_t id : {uint16_t(8), uint16_t(10), uint16_t(55), uint16_t(76), uint16_t(0)})
        EXPECT_EQ(reg().solidHeight(id), 0.0f) << id;
    // Id 6 is still a gap after both tables, so it stands here for the full height of an unknown
    // block.
    for (uint16_t id : {uint16_t(1), uint16_t(18), uint16_t(20), uint16_t(7), uint16_t(89), uint16_t(6)})
        EXPECT_EQ(reg().solidHeight(id), 1.0f) << id;
    EXPECT_TRUE(reg().isUnbreakable(7));
    EXPECT_FALSE(reg().isUnbreakable(1));
    EXPECT_FALSE(reg().isUnbreakable(world::FLUID_RUNNY));
}

TEST_F(BlockRegistryTest, MissingKeysTakeDefaults) {
    auto [out, err] = load(R"({"families": [
        {"base_id": 5, "name": "plain", "is_opaque": true},
        {"base_id": 6, "name": "lower", "is_opaque": false, "render_type": "transparent",
         "textures": {"top": 7}},
        {"base_id": 9, "name": "numbers", "is_opaque": true, "hardness": true, "light_level": 259.9,
         "textures": {"all": 3.7}}]})");
    // Three entries plus air.
    EXPECT_EQ(out, "[BlockRegistry] Loaded 4 blocks from embedded data.\n");
    EXPECT_EQ(err, "");
    const auto& plain = reg().get(5);
    EXPECT_FLOAT_EQ(plain.hardness, 1.0f);
    EXPECT_EQ(plain.lightLevel, 0);
    EXPECT_EQ(plain.renderType, RenderType::Opaque);
    // Tile 0 is the default for a face without a texture, and also the real top tile of grass, so
    // a forgotten texture shows up as grass.
    for (int t : plain.textures) EXPECT_EQ(t, 0);
    const auto& lower = reg().get(6);
    EXPECT_EQ(lower.renderType, RenderType::Opaque) << "only \"Transparent\" byte for byte";
    // "top" sets PosY alone; the side and bottom faces fall back to tile 0.
    EXPECT_EQ(lower.textures[int(BlockFace::PosY)], 7);
    EXPECT_EQ(lower.textures[int(BlockFace::PosX)], 0);
    EXPECT_EQ(lower.textures[int(BlockFace::NegY)], 0);
    const auto& numbers = reg().get(9);
    // JSON true is accepted as the number 1, which is also the default hardness.
    EXPECT_FLOAT_EQ(numbers.hardness, 1.0f);
    // The fraction is dropped first, 259.9 to 259, and then 259 - 256 = 3 remains in the byte.
    EXPECT_EQ(numbers.lightLevel, 3) << "259 stored in 8 bits";
    for (int t : numbers.textures) EXPECT_EQ(t, 3);
    EXPECT_EQ(&reg().get(7), &reg().get(6000)) << "slots between entries stay gaps";
}

TEST_F(BlockRegistryTest, DuplicateIdsAndNames) {
    load(R"({"families": [
        {"base_id": 3, "name": "a", "is_opaque": true},
        {"base_id": 3, "name": "b", "is_opaque": false},
        {"base_id": 4, "name": "b", "is_opaque": true}]})");
    // The second entry replaces the record of id 3 but leaves the name "a" in the map, and the
    // second "b" moves an existing name instead of adding one.
    EXPECT_EQ(reg().nameCount(), 3u); // air, a, b
    EXPECT_EQ(reg().get(3).name, "b");
    EXPECT_FALSE(reg().get(3).isOpaque);
    // Still points at id 3, although the record there is now called "b".
    EXPECT_EQ(reg().findId("a"), 3);
    // The last entry with a name wins: "b" pointed at 3 until the third entry moved it to 4.
    EXPECT_EQ(reg().findId("b"), 4);
}

TEST_F(BlockRegistryTest, DocumentWithoutFamiliesLoadsNothing) {
    // An object without the key, an array and a bare number are all valid JSON, so they count as
    // empty tables and not as errors.
    for (const char* json : {R"({"blocks": []})", "[1, 2]", "42"}) {
        SCOPED_TRACE(json);
        BlockRegistry::instance().reset();
        auto [out, err] = load(json);
        EXPECT_EQ(out, "[BlockRegistry] Loaded 1 blocks from embedded data.\n");
        EXPECT_EQ(err, "");
    }
}

TEST_F(BlockRegistryTest, FailuresReportTheErrorAndKeepEarlierEntries) {
    struct Case {
        const char* name;
        const char* json;
        const char* message; // part of the error line
        size_t count;        // names registered afterwards
    };
    // Loading stops at the first bad entry: in "string id" the valid "three" after it is not
    // registered, which leaves air and "one". An entry that fails on a later key, such as
    // is_opaque or textures, does not leave its name behind either.
    const Case cases[] = {
        {"not json", "this is not json", "parse_error", 1},
        {"comment", "// c\n{\"families\": []}", "parse_error", 1},
        {"string id", R"({"families": [{"base_id": 1, "name": "one", "is_opaque": true},
            {"base_id": "2", "name": "two", "is_opaque": true}, {"base_id": 3, "name": "three", "is_opaque": true}]})",
         "type must be number, but is string", 2},
        {"missing is_opaque", R"({"families": [{"base_id": 1, "name": "one"}]})", "key 'is_opaque' not found",
         1},
        {"opaque as number", R"({"families": [{"base_id": 1, "name": "one", "is_opaque": 1}]})",
         "type must be boolean, but is number", 1},
        {"textures not an object",
         R"({"families": [{"base_id": 1, "name": "one", "is_opaque": true, "textures": 4}]})", "type_error",
         1},
        {"families not an array", R"({"families": {"x": {"base_id": 1, "name": "one", "is_opaque": true}}})",
         "type_error", 1},
        {"element not an object", R"({"families": [7]})", "type_error", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test, not per case. Without this reset the "one" kept by the "string
        // id" case would raise the count of the cases after it.
        BlockRegistry::instance().reset();
        auto [out, err] = load(c.json);
        // A failed load prints no "Loaded" line, even when some entries were kept.
        EXPECT_EQ(out, "");
        // rfind with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(err.rfind("BlockRegistry::loadFromString error: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.back(), '\n');
        // Together with the check above, this makes the report exactly one line, whatever the
        // parser's message contains.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
        EXPECT_EQ(reg().nameCount(), c.count);
    }
    // The entry before the failing one is usable.
    EXPECT_EQ(reg().get(0).name, "air");
}

TEST_F(BlockRegistryTest, StringIdKeepsTheEntriesBeforeIt) {
    load(R"({"families": [{"base_id": 1, "name": "one", "is_opaque": true},
        {"base_id": "2", "name": "two", "is_opaque": true}]})");
    EXPECT_EQ(reg().get(1).name, "one");
    EXPECT_TRUE(reg().get(1).isOpaque);
    EXPECT_EQ(reg().opacityTable()[1], 1) << "the derived tables follow a partial load";
    // The string "2" is not converted to a number, so id 2 stays a gap.
    EXPECT_FALSE(reg().isKnown(2));
}

TEST_F(BlockRegistryTest, OutOfRangeNumbersDoNotOverflow) {
    // The id drops its fraction and wraps at 16 bits, 65537 - 65536 = 1. For the huge hardness,
    // light and tile values the test asks only that the load reports no error; what gets stored is
    // not checked.
    auto [out, err] = load(R"({"families": [
        {"base_id": 65537.9, "name": "wrapped", "is_opaque": true, "hardness": 1e300, "light_level": -1e300,
         "textures": {"side": 1e30, "top": -5}}, {"base_id": true, "name": "yes", "is_opaque": false}]})");
    EXPECT_EQ(err, "");
    EXPECT_EQ(reg().get(1).name, "yes") << "65537 wraps to 1 and is then replaced by id true = 1";
    // The name outlives its replaced record, as with the duplicate ids above.
    EXPECT_EQ(reg().findId("wrapped"), 1);
}

} // namespace

// Every block of the built-in tables has a name in each language, so no screen ever shows a bare id or
// a table name.
TEST(BlockRegistryNames, EveryBuiltInBlockIsNamedInBothLanguages) {
    // A registry of its own, so this test needs neither the fixture nor its resets.
    BlockRegistry registry;
    testing::internal::CaptureStdout();
    world::loadBuiltinBlockTables(registry);
    testing::internal::GetCapturedStdout();
    size_t named = 0;
    // The counter is wider than an id: a 16-bit one would wrap from 65535 to 0 and the loop would
    // not end.
    for (uint32_t id = 0; id < 65536; ++id) {
        const world::BlockInfo& info = registry.get(uint16_t(id));
        // Skips the gaps, whose shared record carries another id.
        if (info.id != id) continue;
        SCOPED_TRACE(info.name);
        bool found = false;
        for (const utils::BlockNameRow& row : utils::blockNameTable())
            if (row.tableName == info.name) found = true;
        EXPECT_TRUE(found) << "block " << id << " has no row in the name table";
        // Getting the table name back counts as having no translation.
        for (utils::Language language : utils::LANGUAGES)
            EXPECT_NE(utils::blockDisplayName(language, info.name), info.name);
        ++named;
    }
    // Ties the loop to the registry's own count, so it cannot pass by skipping blocks that were
    // loaded.
    EXPECT_EQ(named, registry.nameCount());
}
