#pragma once

#include "agent_programs/git_runner.hpp"
#include "agent_programs/harness.hpp"
#include "base/child_process.hpp"
#include "base/guarded.hpp"
#include "base/paths.hpp"
#include "base/result.hpp"
#include "claude_accounts/claude_accounts.hpp"
#include "local_agent/approval_key.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvantile {

struct AcpSession;
struct RunPermissions;

// The write end of a run's standard input, shared by everyone who writes into the run. The
// mutex is held for one whole line, so lines from different writers never interleave; the
// descriptor is -1 once closed. Closes a descriptor still open when the last owner lets go.
class StdinHolder {
public:
    explicit StdinHolder(int fd);
    ~StdinHolder();
    StdinHolder(const StdinHolder&) = delete;
    StdinHolder& operator=(const StdinHolder&) = delete;

    std::mutex& mutex() { return m_mutex; }
    // The descriptor; the caller holds mutex().
    int& fd() { return m_fd; }
    // Closes the descriptor unless it is closed already. A writer blocked on a full pipe
    // gives up at once, so closing never waits behind a program that does not read. Takes
    // the mutex. Any thread.
    void close();

    // Writes all of `bytes` as one piece under the mutex, waiting at most `limit` for a
    // program that does not read. Errors: "stdin already closed" (also when close() ends
    // the wait), "timed out", or the system's text for the failed write. A write that fails
    // after part of `bytes` went out also closes the descriptor (the program meets the end of
    // its input, never a torn message), and its error adds " part-way through a message; the
    // run's input is closed". Any thread.
    Result<void> write_all(std::string_view bytes, std::chrono::milliseconds limit);

private:
    std::mutex m_mutex;
    int m_fd;
    // Wakes a writer blocked in write_all when close() is called; -1 when none could be had
    // (the writer then waits out its limit).
    int m_wake = -1;
    std::atomic<bool> m_closing = false;
};

// What the state keeps for one running agent program: handles that the other run operations
// clone out of the map, then use with the map's lock released.
struct LiveRun {
    // The agent program; its pid is also its process group's id. Child guards itself (one
    // thread may wait for it while another signals it), so it sits behind no state lock:
    // stopping a run kills it and waits for it while the exit watcher polls it.
    std::shared_ptr<Child> child;
    std::shared_ptr<StdinHolder> stdin_holder;
    // Present for the eight programs that speak the Agent Client Protocol.
    std::shared_ptr<AcpSession> acp;
    // Present for a read-only Claude Code run.
    std::shared_ptr<RunPermissions> permissions;
    Harness harness = Harness::claude;
};

// The local agent's whole state in memory, one per process, lost when the process ends. Each
// member has its own mutex; code locks one member at a time, only for a lookup or a change,
// and never across a spawn, kill, wait, dialog, program probe or file write.
struct LocalAgentState {
    // The accounts of ClaudeAccountsSettings::from_process without a login shell: the
    // desktop's own environment (tests).
    LocalAgentState() = default;
    // The application's: the accounts' settings made with the launch's login shell.
    explicit LocalAgentState(ClaudeAccountsSettings accounts)
        : claude_accounts(std::move(accounts)) {}

    // Live runs by session id.
    Guarded<std::unordered_map<std::string, LiveRun>> runs;
    // Canonical repository roots and run worktrees that were validated or prepared.
    Guarded<PathSet> validated_dirs;
    // Canonical app folders the application prepared.
    Guarded<PathSet> app_dirs;
    // Runs allowed "until I quit"; only grows.
    Guarded<std::unordered_set<ApprovalKey, ApprovalKeyHash>> approvals;
    // Run worktree path -> its repository's path.
    Guarded<PathMap<std::string>> worktree_repos;
    // The folders the user picked; absent until first loaded from its file.
    Guarded<std::optional<std::vector<std::string>>> picked_dirs;
    // Held by a save of the picked folders from the change to the file's rename, so saves
    // reach the disk in the order of their changes; never a Guarded lock, which a file write
    // must not hold.
    std::mutex picked_dirs_save;
    // The linked Claude Code accounts (the launcher looks up a run's account folder here). It
    // keeps its own locks, each taken alone like the members above.
    ClaudeAccounts claude_accounts;
    // How the workspaces run git: the application's lays the launch's login shell over each
    // git child; by default git keeps the desktop's own environment.
    Git git;

    // Whether a live run has this session id. Any thread.
    bool has_run(const std::string& session_id) const;

    // A copy of the run's handles, taken under the lock; none when no run has that id.
    std::optional<LiveRun> clone_run(const std::string& session_id) const;

    // Inserts the run when its session id is still free; false (nothing changed) when taken.
    bool insert_run_if_free(const std::string& session_id, LiveRun run);

    // Removes and returns the run (the exit watcher, once the child has exited).
    std::optional<LiveRun> remove_run(const std::string& session_id);

    // Removes the run only when the entry is still the one of `child`: after a shutdown has
    // taken every run out, a new run may hold the same session id, and it stays.
    std::optional<LiveRun> remove_run_of(const std::string& session_id, const Child* child);

    // Takes every run out at once (shutdown and a new main document). The caller stops them
    // after this returns, with no lock held.
    std::unordered_map<std::string, LiveRun> take_all_runs();
};

// Stops a run for good: SIGKILL to its process group and to the program, then its standard
// input closed and the program reaped. The signals go first, so a writer blocked on a full
// input pipe (holding the holder's lock) fails at once instead of holding this call up.
// Errors are ignored. Blocks until the program is reaped; call it with no state lock held (a
// debug build panics otherwise). Any thread.
void kill_run_group(Child& child, StdinHolder& stdin_holder);

} // namespace corvantile
