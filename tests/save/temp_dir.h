// Test fixture for the save tests: every test runs in a fresh temporary working directory.
// Test main thread; creates and removes a directory under the system's temp directory.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "save/atomic_file.h"
#include "save/save_manager.h"

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "quaderra-save-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        std::filesystem::current_path(directory);
        save::SaveManager::setWorldName("default");
        save::setAtomicWriteInterrupt({});
        save::setAtomicWriteFault({});
        save::clearFileMarks(); // paths are relative: the same names recur in every test's directory
    }

    void TearDown() override {
        save::setAtomicWriteInterrupt({});
        save::setAtomicWriteFault({});
        save::SaveManager::setWorldName("default");
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    static std::vector<uint8_t> readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::filesystem::path parent = std::filesystem::path(path).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::filesystem::path previous;
    std::filesystem::path directory;
};
