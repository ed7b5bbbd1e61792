#pragma once

#include "agent_programs/login_shell_env.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// Whether a name in the temporary folder is a run file an earlier launch may have left:
// "corvantile-mcp-<id>.json", "corvantile-prompt-<id>.txt" or "corvantile-<id>-<name>", where
// <id> is 36 ASCII hexadecimal digits or dashes. A name that begins like one of the first two
// is judged by that pattern alone.
bool is_stale_temp_run_file(std::string_view name);

// Removes the entries of `folder` whose names are UTF-8 and pass `test`: regular files and
// links (the link itself, never its target); folders and anything else stay. Errors are
// skipped. The number removed; 0 when the folder cannot be read. Any thread.
int sweep_run_files(const std::string& folder, bool (*test)(std::string_view name));

// Where the start-up sweep looks and where it reports.
struct StaleSweepPlaces {
    // Asked for when the sweep runs, in this order: finding Codex's folder may first have to
    // capture the login shell.
    std::function<std::optional<std::string>()> temp_dir;
    std::function<std::optional<std::string>()> codex_home;
    std::function<void(std::string_view)> log;

    // The application's: the private temporary folder, codex_home of `login_env`, the shell
    // log. `login_env` lives as long as the places.
    static StaleSweepPlaces from_process(LoginShellEnv& login_env);
};

// The start-up sweep: run files in the temporary folder, then every Codex run profile (of
// any age) in Codex's folder. Logs "local-agent: removed <n> run file(s) left by an earlier
// launch" when n > 0. The number removed.
int remove_stale_run_files(const StaleSweepPlaces& places);

// The file in the private folder `temp_dir` that lists the process groups of live runs, for
// the next launch to end when this one dies with them (GroupWatchdog); empty without a folder.
std::string run_groups_record(const std::string& temp_dir);

// The one start-up sweep of a launch, and the wait that keeps it away from this launch's
// own runs: the sweep judges by name only, so a run staged while it still lists the folder
// would lose its files. The launcher calls wait() just before it stages a run's files.
class StaleRunSweep {
public:
    explicit StaleRunSweep(StaleSweepPlaces places) : m_places(std::move(places)) {}

    // Sweeps once; later calls do nothing. A panic in the sweep still ends the wait. Runs on
    // the thread that set-up starts for it.
    void run();

    // Blocks until run() has finished. The sweep is owed from construction on, so a launch
    // that comes before the sweep's thread has started still waits for it. Any thread.
    void wait();

    // Whether run() has finished. Any thread.
    bool done() const;

private:
    StaleSweepPlaces m_places;
    mutable std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_started = false;
    bool m_done = false;
};

} // namespace corvantile
