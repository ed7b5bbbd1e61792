/*
 * Binds four command names to the local agent's functions and passes the claude account commands
 * on to their own registration. Registration only stores handlers; on a later call the dispatcher
 * fills a parameter struct through its read_fields, and the lambda hands those values on with the
 * shared state and returns the outcome as JSON or an error.
 */
#include "local_agent/local_agent_commands.hpp"

#include "config/context.hpp"
#include "local_agent/claude_accounts/claude_account_commands.hpp"
#include "local_agent/app_folders.hpp"
#include "local_agent/repo_folders.hpp"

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

struct PathArgs {
    std::string path;
    void read_fields(FieldReader& reader) { reader.required("path", path); }
};

} // namespace

void register_local_agent_commands(Dispatcher& dispatcher, LocalAgentState& state,
                                   const DialogWaiter& dialogs) {
    register_claude_account_commands(dispatcher, state.claude_accounts, dialogs);
    dispatcher.add<PrepareAppDirArgs>("prepare_app_dir", [&state](PrepareAppDirArgs args) {
        // The caller supplies only the label and the files; the parent folder is filled in here,
        // so a request cannot name it.
        AppFolderPlace place;
        place.data_folder = app_data_folder();
        auto folder = prepare_app_dir(state, args.label, args.files, place);
        // The folder result has another value type than Result<Json>, so its error has to be
        // wrapped again.
        if (!folder)
            return Result<Json>(make_error(folder.error()));
        return Result<Json>(Json(std::move(folder.value())));
    });
    dispatcher.add<PathArgs>("read_app_dir",
                             [&state](PathArgs args) { return read_app_dir(state, args.path); });
    // current_repo_place() runs on each call, not once at registration.
    dispatcher.add<NoArguments>("pick_repo_dir", [&state, &dialogs](NoArguments) {
        return Result<Json>(pick_repo_dir(state, current_repo_place(), dialogs));
    });
    dispatcher.add<ValidateRepoArgs>("validate_repo", [&state](ValidateRepoArgs args) {
        return Result<Json>(check_repo(state, current_repo_place(), args.path, args.expected_repo));
    });
}

} // namespace corvantile
