/*
 * Resolves which Claude accounts can be used and prepares the `claude` children that run for them.
 * The index is read afresh and filtered on each listing, and account_dir() turns an id into the
 * settings folder that claude_command() and auth_status() take. The program path comes from
 * find_claude_binary(), whose cache is the one piece of state changed here. Outside facts come
 * through the functions in the settings.
 */
#include "claude_accounts/claude_accounts.hpp"

#include "agent_programs/harness_env.hpp"
#include "agent_programs/program_lookup.hpp"
#include "base/paths.hpp"
#include "base/private_temp_dir.hpp"
#include "base/run_with_timeout.hpp"
#include "config/context.hpp"

#include <sys/stat.h>

namespace corvantile {

ClaudeAccountsSettings ClaudeAccountsSettings::from_process(LoginShellEnv* login_env) {
    ClaudeAccountsSettings settings;
    settings.home = [] { return process_env("HOME"); };
    settings.data_folder = [] { return app_data_folder(); };
    // The lambda keeps the raw login_env pointer, so a non-null one must outlive these settings
    // and their copies.
    settings.detect_claude = [login_env]() -> std::optional<std::string> {
        auto found = ProgramLookup::from_process(login_env).detect_claude_path();
        if (!found)
            return std::nullopt;
        return found->path;
    };
    if (login_env) {
        // The environment is fetched each time a command is built, while desktop_path is copied
        // once, here.
        settings.login_env = [login_env] { return login_env->get(); };
        settings.desktop_path = login_env->settings().desktop_path;
    } else {
        settings.desktop_path = LoginShellSettings::from_process().desktop_path;
    }
    settings.work_dir = []() -> std::string {
        auto dir = private_temp_dir();
        return dir ? dir.value() : std::string("/tmp");
    };
    settings.log = app_log_sink();
    return settings;
}

void ClaudeAccounts::log(std::string_view line) const {
    if (m_settings.log)
        m_settings.log(line);
}

std::optional<std::string> ClaudeAccounts::accounts_file() const {
    auto folder = m_settings.data_folder();
    if (!folder)
        return std::nullopt;
    return join_path(*folder, kAccountsFileName);
}

std::optional<std::string> ClaudeAccounts::accounts_root() const {
    auto home = m_settings.home();
    if (!home)
        return std::nullopt;
    return join_path(*home, ".claude-accounts");
}

std::vector<StoredAccount> ClaudeAccounts::list_accounts() const {
    const auto root = accounts_root();
    if (!root)
        return {};
    std::vector<StoredAccount> usable;
    for (auto& entry : read_claude_accounts(accounts_file())) {
        struct stat st {};
        // The path check comes first, so an index entry pointing outside the accounts folder is
        // dropped without touching the disk.
        if (is_account_dir_in(entry.dir, *root) && ::stat(entry.dir.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode))
            usable.push_back(std::move(entry));
    }
    return usable;
}

Result<std::optional<std::string>>
ClaudeAccounts::account_dir(const std::optional<std::string>& id) const {
    // Success holding none means the main account, while an unknown id is an error, so callers
    // must check the Result before the optional inside it.
    if (!id || *id == kMainAccountId)
        return std::optional<std::string>{};
    for (auto& entry : list_accounts())
        if (entry.id == *id)
            return std::optional<std::string>(std::move(entry.dir));
    return make_error(std::string(kAccountGoneSentence));
}

Result<std::string> ClaudeAccounts::find_claude_binary() {
    // Held through a detection too, so callers that come meanwhile use what it found.
    std::lock_guard lock(m_path_cache_mutex);
    struct stat st {};
    // Existence is all that is checked. If the cached path has vanished, detection runs again; if
    // that fails, the error is not cached, so a program installed later is found by the next call.
    if (m_path_cache && ::stat(m_path_cache->c_str(), &st) == 0)
        return *m_path_cache;
    auto found = m_settings.detect_claude ? m_settings.detect_claude() : std::nullopt;
    if (!found)
        return make_error(std::string(kNoClaudeSentence));
    m_path_cache = *found;
    return *found;
}

ChildCommand ClaudeAccounts::claude_command(const std::string& program,
                                            const std::optional<std::string>& account_dir) const {
    ChildCommand command(program);
    // The order matters: the login shell's variables go in first, so that the scrub below also
    // removes those it brought, and the account's own settings come last, so that the scrub cannot
    // undo them.
    const EnvMap login = m_settings.login_env ? m_settings.login_env() : EnvMap{};
    if (!login.empty())
        apply_login_env_to(command, Harness::claude, login, m_settings.desktop_path);
    for (std::string_view name : harness_env_scrub(Harness::claude))
        command.remove_env(std::string(name));
    // The main account keeps whatever settings folder and token the login shell gives it.
    if (account_dir)
        apply_claude_account_env(command, *account_dir);
    command.working_dir(m_settings.work_dir ? m_settings.work_dir() : std::string("/tmp"));
    return command;
}

std::optional<Json>
ClaudeAccounts::auth_status(const std::string& program,
                            const std::optional<std::string>& account_dir) const {
    ChildCommand command = claude_command(program, account_dir);
    command.args({"auth", "status", "--json"});
    // No output ends in none, but a failing exit status does not, so JSON printed by a child that
    // exits with 1 is still used.
    auto output = run_with_timeout(std::move(command), m_settings.status_limit);
    if (!output)
        return std::nullopt;
    // White space around the value is allowed; nothing else is.
    auto parsed = parse_strict(output->stdout_bytes);
    if (!parsed)
        return std::nullopt;
    return std::move(parsed.value());
}

// The main account is added here because the index does not hold it; with no usable linked account
// the answer is an array of one.
OrderedJson ClaudeAccounts::accounts_answer() const {
    OrderedJson list = OrderedJson::array();
    list.push_back(OrderedJson{{"id", kMainAccountId}, {"name", "Main"}, {"default", true}});
    for (const auto& entry : list_accounts())
        list.push_back(OrderedJson{{"id", entry.id}, {"name", entry.name}, {"default", false}});
    return list;
}

} // namespace corvantile
