#pragma once

#include "base/child_process.hpp"
#include "base/result.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvantile {

// A process group this process started and must not outlive: its id (the leader's pid) and
// the leader's start time, which tells it from a stranger that got the same id later.
struct WatchedGroup {
    pid_t id = 0;
    std::uint64_t start_time = 0;
    bool operator==(const WatchedGroup&) const = default;
};

// The start time of a running (or not yet reaped) process in clock ticks since boot, field 22
// of /proc/<pid>/stat; none when there is no such process.
std::optional<std::uint64_t> process_start_time(pid_t pid);

// Ends the process groups of this process when it ends, however it ends: its exit path, a
// signal that cannot be caught (SIGKILL), a crash, or the display going away (GTK then exits
// without running the application's exit path).
//
// A small shell process of its own session keeps the list. It reads the list's changes on a
// pipe whose only write end this object holds (close-on-exec, so no other child inherits it);
// when that pipe ends, which the kernel does for any death of this process, it sends SIGKILL to
// every group still listed, unless a process with the group's id now runs with another start
// time (a stranger), and exits. The list is also kept in a file (`record`), for the case
// where the watchdog itself is killed with this process: the next launch ends the groups in it
// with end_recorded_groups.
class GroupWatchdog {
public:
    // Starts the watchdog. `record` may be empty (no file). An error when the shell cannot be
    // started.
    static Result<std::unique_ptr<GroupWatchdog>> start(std::string record);
    // Ends the groups still listed, as at this process's death, and reaps the watchdog.
    ~GroupWatchdog();
    GroupWatchdog(const GroupWatchdog&) = delete;
    GroupWatchdog& operator=(const GroupWatchdog&) = delete;

    // Lists the group led by `leader` (call right after the spawn, before anything could reap
    // it); none when the leader is already gone. Any thread.
    std::optional<WatchedGroup> add(pid_t leader);
    // Takes a group off the list (its run ended, or was ended). Any thread.
    void remove(const WatchedGroup& group);

    pid_t pid() const { return m_shell.pid(); }

private:
    GroupWatchdog(Child shell, UniqueFd changes, std::string record);
    void tell(const std::string& line);
    void save_record();

    Child m_shell;
    std::mutex m_mutex;
    UniqueFd m_changes;
    std::string m_record;
    std::vector<WatchedGroup> m_groups;
};

// Ends the groups an earlier launch listed in `record` (a GroupWatchdog's file) by the same
// rule as the watchdog, then removes the file. The number of groups signalled.
int end_recorded_groups(const std::string& record);

} // namespace corvantile
