/*
 * Unlinks an account in a fixed order: find it among the usable accounts, ask the user, log out in
 * its folder, then rewrite the index without it. The index changes last, so a refusal or a missing
 * Claude Code program leaves the account listed. A failed log-out does not stop the removal.
 */
#include "claude_accounts/account_removal.hpp"

#include "base/run_with_timeout.hpp"

namespace corvantile {

MessageDialogSpec removal_dialog(const std::string& name) {
    MessageDialogSpec spec;
    spec.kind = MessageKind::Warning;
    spec.message = "Corvantile logs Claude Code out of " + name +
                   " on this computer and stops offering it in Code. Your Claude plan and "
                   "everything at Claude stay as they are.";
    // The order matters: claude_account_remove takes index 0 as consent, so swapping the buttons
    // would make Cancel remove the account.
    spec.buttons = {"Log out and remove", "Cancel"};
    return std::move(dialog_title(spec, "Remove " + name + "?"));
}

Result<Json> claude_account_remove(ClaudeAccounts& accounts, const DialogWaiter& dialogs,
                                   const std::string& id) {
    if (id == kMainAccountId)
        return make_error("This computer's own Claude login stays. Log out of it in Claude Code.");
    std::optional<StoredAccount> entry;
    for (auto& usable : accounts.list_accounts()) {
        if (usable.id == id) {
            entry = std::move(usable);
            break;
        }
    }
    if (!entry)
        return make_error("That Claude account is not on this computer.");
    if (dialogs.ask(removal_dialog(entry->name), kRemovalDialogLimit) != std::size_t{0})
        return Json(false);

    auto program = accounts.find_claude_binary();
    if (!program)
        return make_error(program.error());
    ChildCommand logout = accounts.claude_command(*program, entry->dir);
    logout.args({"auth", "logout"});
    auto ended = run_with_timeout(std::move(logout), accounts.settings().logout_limit);
    if (!ended || !ended->status.success())
        accounts.log("claude-accounts: logout of " + id + " did not succeed");

    {
        std::lock_guard lock(accounts.accounts_file_lock());
        const auto file = accounts.accounts_file();
        if (!file)
            return make_error(std::string(kNoDataFolderSentence));
        // Read afresh under the lock instead of reusing the list from before the dialog. The
        // dialog may stay open for up to 300 seconds, and an account added meanwhile would be lost
        // if the older list were written back.
        auto entries = read_claude_accounts(file);
        forget_account_entry(entries, id);
        if (auto written = write_claude_accounts(*file, entries); !written)
            return make_error("Could not forget the account: " + written.error());
    }
    accounts.log("claude-accounts: removed " + id);
    return Json(true);
}

} // namespace corvantile
