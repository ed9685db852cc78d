// The process's own surroundings, read once at start: its arguments as UTF-8, a console that shows
// UTF-8, the folder of its executable (where the game looks for its assets when the working directory
// has none), the log file and, on Windows, a crash dump. Main thread, before the engine starts.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

/// The program's arguments after its name, as UTF-8: on Windows from the wide command line (argv
/// holds them in the ANSI code page, which loses every character beyond it); elsewhere argv.
std::vector<std::string> commandLineArguments(int argc, char** argv);

/// Windows: the console reads and writes UTF-8, so the log shows names as they are. Elsewhere nothing.
void useUtf8Console();

/// The folder that holds the running program; empty when the system cannot say.
std::filesystem::path executableDirectory();

/// `relative` (an asset path such as "assets/shaders/hud.glsl") in the working directory when it is
/// there, else in `programDirectory` (the executable's folder) when it is there, else `relative`
/// unchanged (the caller reports it missing). UTF-8 in and out.
std::string findAsset(const std::string& relative,
                      const std::filesystem::path& programDirectory = executableDirectory());

/// Folder of the log files, beside the saves in the working directory.
inline constexpr const char* LOG_DIRECTORY = "logs";
/// The current run's log file; the runs before it are kept as quaderra.1.log .. quaderra.4.log.
inline constexpr const char* LOG_FILE = "logs/quaderra.log";
inline constexpr int LOG_FILES_KEPT = 4;

/// Adds the log file to the default logger, rotating the earlier runs' files first. A folder that
/// cannot be written is reported on the console; the game then logs to the console only.
void startLogFile();

/// The log file's absolute path, as the player's file manager shows it.
std::string logFileShown();

/// Writes `line` into the log file only (the console has it already); nothing without a log file.
void noteInLogFile(const std::string& line);

/// Windows: an unhandled exception writes a minidump (logs/quaderra-crash-<date-time>.dmp) and says
/// where in the log before the process ends. Elsewhere nothing (the system's core dumps apply).
void installCrashDumpWriter();

} // namespace platform
