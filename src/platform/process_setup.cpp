// The process's surroundings (see the header). Main thread at start-up; the crash filter runs on the
// thread that crashed.
#include "platform/process_setup.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "utils/utf8_text.h"

#ifdef _WIN32
#include <windows.h>
// After <windows.h>, which it needs.
#include <dbghelp.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace platform {

namespace {

constexpr size_t LOG_FILE_MAX_BYTES = size_t(16) * 1024 * 1024;

// Kept apart from the logger's own list so that noteInLogFile() can reach the file alone. Empty
// until startLogFile() has succeeded.
std::shared_ptr<spdlog::sinks::sink>& logFileSink() {
    static std::shared_ptr<spdlog::sinks::sink> sink;
    return sink;
}

#ifdef _WIN32
std::string utf8FromWide(const wchar_t* text) {
    // With -1 the length includes the terminating null: "abc" gives 4, an empty text 1 and a
    // failure 0. The string is made one shorter, and the null written by the second call lands on
    // the string's own terminator.
    int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string out(size_t(length - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

// The unhandled-exception filter: the dump goes beside the log, the log says where, and the process
// ends as the system would end it.
LONG WINAPI writeCrashDump(EXCEPTION_POINTERS* exception) {
    char name[64];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_s(&local, &now);
    std::strftime(name, sizeof name, "quaderra-crash-%Y-%m-%d_%H-%M-%S.dmp", &local);
    std::error_code ec;
    // Errors go into the code instead of being thrown inside the crash filter. If the directory
    // cannot be made, opening the dump fails and the log line below says that there is none.
    std::filesystem::create_directories(LOG_DIRECTORY, ec);
    const std::filesystem::path path =
        std::filesystem::absolute(std::filesystem::path(LOG_DIRECTORY) / name, ec);
    HANDLE file =
        ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    bool written = false;
    if (file != INVALID_HANDLE_VALUE) {
        // The filter runs on the thread that crashed, so the current thread's id is the one the
        // dump needs. FALSE says that the exception pointer is valid in this process's own memory.
        MINIDUMP_EXCEPTION_INFORMATION info{::GetCurrentThreadId(), exception, FALSE};
        written = ::MiniDumpWriteDump(
                      ::GetCurrentProcess(), ::GetCurrentProcessId(), file,
                      MINIDUMP_TYPE(MiniDumpWithThreadInfo | MiniDumpWithIndirectlyReferencedMemory), &info,
                      nullptr, nullptr) != FALSE;
        ::CloseHandle(file);
    }
    const unsigned long code =
        exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 0;
    if (written)
        spdlog::critical("The game crashed (exception 0x{:08X}); a crash dump is in {}", code,
                         utils::utf8Text(path));
    else
        spdlog::critical("The game crashed (exception 0x{:08X}); no crash dump could be written", code);
    // The process is about to end, so buffered lines have to be written out now.
    spdlog::default_logger()->flush();
    return EXCEPTION_CONTINUE_SEARCH;
}
#endif

} // namespace

#ifdef _WIN32
// The parameters are ignored because Windows supplies them in the ANSI code page. The wide command
// line keeps every letter. Counting from 1 leaves out the program's name, as the other version
// does.
std::vector<std::string> commandLineArguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(utf8FromWide(wide[i]));
    ::LocalFree(wide);
    return args;
}

void useUtf8Console() {
    ::SetConsoleOutputCP(CP_UTF8);
    ::SetConsoleCP(CP_UTF8);
}

std::filesystem::path executableDirectory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0) return {};
        // A result equal to the buffer's size means the path was cut off. For a path of 300
        // characters the first call fills all 260, the buffer doubles to 520, and the second call
        // returns 300, which fits.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer).parent_path();
        }
        buffer.resize(buffer.size() * 2); // a long path (the manifest allows them)
    }
}

void installCrashDumpWriter() {
    ::SetUnhandledExceptionFilter(&writeCrashDump);
}
#else
std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

void useUtf8Console() {}

std::filesystem::path executableDirectory() {
    std::error_code ec;
    // The link leads to the running program. Where it cannot be read the result is empty, which
    // findAsset() takes as having no program directory to search.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
}

void installCrashDumpWriter() {}
#endif

std::string findAsset(const std::string& relative, const std::filesystem::path& programDirectory) {
    std::error_code ec;
    // The working directory wins over the program's directory. A file found in neither comes back
    // as the relative path it was given, so a returned path is no proof that the file exists.
    if (std::filesystem::exists(utils::utf8Path(relative), ec)) return relative;
    if (programDirectory.empty()) return relative;
    const std::filesystem::path candidate = programDirectory / utils::utf8Path(relative);
    if (std::filesystem::exists(candidate, ec)) return utils::utf8Text(candidate);
    return relative;
}

void startLogFile() {
    // The sink's constructor throws when the file cannot be opened; the game then runs on with the
    // sinks it already has.
    try {
        // Rotating when the file is opened keeps one file per run: this one and the four before it.
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(LOG_FILE, LOG_FILE_MAX_BYTES,
                                                                           size_t(LOG_FILES_KEPT), true);
        logFileSink() = file;
        // spdlog does not guard this list, so the sink has to be added before other threads log.
        spdlog::default_logger()->sinks().push_back(std::move(file));
    } catch (const std::exception& e) {
        spdlog::warn("[log] no log file: {}", e.what());
    }
}

std::string logFileShown() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(LOG_FILE, ec);
    // If the absolute path cannot be formed, the relative one is shown.
    if (ec) path = LOG_FILE;
    return utils::utf8Text(path.lexically_normal().make_preferred());
}

void noteInLogFile(const std::string& line) {
    const std::shared_ptr<spdlog::sinks::sink>& sink = logFileSink();
    if (!sink) return;
    // Handing the message straight to the sink bypasses the logger, so its other sinks do not show
    // the line and its level cannot filter it out. The flush puts the line in the file at once.
    sink->log(spdlog::details::log_msg(spdlog::default_logger()->name(), spdlog::level::critical, line));
    sink->flush();
}

} // namespace platform
