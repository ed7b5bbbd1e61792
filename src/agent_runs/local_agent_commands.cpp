/*
 * Connects the local agent's command names to the functions that do the work. Argument structs
 * fill themselves from a request in read_fields; a handler then calls a run, workspace or account
 * function and turns the outcome into a Result for the dispatcher. Registration completes the
 * launcher's tools first, obtains the launcher from them, then adds the commands. The handlers
 * share one LocalAgentState and hold it, the launcher and the dialogs by reference, so these must
 * outlive the dispatcher's use of them.
 */
#include "agent_runs/local_agent_commands.hpp"

#include "agent_runs/permission_answers.hpp"
#include "agent_runs/run_threads.hpp"
#include "claude_accounts/claude_account_commands.hpp"
#include "config/context.hpp"
#include "detection/detection_commands.hpp"
#include "workspaces/app_folders.hpp"
#include "workspaces/repo_folders.hpp"
#include "workspaces/run_branches.hpp"
#include "workspaces/run_report.hpp"

#include <memory>

namespace corvantile {

namespace {

struct PrepareAppDirArgs {
    std::string label;
    std::vector<AppFileInput> files;
    void read_fields(FieldReader& reader) {
        reader.required("label", label);
        // The list of files has no plain field reading here: read_app_files is handed in to decode
        // it.
        reader.required("files", files, read_app_files);
    }
};

struct ValidateRepoArgs {
    std::string path;
    std::string expected_repo;
    void read_fields(FieldReader& reader) {
        reader.required("path", path);
        // The quoted keys are the names the caller sends, in camel case, and are independent of
        // the member names; changing one changes the command's interface.
        reader.required("expectedRepo", expected_repo);
    }
};

struct PrepareRunBranchArgs {
    std::string path;
    std::string branch;
    std::string default_branch;
    void read_fields(FieldReader& reader) {
        reader.required("path", path);
        reader.required("branch", branch);
        reader.required("defaultBranch", default_branch);
    }
};

struct RemoveWorktreeArgs {
    std::string repo_path;
    std::string worktree_path;
    void read_fields(FieldReader& reader) {
        reader.required("repoPath", repo_path);
        reader.required("worktreePath", worktree_path);
    }
};

struct GitRunReportArgs {
    std::string path;
    std::string branch;
    std::optional<std::string> since_sha;
    void read_fields(FieldReader& reader) {
        reader.required("path", path);
        reader.required("branch", branch);
        // A request without sinceSha is still accepted; the member then stays empty and reaches
        // git_run_report that way.
        reader.optional("sinceSha", since_sha);
    }
};

// Read through ArgumentReader, unlike the other argument structs here, which take a FieldReader;
// it is also the only one that receives a Channel besides plain data.
struct StartRunArgs {
    StartRunInput input;
    std::shared_ptr<Channel> onEvent;
    void read_fields(ArgumentReader& reader) {
        reader.required("input", input);
        reader.required("onEvent", onEvent);
    }
};

// Shared by cancel_claude_run and end_claude_input, which need nothing but the session.
struct SessionArgs {
    std::string sessionId;
    void read_fields(FieldReader& reader) { reader.required("sessionId", sessionId); }
};

struct RespondPermissionArgs {
    std::string sessionId;
    PermissionDecision decision;
    void read_fields(FieldReader& reader) {
        reader.required("sessionId", sessionId);
        reader.required("decision", decision);
    }
};

struct UserMessageArgs {
    std::string sessionId;
    std::string text;
    std::optional<std::string> order;
    void read_fields(FieldReader& reader) {
        reader.required("sessionId", sessionId);
        reader.required("text", text);
        reader.optional("order", order);
    }
};

struct PathArgs {
    std::string path;
    void read_fields(FieldReader& reader) { reader.required("path", path); }
};

} // namespace

void register_run_commands(Dispatcher& dispatcher, LocalAgentState& state, RunLauncher& launcher,
                           RunLog log) {
    // Filled in before the handlers are made, because respond_permission below captures its own
    // copy of the log.
    if (!log)
        log = application_run_log();
    dispatcher.add<StartRunArgs>("start_claude_run", [&launcher](StartRunArgs args) {
        // The channel is moved into the launcher, so args.onEvent must not be used after this
        // call.
        auto started = launcher.launch_run(args.input, std::move(args.onEvent));
        if (!started)
            return Result<Json>(make_error(started.error()));
        return Result<Json>(Json(std::move(started.value())));
    });
    // Both answer at once; the escalation runs on a timer thread of its own that nothing
    // joins, holding its own references to the run's child and input.
    dispatcher.add<SessionArgs>("cancel_claude_run", [&state](SessionArgs args) {
        // A timer comes back only when there is an escalation to wait for. The reply is the same
        // empty Json either way, so the caller cannot tell from it whether one was started.
        if (auto timer = cancel_run(state, args.sessionId))
            timer->detach();
        return Result<Json>(Json());
    });
    dispatcher.add<SessionArgs>("end_claude_input", [&state](SessionArgs args) {
        if (auto timer = end_run_input(state, args.sessionId))
            timer->detach();
        return Result<Json>(Json());
    });
    dispatcher.add<RespondPermissionArgs>(
        "respond_permission", [&state, log](RespondPermissionArgs args) {
            auto written = respond_permission(state, args.sessionId, args.decision, log);
            if (!written)
                return Result<Json>(make_error(written.error()));
            return Result<Json>(Json());
        });
    dispatcher.add<UserMessageArgs>("send_user_message", [&state, &launcher](UserMessageArgs args) {
        // The remote sessions and the remote check are fetched from the launcher for each message,
        // and the order is passed on even when absent, leaving deliver_user_message to tell the
        // cases apart.
        auto written =
            deliver_user_message(state, launcher.remote_sessions(), launcher.remote_message_check(),
                                 args.sessionId, args.text, args.order);
        if (!written)
            return Result<Json>(make_error(written.error()));
        return Result<Json>(Json());
    });
}

// The tools must be complete before they are moved into runs.launcher, which keeps those of its
// first call and ignores later ones. Members set on the local variable after that would not reach
// the launcher.
void register_local_agent_commands(Dispatcher& dispatcher, AgentRuns& runs,
                                   const DialogWaiter& dialogs) {
    LocalAgentState& state = runs.state();
    // The sweep is passed as a callback, so registration itself does not block on it; the wait
    // happens when the launcher invokes it.
    LauncherTools tools =
        LauncherTools::from_process(dialogs, [&runs] { runs.wait_for_stale_sweep(); });
    // A run accepted from another device is announced through whatever poster the runs have
    // when it starts.
    tools.post = [&runs](const std::string& title, const std::string& body) {
        // Without a poster the announcement is dropped silently and the run goes on.
        if (const auto& post = runs.notification_poster())
            post(title, body);
    };
    // Runs and messages from another device are checked by whatever remote access the runs
    // have when they arrive.
    tools.accept_remote = [&runs](const std::string& order, const RemoteRunRequest& request) {
        return runs.remote_run_checks().accept_run(order, request);
    };
    tools.accept_remote_message = [&runs](const std::string& order, const std::string& session_id,
                                          const std::string& text) {
        return runs.remote_run_checks().accept_message(order, session_id, text);
    };
    tools.shared_folder = [&runs](std::string_view repo_path) -> std::optional<std::string> {
        const auto& lookup = runs.remote_run_checks().shared_folder;
        // The lookup is optional, so it is tested on each call; an unset one gives nullopt, the
        // same answer as a lookup that returns none.
        return lookup ? lookup(repo_path) : std::nullopt;
    };
    RunLauncher& launcher = runs.launcher(std::move(tools));
    register_run_commands(dispatcher, state, launcher);
    register_claude_account_commands(dispatcher, state.claude_accounts, dialogs);
    register_detection_commands(dispatcher, Detector::from_process());
    dispatcher.add<PrepareAppDirArgs>("prepare_app_dir", [&state](PrepareAppDirArgs args) {
        // Only the data folder is set here, anew for each call; whatever else the place holds
        // keeps its default.
        AppFolderPlace place;
        place.data_folder = app_data_folder();
        auto folder = prepare_app_dir(state, args.label, args.files, place);
        if (!folder)
            return Result<Json>(make_error(folder.error()));
        return Result<Json>(Json(std::move(folder.value())));
    });
    // The function's own result is returned as it is, so its errors need no translation here;
    // git_run_report below does the same.
    dispatcher.add<PathArgs>("read_app_dir",
                             [&state](PathArgs args) { return read_app_dir(state, args.path); });
    dispatcher.add<NoArguments>("pick_repo_dir", [&state, &dialogs](NoArguments) {
        // The place is looked up when the command runs, not at registration, so each call works
        // from the current one. The same holds for validate_repo and prepare_run_branch.
        return Result<Json>(pick_repo_dir(state, current_repo_place(), dialogs));
    });
    dispatcher.add<ValidateRepoArgs>("validate_repo", [&state](ValidateRepoArgs args) {
        return Result<OrderedJson>(
            check_repo(state, current_repo_place(), args.path, args.expected_repo));
    });
    dispatcher.add<PrepareRunBranchArgs>("prepare_run_branch", [&state](PrepareRunBranchArgs args) {
        return Result<OrderedJson>(prepare_run_branch(state, current_run_branch_place(), args.path,
                                                      args.branch, args.default_branch));
    });
    dispatcher.add<RemoveWorktreeArgs>("remove_worktree", [&state](RemoveWorktreeArgs args) {
        // A refusal or failure becomes the command's error; success carries no data, only an empty
        // Json.
        auto removed = remove_worktree(state, args.repo_path, args.worktree_path);
        if (!removed)
            return Result<Json>(make_error(removed.error()));
        return Result<Json>(Json());
    });
    dispatcher.add<GitRunReportArgs>("git_run_report", [&state](GitRunReportArgs args) {
        return git_run_report(state, args.path, args.branch, args.since_sha);
    });
}

void LocalAgentRuns::register_commands(Dispatcher& dispatcher, const LaunchServices& launch) {
    // Passes this object itself, which the registered handlers go on referring to, so it must not
    // be destroyed while the dispatcher can still call them.
    register_local_agent_commands(dispatcher, *this, launch.dialogs);
}

} // namespace corvantile
