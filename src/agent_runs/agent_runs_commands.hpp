#pragma once

#include "agent_runs/agent_runs.hpp"
#include "commands/dispatcher.hpp"
#include "platform/dialog_waiter.hpp"

namespace corvantile {

// The commands of live runs, with the launcher they start runs through: start_claude_run,
// cancel_claude_run, end_claude_input, respond_permission, send_user_message. `log` takes their log
// lines (the application log when empty). Start-up only.
void register_run_commands(Dispatcher& dispatcher, LocalAgentState& state, RunLauncher& launcher,
                           RunLog log = {});

// Registers the runs' commands with the launcher made for `runs`, then those of the parts that
// share the runs' state: Claude accounts, detection and workspaces, each from its own
// `*_commands.cpp`; every program they start runs in `login_shell`'s environment. `runs`,
// `dialogs` and `login_shell` outlive the dispatcher (all belong to the launch). Start-up only.
void register_agent_runs_commands(Dispatcher& dispatcher, LocalAgentRuns& runs,
                                  const DialogWaiter& dialogs, LoginShellEnv& login_shell);

} // namespace corvantile
