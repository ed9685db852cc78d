// What a failed save tells: the system's reason reaches the writer's report (the player is shown it),
// and files are opened by their UTF-8 names. Test main thread and the writer's thread; files live in
// a temporary working directory.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "save/player_data.h"
#include "save/save_writer.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

using SaveFailureTest = TempDirTest;

save::PlayerData somePlayer() {
    return save::PlayerData{glm::vec3(1.0f, 70.0f, 2.0f), glm::vec3(0.0f, 0.0f, -1.0f), -90.0f, 0.0f,
                            world::Inventory(world::INVENTORY_SLOTS)};
}

TEST_F(SaveFailureTest, TheReportCarriesTheSystemsReasonOfTheFirstFailure) {
    // A regular file where the saves folder belongs: no directory can be made below it (even for root).
    std::ofstream("saves") << "not a folder";
    save::SaveWriter writer;
    save::SaveBatch batch;
    batch.player = somePlayer();
    writer.submit(std::move(batch));
    writer.waitIdle();
    std::vector<save::SaveReport> reports = writer.takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].playerFailed);
    EXPECT_FALSE(reports[0].ok());
    EXPECT_EQ(reports[0].error, std::error_code(ENOTDIR, std::generic_category()).message());
    EXPECT_EQ(save::lastWriteFailure(), "") << "the writer's thread kept its own reason";

    // The same write once the folder can be made: no reason in the report.
    fs::remove("saves");
    save::SaveBatch again;
    again.player = somePlayer();
    writer.submit(std::move(again));
    writer.waitIdle();
    reports = writer.takeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].ok());
    EXPECT_TRUE(reports[0].error.empty());
}

TEST_F(SaveFailureTest, AtomicWritesUseTheUtf8NameAndTellWhyTheyFailed) {
    const std::string name = "J\xc3\xbcrgen/\xe3\x83\xa6\xe3\x83\xbc\xe3\x82\xb6\xe3\x83\xbc.dat";
    const std::vector<uint8_t> bytes{1, 2, 3};
    ASSERT_TRUE(save::atomicWriteFile(name, bytes));
    EXPECT_EQ(readFile(name), bytes);

    std::ofstream("plain") << "x";
    EXPECT_FALSE(save::atomicWriteFile("plain/below.dat", bytes));
    EXPECT_EQ(save::lastWriteFailure(), std::error_code(ENOTDIR, std::generic_category()).message());
}

} // namespace
