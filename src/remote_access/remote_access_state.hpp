#pragma once

#include "base/guarded.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "platform/power_inhibitor.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// A folder that remote runs may work in. Orders name it by `id`, so two entries with the same
// canonical path are one folder.
struct Folder {
    std::string id;    // "f-" + the first 16 hex digits of SHA-256(path)
    std::string path;  // canonical, absolute; bytes that are not UTF-8 replaced by U+FFFD
    std::string label; // the final component (or the whole path), at most 80 characters
    bool operator==(const Folder&) const = default;
};

// One accepted order in the replay memory: its nonce and its expiry (milliseconds since the
// Unix epoch).
struct UsedNonce {
    std::string nonce;
    std::uint64_t expiry = 0;
    bool operator==(const UsedNonce&) const = default;
};

// What remote access keeps across launches, in the order of its file's keys.
struct Persisted {
    std::string device_id;
    bool on = false;
    bool keep_awake = false;
    bool open_at_login = false;
    std::vector<Folder> folders; // at most 20, no two with the same id
    std::vector<UsedNonce> used; // oldest first
    bool operator==(const Persisted&) const = default;
};

// The file's name in the application data folder.
inline constexpr std::string_view kRemoteAccessFile = "remote-access.json";

// The file's text: two-space indented, keys in declared order, no newline at the end.
std::string remote_access_file_text(const Persisted& record);

// Reads the file's text. Every top-level key is optional and unknown keys are skipped; a key
// given twice, a value of the wrong type, a folder without one of its three texts, a `used`
// entry that is not [text, integer 0..2^64-1], or anything after the object makes the whole
// text invalid (the error says why, for tests; the load does not log it).
Result<Persisted> parse_remote_access_file(std::string_view text);

// Whether a stored device id is kept: 36 characters, "-" at 8, 13, 18 and 23, lower-case hex
// digits elsewhere, and not the all-zero version-4 id.
bool is_acceptable_device_id(std::string_view id);

// A new random version-4 UUID, lower case, 8-4-4-4-12.
std::string new_device_id();

// The folder of a canonical path.
Folder make_folder(std::string_view canonical_path);

// The first folder whose id is exactly `id`.
std::optional<Folder> find_folder_by_id(const std::vector<Folder>& folders, std::string_view id);

// Drops every folder whose path is not an existing directory (links followed; a path that
// cannot be examined counts as missing). The others keep their order.
void drop_missing_folders(Persisted& record);

// Remote access's whole state, one per process. Each member has its own lock; code takes one
// at a time, only for a copy or a change, never across a file write, a dialog or a D-Bus call.
//
// For whoever changes the persisted record (the commands here, signed orders): change it under
// its lock with `persisted.with(...)`, release it, then call save(). A save takes its snapshot
// after the change, and saves reach the disk in the order of their snapshots, so the file
// never goes back to an older state.
class RemoteAccessState {
public:
    // `power` outlives the state.
    RemoteAccessState(LogSink log, PowerInhibitor& power) : m_log(std::move(log)), m_power(power) {}
    RemoteAccessState(const RemoteAccessState&) = delete;
    RemoteAccessState& operator=(const RemoteAccessState&) = delete;

    // Session ids of the runs accepted from another device during this launch; never saved.
    Guarded<std::set<std::string>> remote_sessions;
    // The record that outlives the launch.
    Guarded<Persisted> persisted;
    // The file's full path; none when there is no application data folder, and then nothing
    // is saved during this launch.
    Guarded<std::optional<std::string>> state_path;

    // The start-up load from `data_folder` (none: no application data folder). A missing,
    // unreadable or invalid file starts from the defaults; an unacceptable device id is
    // replaced; vanished folders are dropped; the result is saved back at once. A file that
    // was there but could not be read or understood is first kept beside as "<name>.bak".
    // Keeps the computer awake when remote access and keep-awake are both on. Logs "remote
    // access: on|off". Once, before the first command.
    void load(const std::optional<std::string>& data_folder);

    // Writes the record to the file through the atomic writer, under one save lock from the
    // snapshot to the rename. Failures are logged ("remote access: could not save its
    // state: ..."); the record in memory stays. Any thread; blocks on the disk.
    void save();

    // Takes a hold on idle sleep unless one is held; logs "remote access: keeping this
    // computer awake", or the failure (the slot stays empty and the next call tries again).
    // Two calls at once take one hold. Any thread.
    void keep_awake();
    // Lets go of the hold, if one is held; logs nothing. Any thread.
    void stop_keep_awake();
    // Whether a hold is kept (for the set-up's and the tests' view). Any thread.
    bool keeping_awake() const;

    void log(std::string_view line) const { m_log(line); }

private:
    LogSink m_log;
    PowerInhibitor& m_power;
    // The keep-awake hold, at most one. Its own lock, held while the hold is taken so that
    // two calls at once take one.
    mutable std::mutex m_awake_mutex;
    std::unique_ptr<PowerInhibition> m_awake;
    // Held by save() from the snapshot to the rename.
    std::mutex m_save;
    // The file found at load could not be read or understood: the next save keeps it as
    // "<name>.bak" before replacing it. Under m_save.
    bool m_keep_unreadable = false;
};

} // namespace corvantile
