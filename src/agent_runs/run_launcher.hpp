#pragma once

#include "agent_programs/program_lookup.hpp"
#include "agent_programs/program_probes.hpp"
#include "agent_runs/run_checks.hpp"
#include "agent_runs/run_context.hpp"
#include "agent_runs/run_threads.hpp"
#include "agent_runs/start_run_input.hpp"
#include "agent_runs/user_messages.hpp"
#include "base/group_watchdog.hpp"
#include "base/result.hpp"
#include "local_agent/local_agent_state.hpp"
#include "platform/dialog_waiter.hpp"
#include "platform/page_call.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace corvantile {

// What a run sent from another device asks to be accepted for.
struct RemoteRunRequest {
    std::string session_id;
    std::string harness;
    std::string prompt;
    std::string system_append;
    std::string folder;
    std::optional<std::string> worktree_repo;
    bool chrome = false;
};

// An accepted order: who sent it (cut to 60 characters) and what the run is about (cut to
// 120).
struct RemoteAcceptance {
    std::string sender;
    std::string text;
};

inline constexpr std::string_view kRemoteFullAccessRefusal =
    "a run sent from another device cannot run with full access";

// The acceptance of a build without remote access: every order is refused with "remote access
// is not available", and nothing is logged.
Result<RemoteAcceptance> accept_remote_run(const std::string& order,
                                           const RemoteRunRequest& request);

// How runs and follow-up messages sent from another device are accepted, and which shared
// folder such a run may work in. The defaults are a build without remote access.
struct RemoteRunChecks {
    std::function<Result<RemoteAcceptance>(const std::string& order, const RemoteRunRequest&)>
        accept_run = accept_remote_run;
    RemoteMessageCheck accept_message = accept_remote_message;
    SharedFolderLookup shared_folder;
};

// What the launcher uses outside itself. The application's come from from_process; tests
// point them at fixture programs, folders and dialogs.
struct LauncherTools {
    // Where a run starts (folders, login shell, desktop variables). Never empty.
    std::function<Result<RunContext>()> context;
    ProgramLookup lookup;
    ProgramProbes probes;
    // Never null once set up; the application's dialogs answer none until set-up attached them.
    const DialogWaiter* dialogs = nullptr;
    SharedFolderLookup shared_folder;
    std::function<Result<RemoteAcceptance>(const std::string& order, const RemoteRunRequest&)>
        accept_remote = accept_remote_run;
    // Verifies the order of each message into a run accepted from another device.
    RemoteMessageCheck accept_remote_message = corvantile::accept_remote_message;
    PostNotification post;
    RunLog log;
    // Blocks until the start-up sweep of old run files has finished.
    std::function<void()> wait_for_sweep;
    RunTimings timings;
    // Called with the program's process id right after the spawn, before its first input is
    // written. None in the application; a test stops there to end the program first.
    std::function<void(pid_t)> after_spawn;

    // The application's: runs started in `login_env`'s login shell, their approvals asked
    // through `dialogs`. `login_env` and `dialogs` belong to the launch.
    static LauncherTools from_process(const DialogWaiter& dialogs,
                                      std::function<void()> wait_for_sweep,
                                      LoginShellEnv& login_env);
};

// The one place where an agent program is started. Keeps the session ids of launches between
// staging and registration, so two starts with one id never stage over each other's files.
class RunLauncher {
public:
    RunLauncher(LocalAgentState& state, LauncherTools tools)
        : m_state(state), m_tools(std::move(tools)) {}

    // Checks the request, applies the run policy, asks the user (or accepts the order), finds
    // and probes the program, stages its files, spawns it in a process group of its own with
    // piped standard streams, writes its first input, registers it and starts its three
    // threads (detached; they end with the program). The session id, or the sentence of the
    // first failure, which leaves no file staged and no child behind. Blocks for dialogs,
    // probes and the start-up sweep. Any thread but the main thread.
    Result<std::string> launch_run(const StartRunInput& input, std::shared_ptr<Channel> channel);

    // The runs this launcher accepted from another device: their session ids go in as soon as
    // an order is accepted, and every follow-up message into them needs an order of its own.
    const RemoteSessions& remote_sessions() const { return m_remote_sessions; }
    // The check of those messages' orders.
    const RemoteMessageCheck& remote_message_check() const { return m_tools.accept_remote_message; }

private:
    // The steps of launch_run, in its order.
    Result<std::optional<RemoteAcceptance>> accept(const StartRunInput& input,
                                                   const CheckedRun& checked);
    // The program's path, once it is known to run headless (and with Chrome when asked), and
    // the help text that check read.
    struct FoundProgram {
        std::string path;
        std::optional<std::string> help;
    };
    Result<FoundProgram> find_program(const StartRunInput& input, Harness harness);
    // Codex with a file endpoint: its profile staged, and a Codex new enough to read it.
    Result<void> prepare_codex_profile(const StartRunInput& run_input, const RunContext& context,
                                       const std::string& program);
    // Starts the registered run's three threads (detached; they end with the program).
    void start_run_io(RunIoStart start);
    // The watchdog that ends the runs' groups with this process, started with the first run
    // (its list also kept in the context's groups record); null when it cannot start.
    std::shared_ptr<GroupWatchdog> watchdog(const RunContext& context);

    LocalAgentState& m_state;
    LauncherTools m_tools;
    SessionReservations m_reserved;
    RemoteSessions m_remote_sessions;
    std::mutex m_watchdog_mutex;
    std::shared_ptr<GroupWatchdog> m_watchdog;
};

} // namespace corvantile
