/*
 * Binds the account command names to the functions that do the work. A command with arguments has
 * a struct whose read_fields pulls its JSON keys into members; the lambda then passes those on
 * together with the shared ClaudeAccounts. Registering runs none of the account functions.
 */
#include "claude_accounts/claude_account_commands.hpp"

#include "claude_accounts/account_login.hpp"
#include "claude_accounts/account_removal.hpp"
#include "claude_accounts/account_usage.hpp"

namespace corvantile {

namespace {

struct AddArgs {
    std::string name;
    std::shared_ptr<Channel> on_event;
    // Takes an ArgumentReader, not the FieldReader of the other structs, because the overload that
    // turns a channel reference into a live Channel is declared there.
    void read_fields(ArgumentReader& r) {
        r.required("name", name);
        r.required("onEvent", on_event);
    }
};

struct CodeArgs {
    std::string code;
    void read_fields(FieldReader& r) { r.required("code", code); }
};

struct IdArgs {
    std::string id;
    void read_fields(FieldReader& r) { r.required("id", id); }
};

} // namespace

void register_claude_account_commands(Dispatcher& dispatcher, ClaudeAccounts& accounts,
                                      const DialogWaiter& dialogs) {
    // The return type is spelled out because accounts_answer() gives a plain OrderedJson, which
    // must become a successful Result.
    dispatcher.add<NoArguments>("claude_accounts", [&accounts](NoArguments) -> Result<OrderedJson> {
        return accounts.accounts_answer();
    });
    dispatcher.add<AddArgs>("claude_account_add", [&accounts](AddArgs args) {
        return claude_account_add(accounts, args.name, std::move(args.on_event));
    });
    dispatcher.add<NoArguments>("claude_account_add_cancel", [&accounts](NoArguments) {
        return claude_account_add_cancel(accounts);
    });
    dispatcher.add<CodeArgs>("claude_account_login_code", [&accounts](CodeArgs args) {
        return claude_account_login_code(accounts, args.code);
    });
    dispatcher.add<IdArgs>("claude_account_remove", [&accounts, &dialogs](IdArgs args) {
        return claude_account_remove(accounts, dialogs, args.id);
    });
    dispatcher.add<IdArgs>("claude_account_usage", [&accounts](IdArgs args) {
        return claude_account_usage(accounts, args.id);
    });
}

} // namespace corvantile
