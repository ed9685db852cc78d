// What the host keeps of its players in the world folder: each joiner's record under its name
// (players/<key>.dat in the player file's layout, players/<key>.state.dat beside it in the player state's)
// and the name lists ops.txt, banned.txt and allow.txt (one name a line). Names compare without regard
// to ASCII case, and a name becomes a file name only through playerFileKey, so no name reaches outside
// players/. Main thread (the host session's); files are written atomically.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "session/protocol.h"

namespace session {

/// The key of a name in files and lists: ASCII letters lowered, digits, '_' and '-' as they are, every
/// other byte as %XX (upper-case hex); a name that would be a device name on Windows ("con", "nul",
/// "com1", ...) gets a leading '~'. Distinct keys for names that differ other than in ASCII case, on any
/// file system; nothing but these characters, so no path separator, dot or drive can appear.
std::string playerFileKey(std::string_view name);

/// One name a line, read at start and written (atomically) when it changes. Lines are trimmed; empty
/// lines and lines starting with '#' are skipped and not kept.
class NameList {
  public:
    NameList() = default;
    /// Reads `path` (a missing file is an empty list, `present` false). An unreadable file is reported and
    /// kept as it is: the list is empty and never written in this run.
    explicit NameList(std::string path);
    bool contains(std::string_view name) const { return keys.count(playerFileKey(name)) != 0; }
    /// False when it was there already (add) or not there (remove); a failed write is logged and the
    /// change kept in memory.
    bool add(std::string_view name);
    bool remove(std::string_view name);
    bool present() const { return exists; }
    const std::set<std::string>& names() const { return shown; }

  private:
    bool write();
    std::string path;
    bool exists = false;
    bool writable = true;
    std::set<std::string> keys;  // playerFileKey of each
    std::set<std::string> shown; // as written
};

/// The host's records of its joiners, by name, in `<world>/players/`. With an empty folder nothing is
/// read or written (tests, a game without saves).
class PlayerRecords {
  public:
    explicit PlayerRecords(std::string worldDirectory = {});
    /// The kept record of `name`, checked as the game's own player file is (a broken position or view
    /// is dropped: nothing for a position that cannot be used; an unusable slot is emptied). Nothing when
    /// none is kept.
    std::optional<PlayerRecord> load(std::string_view name) const;
    /// Writes the record (both files, atomically); false (logged) when a write failed.
    bool save(std::string_view name, const PlayerRecord& record) const;
    std::string recordPath(std::string_view name) const;
    std::string statePath(std::string_view name) const;
    bool keeps() const { return !directory.empty(); }

  private:
    std::string directory; // <world>/players, empty: none kept
};

} // namespace session
