/*
 * Connects the page's workspace commands to the functions that do the work. Each argument struct
 * names, in read_fields, the JSON keys it takes, and the handler registered with that struct
 * passes the filled fields on together with the shared state. The handlers hold no state of their
 * own: they capture references, look up the folder places anew on each call, and turn the outcome
 * into a JSON result or an error sentence.
 */
#include "workspaces/workspaces_commands.hpp"

#include "config/context.hpp"
#include "workspaces/app_folders.hpp"
#include "workspaces/repo_folders.hpp"
#include "workspaces/run_branches.hpp"
#include "workspaces/run_report.hpp"

namespace corvantile {

namespace {

struct PrepareAppDirArgs {
    std::string label;
    std::vector<AppFileInput> files;
    void read_fields(FieldReader& reader) {
        reader.required("label", label);
        reader.required("files", files, read_app_files);
    }
};

struct ValidateRepoArgs {
    std::string path;
    std::string expected_repo;
    void read_fields(FieldReader& reader) {
        reader.required("path", path);
        reader.required("expectedRepo", expected_repo);
    }
};

// Both branch names are taken here as plain text; the naming rules are applied by
// prepare_run_branch, so a 201-byte branch gets past this struct and is refused there.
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
        // May be left out: since_sha then stays empty and the report lists the newest 20 commits
        // instead of those after a given one.
        reader.optional("sinceSha", since_sha);
    }
};

struct PathArgs {
    std::string path;
    void read_fields(FieldReader& reader) { reader.required("path", path); }
};

} // namespace

void register_workspaces_commands(Dispatcher& dispatcher, LocalAgentState& state,
                                  const DialogWaiter& dialogs) {
    dispatcher.add<PrepareAppDirArgs>("prepare_app_dir", [&state](PrepareAppDirArgs args) {
        AppFolderPlace place;
        place.data_folder = app_data_folder();
        auto folder = prepare_app_dir(state, args.label, args.files, place);
        // The error sentence is wrapped anew because a failed string result is not a Result<Json>;
        // its text goes on unchanged.
        if (!folder)
            return Result<Json>(make_error(folder.error()));
        return Result<Json>(Json(std::move(folder.value())));
    });
    dispatcher.add<PathArgs>("read_app_dir",
                             [&state](PathArgs args) { return read_app_dir(state, args.path); });
    dispatcher.add<NoArguments>("pick_repo_dir", [&state, &dialogs](NoArguments) {
        return Result<Json>(pick_repo_dir(state, current_repo_place(), dialogs));
    });
    dispatcher.add<ValidateRepoArgs>("validate_repo", [&state](ValidateRepoArgs args) {
        return Result<OrderedJson>(
            check_repo(state, current_repo_place(), args.path, args.expected_repo));
    });
    // A refusal travels as a successful result whose record has "ok" false, so a caller must read
    // that field and not count on a command error.
    dispatcher.add<PrepareRunBranchArgs>("prepare_run_branch", [&state](PrepareRunBranchArgs args) {
        return Result<OrderedJson>(prepare_run_branch(state, current_run_branch_place(), args.path,
                                                      args.branch, args.default_branch));
    });
    dispatcher.add<RemoveWorktreeArgs>("remove_worktree", [&state](RemoveWorktreeArgs args) {
        auto removed = remove_worktree(state, args.repo_path, args.worktree_path);
        if (!removed)
            return Result<Json>(make_error(removed.error()));
        // Success has nothing to report, so the answer is JSON null.
        return Result<Json>(Json());
    });
    dispatcher.add<GitRunReportArgs>("git_run_report", [&state](GitRunReportArgs args) {
        return git_run_report(state, args.path, args.branch, args.since_sha);
    });
}

} // namespace corvantile
