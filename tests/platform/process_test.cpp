// The process's surroundings: quit requests from outside, the modal-loop pump, where assets are
// found, the rotated log files and the fatal error text.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/console_events.h"
#include "platform/fatal_error.h"
#include "platform/modal_pump.h"
#include "platform/process_setup.h"

namespace {

namespace fs = std::filesystem;

// A fresh working directory for one test, restored afterwards.
class InScratchDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        previous = fs::current_path();
        // mkdtemp writes the generated name over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/quaderra-process-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::current_path(dir);
    }
    void TearDown() override {
        // Leave the directory before deleting it, or the process would be left with a working
        // directory that no longer exists.
        fs::current_path(previous);
        fs::remove_all(dir);
    }
    fs::path previous, dir;
};

// The quit request is state of the whole process, and this test starts by expecting it unset. It
// therefore has to run before the session-end test below, which sets the same request.
TEST(QuitRequests, ASignalAsksTheGameToQuitInsteadOfEndingIt) {
    platform::installQuitRequestHandlers();
    EXPECT_FALSE(platform::quitRequestedFromOutside());
    // The first SIGTERM only sets the request: the test process goes on.
    std::raise(SIGTERM);
    EXPECT_TRUE(platform::quitRequestedFromOutside());
    // Gives SIGTERM its default action back, so that a later signal ends the test process again.
    std::signal(SIGTERM, SIG_DFL);
}

// The second runSessionEndSave must find nothing left to do: the counter stays at 1, so the
// installed save ran on one of the two calls only.
TEST(QuitRequests, TheSessionEndSaveRunsOnceAndAsksToQuit) {
    int saves = 0;
    platform::setSessionEndSave([&] { ++saves; });
    platform::runSessionEndSave();
    platform::runSessionEndSave();
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(platform::quitRequestedFromOutside());
}

TEST(ModalPump, RunsTheInstalledPumpButNeverInsideItself) {
    int runs = 0;
    platform::runModalPump(); // none installed: nothing happens
    // The pump calls runModalPump itself. The inner call has to return without running the pump,
    // otherwise it would recurse without end; two outer calls therefore give exactly 2 runs.
    platform::setModalPump([&] {
        ++runs;
        platform::runModalPump(); // a box opened from inside the pump gets no nested beat
    });
    platform::runModalPump();
    platform::runModalPump();
    EXPECT_EQ(runs, 2);

    // A pump that throws leaves the pump usable.
    platform::setModalPump([&] {
        ++runs;
        throw std::runtime_error("network down");
    });
    EXPECT_THROW(platform::runModalPump(), std::runtime_error);
    // The second throw is the real check. If the mark for "pump is running" survived the first
    // exception, this call would count as nested and return quietly, and runs would stop at 3
    // instead of 4.
    EXPECT_THROW(platform::runModalPump(), std::runtime_error);
    EXPECT_EQ(runs, 4);
    // An empty function uninstalls the pump. It also drops the lambda, which holds a reference to
    // the local counter.
    platform::setModalPump({});
    platform::runModalPump();
    EXPECT_EQ(runs, 4);
}

using AssetLookup = InScratchDirectory;

TEST_F(AssetLookup, TheWorkingDirectoryFirstThenNextToTheProgram) {
    const std::string shader = "assets/shaders/hud.glsl";
    // The folder name has a space and a non-ASCII letter, so the lookup must carry such a path
    // through to its string result unchanged.
    const fs::path program = dir / "J\xc3\xbcrgens Spiele";
    fs::create_directories(program / "assets/shaders");
    std::ofstream(program / shader) << "// beside the program";
    fs::create_directories("work");
    // The new working directory is empty, so the relative shader path exists only beside the
    // program until the second copy is written further down.
    fs::current_path("work");

    EXPECT_EQ(platform::findAsset(shader, program), (program / shader).string()) << "only beside the program";
    EXPECT_EQ(platform::findAsset("assets/none.png", program), "assets/none.png") << "missing: unchanged";
    EXPECT_EQ(platform::findAsset(shader, fs::path()), shader) << "no program folder known";
    fs::create_directories("assets/shaders");
    std::ofstream(shader) << "// here";
    EXPECT_EQ(platform::findAsset(shader, program), shader) << "the working directory's copy wins";

    // The running program's own folder is where it lies.
    const fs::path self = platform::executableDirectory();
    // Checked through the file name in argv[0]: the reported folder must contain a file of that
    // name.
    EXPECT_TRUE(fs::exists(self / fs::path(::testing::internal::GetArgvs()[0]).filename())) << self;
}

using LogFile = InScratchDirectory;

TEST_F(LogFile, EachRunStartsAFileAndTheFourBeforeAreKept) {
    auto console = std::make_shared<spdlog::logger>("test-console");
    spdlog::set_default_logger(console);
    for (int run = 1; run <= 6; ++run) {
        // Dropping the sinks closes the previous run's file, so each pass of the loop acts like a
        // new start of the program.
        console->sinks().clear();
        platform::startLogFile();
        spdlog::info("run {}", run);
        spdlog::default_logger()->flush();
    }
    console->sinks().clear(); // closes the files
    // Gives an empty string when the file cannot be opened, so a missing log fails the search for
    // its run number instead of passing unnoticed.
    auto lastLine = [](const fs::path& path) {
        std::ifstream in(path);
        std::string line, last;
        while (std::getline(in, line)) last = line;
        return last;
    };
    EXPECT_NE(lastLine("logs/quaderra.log").find("run 6"), std::string::npos);
    // After six runs the current file holds run 6, quaderra.1.log holds run 5 and quaderra.4.log
    // holds run 2; run 1 has been pushed out.
    for (int older = 1; older <= platform::LOG_FILES_KEPT; ++older) {
        const fs::path path = "logs/quaderra." + std::to_string(older) + ".log";
        EXPECT_NE(lastLine(path).find("run " + std::to_string(6 - older)), std::string::npos) << path;
    }
    EXPECT_FALSE(fs::exists("logs/quaderra.5.log")) << "only four earlier runs are kept";
    // The default logger is shared by the whole process, so it is replaced before the scratch
    // directory goes away.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("")); // nothing refers to the scratch files
}

TEST(FatalError, TheBoxTextPutsTheAdviceFirst) {
    EXPECT_EQ(platform::fatalErrorText("Failed to create GLFW window",
                                       "OpenGL 4.6 is required: update the graphics driver"),
              "OpenGL 4.6 is required: update the graphics driver\n\n(Failed to create GLFW window)");
    // With no advice the message stands alone, without the blank line and the parentheses.
    EXPECT_EQ(platform::fatalErrorText("disk on fire", ""), "disk on fire");
    platform::StartupError error("Missing game file x", "put it back");
    EXPECT_STREQ(error.what(), "Missing game file x");
    EXPECT_EQ(error.advice, "put it back");
}

} // namespace
