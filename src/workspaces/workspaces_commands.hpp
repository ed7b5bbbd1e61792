#pragma once

#include "commands/dispatcher.hpp"
#include "local_agent/local_agent_state.hpp"
#include "platform/dialog_waiter.hpp"

namespace corvantile {

// Registers the workspaces' commands: prepare_app_dir, read_app_dir, pick_repo_dir,
// validate_repo, prepare_run_branch, remove_worktree and git_run_report, each a typed
// `add<Params>` whose body works on the folders recorded in `state`. `state` and `dialogs`
// outlive the dispatcher (both belong to the launch). Start-up only.
void register_workspaces_commands(Dispatcher& dispatcher, LocalAgentState& state,
                                  const DialogWaiter& dialogs);

} // namespace corvantile
