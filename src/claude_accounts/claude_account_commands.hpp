#pragma once

#include "claude_accounts/claude_accounts.hpp"
#include "commands/dispatcher.hpp"
#include "platform/dialog_waiter.hpp"

namespace corvantile {

// Registers the six account commands: claude_accounts, claude_account_add,
// claude_account_add_cancel, claude_account_login_code, claude_account_remove and
// claude_account_usage. `accounts` and `dialogs` outlive the dispatcher. Start-up only.
void register_claude_account_commands(Dispatcher& dispatcher, ClaudeAccounts& accounts,
                                      const DialogWaiter& dialogs);

} // namespace corvantile
