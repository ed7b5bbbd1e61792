#pragma once

#include "agent_programs/login_shell_env.hpp"
#include "base/child_process.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "claude_accounts/account_index.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// The sentences the account commands share.
inline constexpr std::string_view kNoClaudeSentence =
    "Claude Code is not installed on this computer.";
inline constexpr std::string_view kAccountGoneSentence =
    "That Claude account is no longer on this computer. Pick another account.";
inline constexpr std::string_view kNoDataFolderSentence = "Could not find the app's data folder.";

// The id of the main account, which is never stored.
inline constexpr std::string_view kMainAccountId = "default";

// What the account store reads of the desktop and how long its children may take. The
// application's comes from from_process(); tests point it at fixture folders and programs.
struct ClaudeAccountsSettings {
    // The user's home folder (HOME); none when unset.
    std::function<std::optional<std::string>()> home;
    // The application data folder, where the index lives; none when it cannot be resolved.
    std::function<std::optional<std::string>()> data_folder;
    // Finds the `claude` program afresh (detection); none when there is none.
    std::function<std::optional<std::string>()> detect_claude;
    // The captured login-shell environment, and the desktop's own PATH merged behind it.
    std::function<EnvMap()> login_env;
    std::optional<std::string> desktop_path;
    // The working folder of every Claude Code child: the private temporary folder.
    std::function<std::string()> work_dir;
    LogSink log;

    std::chrono::milliseconds status_limit{10'000};
    std::chrono::milliseconds logout_limit{30'000};
    std::chrono::milliseconds login_limit{600'000};
    std::chrono::milliseconds login_poll{250};
    std::chrono::milliseconds usage_limit{25'000};
    // How long the readers of a login go on once the login child is reaped: its own output is
    // in the pipe by then; anything later comes from what it started (the browser).
    std::chrono::milliseconds output_grace{1'000};

    // The application's: the desktop's folders, Claude Code found in and started with
    // `login_env` (none: the desktop's own environment), the application log.
    static ClaudeAccountsSettings from_process(LoginShellEnv* login_env);
};

// The open login: the login child and the write end of its standard input.
struct PendingLogin {
    // The account the login is for; tells one add's login from a later add's.
    std::string account_id;
    std::shared_ptr<Child> child;
    UniqueFd input;
};

// The linked Claude Code accounts: the index, the account folders, and the Claude Code
// children every account feature starts. One per application (it holds the locks that make
// the index's read-change-write one step and keep one login open at a time); routines block
// the calling thread (file access, detection, children of up to their time limits). Any
// thread.
class ClaudeAccounts {
public:
    ClaudeAccounts() : ClaudeAccounts(ClaudeAccountsSettings::from_process(nullptr)) {}
    explicit ClaudeAccounts(ClaudeAccountsSettings settings) : m_settings(std::move(settings)) {}
    ClaudeAccounts(const ClaudeAccounts&) = delete;
    ClaudeAccounts& operator=(const ClaudeAccounts&) = delete;

    const ClaudeAccountsSettings& settings() const { return m_settings; }
    void log(std::string_view line) const;

    // The index's path; none without an application data folder.
    std::optional<std::string> accounts_file() const;
    // $HOME/.claude-accounts; none without HOME.
    std::optional<std::string> accounts_root() const;

    // The usable linked accounts in index order: each entry whose folder is directly inside
    // the accounts folder and exists as a folder (links followed). The index is not changed.
    std::vector<StoredAccount> list_accounts() const;

    // None for the main account (no id, or "default"); the settings folder of a usable
    // linked account; else kAccountGoneSentence.
    Result<std::optional<std::string>> account_dir(const std::optional<std::string>& id) const;

    // The `claude` program: the one found last while it still exists, else a fresh detection
    // (one at a time; callers meanwhile wait and share its result); else kNoClaudeSentence.
    Result<std::string> find_claude_binary();

    // A prepared child of the program for an account (none: the main account): the login
    // shell's variables, the nine provider and session variables removed, for a linked
    // account CLAUDE_CONFIG_DIR set to its folder and CLAUDE_CODE_OAUTH_TOKEN removed, the
    // private temporary folder as working folder. Nothing is started.
    ChildCommand claude_command(const std::string& program,
                                const std::optional<std::string>& account_dir) const;

    // What `claude auth status --json` prints for the account, as JSON; none when it cannot
    // be run, runs out of time or prints no JSON. The exit status is not looked at.
    std::optional<Json> auth_status(const std::string& program,
                                    const std::optional<std::string>& account_dir) const;

    // The page's account list: the main account, then every usable linked account.
    OrderedJson accounts_answer() const;

    // Held from the read of the index to the end of its write by whoever changes it.
    std::mutex& accounts_file_lock() { return m_accounts_file_lock; }

    // The one open login, if any. The add fills and empties it; the cancel empties it and
    // wakes the add's wait at once.
    std::mutex& pending_login_lock() { return m_pending_mutex; }
    std::optional<PendingLogin>& pending_login() { return m_pending; }
    std::condition_variable& pending_changed() { return m_pending_changed; }

private:
    ClaudeAccountsSettings m_settings;
    std::mutex m_path_cache_mutex;
    std::optional<std::string> m_path_cache;
    std::mutex m_accounts_file_lock;
    std::mutex m_pending_mutex;
    std::condition_variable m_pending_changed;
    std::optional<PendingLogin> m_pending;
};

} // namespace corvantile
