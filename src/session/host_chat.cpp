// The host's chat and commands: lines from joiners (rate-limited, checked), from the host's own player
// and from a dedicated server's console; the commands of every player and those of operators; the name
// lists they change. Main thread (the host session's); sends through the session, writes the lists.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/game/player.h"
#include "session/session.h"
#include "world/world_limits.h"

namespace session {

namespace {

constexpr auto TOO_FAST_NOTICE_INTERVAL = std::chrono::seconds(1);

// Splits at runs of spaces into at most `most` words, the last of which takes the rest unsplit:
// with 2, "kick Bob too loud" gives "kick" and "Bob too loud". Callers detect surplus words by
// asking for one more than they accept. The views point into `text`, which must outlive them.
std::vector<std::string_view> splitWords(std::string_view text, size_t most) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        // Trailing spaces end the split here without adding an empty word, so "Bob " is one word.
        if (at >= text.size()) break;
        if (words.size() + 1 == most) { // the rest, as it is
            words.push_back(text.substr(at));
            break;
        }
        size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

std::optional<float> number(std::string_view word) {
    // std::from_chars for floats is not in every toolchain this builds with: strtof on a copy.
    const std::string copy(word);
    // The copy supplies the terminating null strtof needs. Comparing `end` with the copy's end
    // refuses "1.5x", and isfinite refuses "inf", "nan" and values too large for a float, which
    // strtof returns as infinity.
    char* end = nullptr;
    const float v = std::strtof(copy.c_str(), &end);
    if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Takes an English or German name in any case, or a number from 0 to 1: "Noon" and "0.5" both give
// 0.5. Other text gives nothing.
std::optional<float> phaseOf(std::string_view word) {
    std::string w(word);
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char can hold.
    std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    struct Named {
        const char* name;
        float phase;
    };
    static constexpr Named NAMED[] = {{"midnight", 0.0f}, {"mitternacht", 0.0f}, {"sunrise", 0.25f},
                                      {"morgen", 0.25f},  {"day", 0.35f},        {"tag", 0.35f},
                                      {"noon", 0.5f},     {"mittag", 0.5f},      {"sunset", 0.75f},
                                      {"abend", 0.75f},   {"night", 0.85f},      {"nacht", 0.85f}};
    for (const Named& n : NAMED)
        if (w == n.name) return n.phase;
    const std::optional<float> v = number(word);
    if (v && *v >= 0.0f && *v <= 1.0f) return *v;
    return std::nullopt;
}

ChatLine notice(std::string text) {
    return {ChatLine::Kind::Notice, ChatCode::None, {}, std::move(text)};
}

ChatLine refused(ChatCode code, std::string text = {}) {
    return {ChatLine::Kind::Refused, code, {}, std::move(text)};
}

// A line for the wire: cut at a whole character within the host's bound.
std::string fitLine(std::string text) {
    if (text.size() <= MAX_CHAT_LINE_BYTES) return text;
    // A UTF-8 continuation byte has the form 10xxxxxx. While the first byte to be dropped is one,
    // the cut moves back to the character's lead byte, so the whole character goes. If a
    // three-byte character starts one byte before the limit, the line ends one byte short of it.
    size_t cut = MAX_CHAT_LINE_BYTES;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text;
}

} // namespace

// The host's own player is an operator whatever the list holds. Names are compared by
// playerFileKey, as in findPlayer, so both agree on which names are the same player.
bool HostSession::isOperator(std::string_view name) const {
    return ops.contains(name) || (config.hostPlayer && playerFileKey(name) == playerFileKey(config.name));
}

// Looks through the joiners first, then the host's own player, for which it returns id(). Callers
// compare the result with id() before using it as a key into `admitted`.
std::optional<uint64_t> HostSession::findPlayer(std::string_view name) const {
    const std::string key = playerFileKey(name);
    for (const auto& [peer, player] : admitted)
        if (playerFileKey(player.name) == key) return peer;
    if (config.hostPlayer && playerFileKey(config.name) == key) return id();
    return std::nullopt;
}

// Delivers a line to one addressee by its peer number: 0 is the console, id() the host's own
// player, any other number a joiner. Only `peer` is read, so callers can build a Speaker just to
// address someone.
void HostSession::reply(const Speaker& speaker, ChatLine line) {
    line.text = fitLine(std::move(line.text));
    if (speaker.peer == 0) {
        // Set only while consoleCommand runs; at other times a line for peer 0 is just logged.
        if (consoleAnswers) consoleAnswers->push_back(line.text);
        spdlog::info("[chat] {}", line.text);
        return;
    }
    if (speaker.peer == id()) {
        // The kind is cast through its number, so ChatLine::Kind and ChatEntry::Kind must keep
        // equal values for the same meaning; broadcast relies on this too.
        noteChat({ChatEntry::Kind(int(line.kind)), line.code, Goodbye::Reason::Quit, line.name, line.text,
                  SessionClock::now()});
        return;
    }
    send(speaker.peer, std::move(line));
}

// Shortens the line once, so joiners and the host's own chat show the same text. A host without a
// player of its own keeps no chat entry.
void HostSession::broadcast(const ChatLine& line) {
    ChatLine fitted = line;
    fitted.text = fitLine(fitted.text);
    send(EVERYONE, fitted);
    if (config.hostPlayer)
        noteChat({ChatEntry::Kind(int(fitted.kind)), fitted.code, Goodbye::Reason::Quit, fitted.name,
                  fitted.text, SessionClock::now()});
}

void HostSession::handleChat(uint64_t peer, Player& player, const Chat& line, SessionClock::time_point now) {
    // What a player may send refills with time; a flood is dropped line by line, and the sender hears
    // of it once a second at most, so the flood costs the host no more than reading it.
    const double seconds = std::chrono::duration<double>(now - player.chatRefilled).count();
    // Moved forward on dropped lines too, so that each stretch of time is credited once.
    player.chatRefilled = now;
    // The allowance grows with the time passed and is capped at chatBurst. At 2 lines a second, a
    // pause of 0.25 s adds 0.5; a negative time difference adds nothing.
    player.chatTokens =
        std::min(config.chatBurst, player.chatTokens + std::max(0.0, seconds) * config.chatPerSecond);
    // A line costs one whole token. A fraction is kept rather than lost, so 0.5 left over and 0.5
    // refilled allow the next line.
    if (player.chatTokens < 1.0) {
        ++chatDrops;
        if (now - player.toldTooFast >= TOO_FAST_NOTICE_INTERVAL) {
            player.toldTooFast = now;
            send(peer, refused(ChatCode::RateLimited));
        }
        return;
    }
    player.chatTokens -= 1.0;
    // Either source of operator rights is enough: the flag on the admitted player or the name
    // check, which is made anew for each line.
    speak({peer, player.name, player.operatorRights || isOperator(player.name)}, line.text);
}

// The host's own lines skip the rate limit but not the text check; a refusal goes only to the
// local chat.
void HostSession::sayAsHost(std::string_view text) {
    const ChatCode check = checkChatText(text);
    if (check != ChatCode::None) {
        noteChat({ChatEntry::Kind::Refused, check, Goodbye::Reason::Quit, {}, {}, SessionClock::now()});
        return;
    }
    speak({id(), config.name, true}, text);
    port.flush();
}

std::vector<std::string> HostSession::consoleCommand(std::string_view text) {
    std::vector<std::string> answers;
    // A console line may still carry its line end, which is a control character, so it is removed
    // before the text is checked. Removing leading spaces also lets " /list" count as a command
    // here.
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // A blank line gets no answer instead of a refusal.
    if (text.empty()) return answers;
    if (checkChatText(text) != ChatCode::None) {
        answers.push_back("Zeilen haben 1 bis 256 Bytes UTF-8 ohne Steuerzeichen.");
        return answers;
    }
    // Lets reply() collect its lines in the local vector. The pointer must be reset before the
    // function returns, or a later reply to peer 0 would write through a dangling pointer. Plain
    // chat goes through broadcast and so adds no answer.
    consoleAnswers = &answers;
    // Peer 0 marks the console as the speaker, and it has operator rights without any list.
    speak({0, config.name, true}, text);
    consoleAnswers = nullptr;
    port.flush();
    return answers;
}

// Only a '/' as the very first byte makes a command; anything else goes to everyone as chat.
void HostSession::speak(const Speaker& speaker, std::string_view text) {
    if (!text.empty() && text[0] == '/') {
        runCommand(speaker, text.substr(1));
        return;
    }
    spdlog::info("[chat] <{}> {}", speaker.name, text);
    broadcast({ChatLine::Kind::Chat, ChatCode::None, speaker.name, std::string(text)});
}

// Runs in stages: commands open to all players, then the refusal of unknown names, then the check
// of rights, then the operators' commands. Code after the rights check can rely on `speaker` being
// an operator.
void HostSession::runCommand(const Speaker& speaker, std::string_view line) {
    const std::vector<std::string_view> head = splitWords(line, 2);
    // Names are matched exactly, case included. A lone "/" leaves the command empty and ends as an
    // unknown command.
    const std::string command = head.empty() ? std::string() : std::string(head[0]);
    const std::string_view rest = head.size() > 1 ? head[1] : std::string_view();
    auto usage = [&](const char* form) { reply(speaker, refused(ChatCode::Usage, form)); };
    auto noPlayer = [&](std::string_view name) {
        reply(speaker, refused(ChatCode::NoSuchPlayer, std::string(name)));
    };
    if (command == "list") {
        const std::vector<std::string> names = playerNames();
        std::string list;
        for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
        reply(speaker, notice(fmt::format("Im Spiel ({}): {}", names.size(), list)));
        return;
    }
    if (command == "me") {
        if (rest.empty()) return usage("/me TEXT");
        spdlog::info("[chat] * {} {}", speaker.name, rest);
        broadcast({ChatLine::Kind::Emote, ChatCode::None, speaker.name, std::string(rest)});
        return;
    }
    if (command == "msg" || command == "tell" || command == "w") {
        const std::vector<std::string_view> words = splitWords(rest, 2);
        if (words.size() < 2) return usage("/msg NAME TEXT");
        const std::optional<uint64_t> to = findPlayer(words[0]);
        if (!to) return noPlayer(words[0]);
        // The host's own player must be tested for first, as its name comes from the config and
        // not from `admitted`.
        const std::string toName = *to == id() ? config.name : admitted.at(*to).name;
        spdlog::info("[chat] {} -> {}: {}", speaker.name, toName, words[1]);
        // Sent through reply() with the recipient as the addressee, so a whisper to the host's own
        // player lands in its local chat and one to a joiner goes over the network.
        reply({*to, toName, false},
              {ChatLine::Kind::Whisper, ChatCode::None, speaker.name, std::string(words[1])});
        reply(speaker, {ChatLine::Kind::WhisperSent, ChatCode::None, toName, std::string(words[1])});
        return;
    }
    if (command == "help") {
        reply(speaker,
              notice("Befehle: /list, /msg NAME TEXT, /me TEXT" +
                     std::string(speaker.operatorRights
                                     ? "; für Operatoren: /kick NAME [Grund], /ban NAME, /unban NAME, "
                                       "/op NAME, /deop NAME, /tp NAME|X Y Z, /time set PHASE, /save, "
                                       "/stop"
                                     : "")));
        return;
    }
    // Must list every operator command handled below: one missing here is answered as unknown
    // before its branch is reached. Checking this ahead of the rights means a player without them
    // hears NotOperator only for commands that exist.
    static constexpr const char* OPERATOR_COMMANDS[] = {"kick", "ban",  "unban", "op",  "deop",
                                                        "tp",   "time", "save",  "stop"};
    if (std::find(std::begin(OPERATOR_COMMANDS), std::end(OPERATOR_COMMANDS), command) ==
        std::end(OPERATOR_COMMANDS)) {
        reply(speaker, refused(ChatCode::UnknownCommand, "/" + command));
        return;
    }
    if (!speaker.operatorRights) {
        reply(speaker, refused(ChatCode::NotOperator, "/" + command));
        return;
    }
    spdlog::info("[chat] {} ran /{}", speaker.name, std::string(line).substr(0, 200));
    if (command == "kick" || command == "ban") {
        const std::vector<std::string_view> words = splitWords(rest, 2);
        if (words.empty()) return usage(command == "kick" ? "/kick NAME [Grund]" : "/ban NAME [Grund]");
        const std::string why =
            words.size() > 1 ? std::string(words[1]).substr(0, MAX_REASON_BYTES) : std::string();
        const bool ban = command == "ban";
        if (ban) {
            // A ban may name someone who is not in the game, so findPlayer cannot vouch for the
            // name and it is checked by itself.
            if (!validPlayerName(words[0])) return noPlayer(words[0]);
            bans.add(words[0]);
        }
        const std::optional<uint64_t> who = findPlayer(words[0]);
        if (who && *who == id()) {
            reply(speaker, refused(ChatCode::Usage, "Der Host bleibt im Spiel."));
            return;
        }
        // A kick needs a player who is present; a ban of an absent one is already in the list and
        // goes straight to the answer.
        if (!who && !ban) return noPlayer(words[0]);
        if (who) {
            const std::string name = admitted.at(*who).name;
            const Goodbye::Reason reason = ban ? Goodbye::Reason::Banned : Goodbye::Reason::Kicked;
            send(*who, Goodbye{reason, why});
            spdlog::info("[net] Player \"{}\" {} by {}{}", name, ban ? "banned" : "kicked", speaker.name,
                         why.empty() ? "" : ": " + why);
            leaveWith(*who, reason);
            expelSoon(*who);
        }
        reply(speaker,
              notice(fmt::format("{} {}.", std::string(words[0]), ban ? "ist gesperrt" : "wurde entfernt")));
        return;
    }
    if (command == "unban" || command == "op" || command == "deop") {
        const std::vector<std::string_view> words = splitWords(rest, 2);
        // A second word, kept whole by the split, makes the size 2 and gets the usage text. One
        // word that is no valid name is answered as an unknown player instead.
        if (words.size() != 1 || !validPlayerName(words[0])) {
            if (words.size() == 1) return noPlayer(words[0]);
            return usage(command == "unban" ? "/unban NAME" : command == "op" ? "/op NAME" : "/deop NAME");
        }
        const std::string name(words[0]);
        bool changed = false;
        if (command == "unban") changed = bans.remove(name);
        if (command == "op") changed = ops.add(name);
        if (command == "deop") {
            // The host's rights come from isOperator and not from the list, so taking the name off
            // the list would not remove them.
            if (config.hostPlayer && playerFileKey(name) == playerFileKey(config.name)) {
                reply(speaker, refused(ChatCode::Usage, "Der Host bleibt Operator."));
                return;
            }
            changed = ops.remove(name);
        }
        // No change means the name was not on the list, which is an error for /unban and /deop.
        // Repeating /op for an operator still counts as success.
        if (!changed && command != "op") return noPlayer(name);
        if (const std::optional<uint64_t> who = findPlayer(name); who && *who != id()) {
            admitted.at(*who).operatorRights = command == "op";
            reply({*who, name, false},
                  notice(command == "op" ? "Du bist jetzt Operator." : "Du bist kein Operator mehr."));
        }
        reply(speaker, notice(command == "unban" ? name + " ist nicht mehr gesperrt."
                              : command == "op"  ? name + " ist Operator."
                                                 : name + " ist kein Operator mehr."));
        return;
    }
    if (command == "tp") {
        // /tp NAME (to that player), /tp X Y Z (to the feet position), and from the console, which has no
        // body of its own, /tp NAME OTHER and /tp NAME X Y Z.
        const std::vector<std::string_view> words = splitWords(rest, 5);
        std::string mover = speaker.name;
        size_t at = 0;
        // The number of words decides who moves, whoever is speaking: one or three words move the
        // speaker, two or four move the player named first. "/tp Bob 10 64 -5" has four, so Bob
        // moves and the coordinates start at index 1.
        if (words.size() == 2 || words.size() == 4) {
            mover = std::string(words[0]);
            at = 1;
        }
        const std::optional<uint64_t> moved = findPlayer(mover);
        if (!moved) return words.empty() ? usage("/tp NAME|X Y Z") : noPlayer(mover);
        std::array<float, 3> eye{};
        // The subtraction cannot wrap below zero, since `at` is 1 only when there are two or four
        // words. No words or five fall through to the usage text.
        if (words.size() - at == 1) {
            const std::optional<uint64_t> target = findPlayer(words[at]);
            if (!target) return noPlayer(words[at]);
            // Both sources hold eye positions, so no eye height is added here, unlike for typed
            // coordinates.
            eye = *target == id() ? std::array<float, 3>{currentPose.position[0], currentPose.position[1],
                                                         currentPose.position[2]}
                                  : admitted.at(*target).position;
        } else if (words.size() - at == 3) {
            for (size_t i = 0; i < 3; ++i) {
                const std::optional<float> v = number(words[at + i]);
                // The border limit applies to all three numbers, height included, before the
                // height is clamped below.
                if (!v || std::fabs(*v) > float(world::WORLD_BORDER_BLOCKS)) return usage("/tp NAME|X Y Z");
                eye[i] = *v;
            }
            // The typed height is that of the feet. It is clamped to the world's height first and
            // then raised to the eyes, which is what the positions below hold.
            eye[1] = std::clamp(eye[1], 0.0f, float(world::CHUNK_HEIGHT)) + game::EYE_HEIGHT_BLOCKS;
        } else {
            return usage("/tp NAME|X Y Z");
        }
        if (*moved == id()) {
            if (hostHooks.moveHost) hostHooks.moveHost(eye[0], eye[1], eye[2]);
        } else {
            Player& player = admitted.at(*moved);
            // The joiner's position, ground height and time of movement are set together, so that
            // the host's record describes the new place throughout; the pose kept in `others`, if
            // there is one, follows.
            player.position = eye;
            player.groundFeetY = eye[1] - game::EYE_HEIGHT_BLOCKS;
            player.moved = SessionClock::now();
            if (auto pose = others.find(*moved); pose != others.end())
                std::copy(eye.begin(), eye.end(), pose->second.pose.position);
            correct(*moved, player);
        }
        // Reports the height of the feet again, so the answer matches what was typed, apart from
        // clamping and rounding.
        reply(speaker, notice(fmt::format("{} ist jetzt bei {:.1f} {:.1f} {:.1f}.", mover, eye[0],
                                          eye[1] - game::EYE_HEIGHT_BLOCKS, eye[2])));
        return;
    }
    if (command == "time") {
        // Asks for up to three words so that anything after the phase makes the size 3 and is
        // refused.
        const std::vector<std::string_view> words = splitWords(rest, 3);
        const std::optional<float> phase =
            words.size() == 2 && words[0] == "set" ? phaseOf(words[1]) : std::nullopt;
        if (!phase)
            return usage("/time set PHASE (0 bis 1, oder midnight, sunrise, day, noon, sunset, night)");
        // The hook may be unset; the session's own time changes either way.
        if (hostHooks.setTimeOfDay) hostHooks.setTimeOfDay(*phase);
        currentTimeOfDay = *phase;
        reply(speaker, notice(fmt::format("Tageszeit {:.2f}.", *phase)));
        return;
    }
    if (command == "save") {
        // The results are taken separately so that both steps run: joined in one && expression, a
        // failure to keep the records would skip the world save. Without a save hook, the second
        // step counts as done.
        const bool kept = keepRecords();
        const bool written = hostHooks.save ? hostHooks.save() : true;
        reply(speaker, notice(kept && written ? "Welt wurde gespeichert." : "Speichern fehlgeschlagen."));
        return;
    }
    if (command == "stop") {
        // Answered before the hook runs, so the speaker's reply does not depend on what stopping
        // does to the session.
        reply(speaker, notice("Der Host hält an."));
        if (hostHooks.stop) hostHooks.stop();
        return;
    }
}

} // namespace session
