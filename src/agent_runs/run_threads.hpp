#pragma once

#include "agent_runs/run_output.hpp"
#include "agent_runs/sandbox_stubs.hpp"
#include "base/group_watchdog.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "local_agent/local_agent_state.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace corvantile {

// A file staged for a run as it was when staged: the run's end removes the file only while
// the path still names that same file, never one put there since.
struct RunFileId {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// The identities of freshly staged files (a file that cannot be looked at is left out).
std::vector<RunFileId> identify_run_files(const std::vector<std::string>& paths);
// Removes each file that is still the one staged; errors are ignored.
void remove_own_run_files(const std::vector<RunFileId>& files);

// How long the run threads wait; tests shorten them.
struct RunTimings {
    // Between two looks at whether the program has ended (a wait on its pidfd ends early).
    std::chrono::milliseconds exit_poll{200};
    // The longest wait for the last output lines before the exit event.
    std::chrono::milliseconds stream_drain{1000};
};

// What the exit watcher owns.
struct ExitWatch {
    LocalAgentState* state = nullptr;
    std::string session_id;
    std::vector<RunFileId> files;
    std::shared_ptr<Channel> channel;
    std::shared_ptr<Child> child;
    std::shared_ptr<RunStreams> streams;
    RunTimings timings;
    RunLog log;
    // Where the run's group is listed to be ended with the application; taken off once the
    // program has ended.
    std::shared_ptr<GroupWatchdog> watchdog;
    std::optional<WatchedGroup> group;
    // What Claude Code's sandbox made at its start, removed once the program has ended.
    std::shared_ptr<SandboxStubs> stubs;
};

// Thread body: waits for the program to end, removes its entry and files, then sends the
// exit event.
void watch_run_exit(ExitWatch watch);

// Everything the three run threads need from the launcher.
struct RunIoStart {
    std::string session_id;
    LiveRun run;
    UniqueFd output;
    UniqueFd errors;
    std::shared_ptr<Channel> channel;
    std::optional<AcpReaderState> acp;
    std::vector<RunFileId> files;
    RunTimings timings;
    RunLog log;
    std::shared_ptr<GroupWatchdog> watchdog;
    std::optional<WatchedGroup> group;
    std::shared_ptr<SandboxStubs> stubs;
};

// The reader, the standard-error pump and the exit watcher of one run, started in that
// order. The launcher detaches them; tests join them.
struct RunThreads {
    std::thread reader;
    std::thread pump;
    std::thread watcher;
};
RunThreads start_run_threads(LocalAgentState& state, RunIoStart start);

// Takes every run out of the state, then kills each (new document, window gone, exit).
void stop_all_runs(LocalAgentState& state, const RunLog& log);

// Posts a notification (title, body) without destination or picture; the notifications
// subsystem provides it, and until it does a run's start is announced nowhere.
using PostNotification = std::function<void(const std::string& title, const std::string& body)>;

// "Started from <sender>", or "Started from another device" for an empty sender.
std::string started_from_title(const std::string& sender);

// Announces a run accepted from another device. `sender` and `text` arrive cut by the
// launcher. Does nothing without a poster.
void notify_started_from(const PostNotification& post, const std::string& sender,
                         const std::string& text);

// The stop timers' delays; tests shorten them.
struct StopTimings {
    std::chrono::milliseconds cancel_term{5000};
    std::chrono::milliseconds cancel_kill{5000};
    std::chrono::milliseconds end_term{15000};
    std::chrono::milliseconds end_kill{5000};
    // How a timer waits out a delay; tests wait on a gate instead of the clock.
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// Writes one JSON line into a live run. Errors: "no active run for this session", "stdin
// already closed", "failed to write to claude: <error>" ("timed out" after `limit`).
Result<void> write_run_input(LocalAgentState& state, const std::string& session_id,
                             const Json& value, std::chrono::milliseconds limit = kAgentWriteLimit);

// Asks the program to stop through its protocol and escalates: TERM after one delay, then the
// whole group killed after the next. The timer starts before the protocol write, so a
// program that does not read cannot hold it up. The timer thread is returned (none when no
// run has the id); the command detaches it.
std::optional<std::thread> cancel_run(LocalAgentState& state, const std::string& session_id,
                                      const StopTimings& timings = {},
                                      std::chrono::milliseconds write_limit = kAgentWriteLimit);

// Closes the program's input; TERM after one delay, SIGKILL to the program alone after the
// next. The watchdog thread is returned (none when no run has the id).
std::optional<std::thread> end_run_input(LocalAgentState& state, const std::string& session_id,
                                         const StopTimings& timings = {});

} // namespace corvantile
