#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "claude_accounts/claude_accounts.hpp"
#include "platform/dialog_waiter.hpp"

#include <chrono>
#include <string>

namespace corvantile {

// How long the removal waits for the user's answer; later the account stays.
inline constexpr std::chrono::seconds kRemovalDialogLimit{300};

// The confirmation dialog for the account named `name`: a warning with "Log out and remove"
// (index 0) and "Cancel".
MessageDialogSpec removal_dialog(const std::string& name);

// Takes a linked account off this computer once the user confirms: Claude Code logs out in
// its folder (a failed log-out is only logged) and its entries leave the index; the folder
// stays. True when removed, false when the user did not confirm, or a sentence. Blocks while
// the dialog is open and the log-out runs. Any thread but the main thread.
Result<Json> claude_account_remove(ClaudeAccounts& accounts, const DialogWaiter& dialogs,
                                   const std::string& id);

} // namespace corvantile
