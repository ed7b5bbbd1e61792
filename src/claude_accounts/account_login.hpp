#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "claude_accounts/claude_accounts.hpp"
#include "platform/page_call.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvantile {

// The most usable linked accounts; a further add is refused.
inline constexpr std::size_t kMaxLinkedAccounts = 12;

// A name as the user typed it, tidied: trimmed, every white-space character a space, control
// characters dropped, runs of spaces one.
std::string clean_account_name(std::string_view text);

// 12 lower-case hexadecimal digits from 6 secure random bytes.
Result<std::string> new_account_id();

// The Claude service's sign-in domains; a link to one of them or a subdomain is the one the
// login prints.
std::span<const std::string_view> claude_sign_in_domains();

// The sign-in link in one line of the login's output: the line's first "https://" link, up
// to white space, a quote, ")", "<" or ">", accepted when its host is a sign-in domain or ends
// in "." and one, and it is at most 4,096 bytes long.
std::optional<std::string> find_sign_in_url(std::string_view line);

// True or false from the status's boolean `loggedIn`; none for anything else.
std::optional<bool> is_logged_in(const std::optional<Json>& status);

// The main account's settings folder: the login shell's CLAUDE_CONFIG_DIR as it stands, else
// <home>/.claude.
std::string claude_base_config_dir(const EnvMap& login_env, const std::string& home);

// Adds a linked account by Claude Code's own login in the browser: sends the sign-in link on
// `channel` ({"kind":"url","url":...}, at most once), waits for the login to end (at most the
// login limit), checks the new folder is logged in and records it. Answers the new account
// ({"id", "name", "default": false}) or one of the add's sentences; every failure after the
// account folder was made removes it again. Blocks; any thread.
Result<OrderedJson> claude_account_add(ClaudeAccounts& accounts, std::string_view name,
                                       std::shared_ptr<Channel> channel);

// Passes a code from the sign-in page to the open login's standard input. Answers null or a
// sentence. Any thread.
Result<Json> claude_account_login_code(ClaudeAccounts& accounts, std::string_view code);

// Ends the open login, if any: its child is killed alone and reaped. Answers null. Any thread.
Result<Json> claude_account_add_cancel(ClaudeAccounts& accounts);

} // namespace corvantile
