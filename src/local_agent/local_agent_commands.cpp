#include "local_agent/local_agent_commands.hpp"

#include "local_agent/claude_accounts/claude_account_commands.hpp"

namespace corvantile {

void register_local_agent_commands(Dispatcher& dispatcher, LocalAgentState& state,
                                   const DialogWaiter& dialogs) {
    register_claude_account_commands(dispatcher, state.claude_accounts, dialogs);
    // The run, workspace and account commands are registered here as their bodies land,
    // for example:
    //   dispatcher.add<CancelRunArgs>("cancel_claude_run", [&state](CancelRunArgs args) {
    //       return cancel_claude_run(state, args.session_id);
    //   });
}

} // namespace corvantile
