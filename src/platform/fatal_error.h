// Fatal start-up errors and crashes as the player sees them: the message on the error stream and, on
// Windows, where a double-clicked program's console closes with it, in a message box that stays until
// it is answered. Main thread, at the end of the program.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

/// A start-up failure the player can mend: `what()` is the log line; `advice` says what is missing
/// and what to do, in the player's words.
class StartupError : public std::runtime_error {
  public:
    StartupError(const std::string& message, std::string playerAdvice)
        : std::runtime_error(message), advice(std::move(playerAdvice)) {}
    std::string advice;
};

/// The box text of a fatal error: the advice (when there is one), then the technical message.
std::string fatalErrorText(const std::string& message, const std::string& advice);

/// Windows: a modal error box titled `title` with `textUtf8`, on top of every window, with no owner
/// (the game window may be gone already). Elsewhere nothing: the error stream already has the text.
void showFatalErrorBox(const std::string& title, const std::string& textUtf8);

} // namespace platform
