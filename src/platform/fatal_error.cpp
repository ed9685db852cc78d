// Fatal error text and box. Main thread.
#include "platform/fatal_error.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

std::string fatalErrorText(const std::string& message, const std::string& advice) {
    if (advice.empty()) return message;
    // Advice "Update the driver." with message "no context" gives "Update the driver.", an empty
    // line, then "(no context)".
    return advice + "\n\n(" + message + ")";
}

#ifdef _WIN32
namespace {
std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // The first call only measures. The size is passed explicitly, so no terminating null is
    // counted, and a failed conversion gives length 0 and therefore an empty text.
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring text(size_t(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), length);
    return text;
}
} // namespace

void showFatalErrorBox(const std::string& title, const std::string& textUtf8) {
    MessageBoxW(nullptr, wide(textUtf8).c_str(), wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
}
#else
void showFatalErrorBox(const std::string&, const std::string&) {}
#endif

} // namespace platform
