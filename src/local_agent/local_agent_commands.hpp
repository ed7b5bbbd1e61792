#pragma once

#include "commands/dispatcher.hpp"
#include "local_agent/local_agent_state.hpp"
#include "platform/dialog_waiter.hpp"

namespace corvantile {

// Registers the local agent's commands, each a typed `add<Params>` whose body captures
// `state` and `dialogs`. Both outlive the dispatcher (all belong to the launch). Start-up only.
void register_local_agent_commands(Dispatcher& dispatcher, LocalAgentState& state,
                                   const DialogWaiter& dialogs);

} // namespace corvantile
