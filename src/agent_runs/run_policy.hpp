#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "local_agent/local_agent_state.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// What the page may pre-allow in Claude Code's settings, and what a read-only run is given.
// Each table is compared byte for byte, case-sensitive, in this order.

// May be pre-allowed on any run.
inline constexpr std::array<std::string_view, 2> kAnyRunRules = {"TodoWrite", "WebSearch"};
// May be pre-allowed on write runs only.
inline constexpr std::array<std::string_view, 4> kWriteRunTools = {"Glob", "Grep", "LS", "Read"};
inline constexpr std::array<std::string_view, 10> kWriteRunGitRules = {
    "Bash(git status:*)",    "Bash(git diff:*)",
    "Bash(git log:*)",       "Bash(git show:*)",
    "Bash(git add:*)",       "Bash(git commit:*)",
    "Bash(git rev-parse:*)", "Bash(git rev-list:*)",
    "Bash(git branch)",      "Bash(git branch --show-current)"};
// Denied in the settings of every read-only run.
inline constexpr std::array<std::string_view, 5> kWriteTools = {"Bash", "Edit", "NotebookEdit",
                                                                "WebFetch", "Write"};

// The largest settings text a run may carry.
inline constexpr std::size_t kMaxSettingsBytes = 8'192;

inline constexpr std::string_view kSettingsShapeRefusal =
    R"(settings must be exactly {"permissions":{"allow":[strings]}})";

// The pre-allowed rules of a settings text: "settings not JSON: <reader's message>" when it
// does not parse (a key given twice does not parse: the settings the program gets must be
// the ones judged here), the exact-form sentence when it is not exactly
// {"permissions":{"allow":[strings]}}.
Result<std::vector<std::string>> parse_settings_json(std::string_view text);

// Whether one rule may be pre-allowed on a write run (`exec`) or a read-only run.
bool allow_rule_permitted(std::string_view rule, bool exec);

// The first rule not permitted, as "settings may not pre-allow <rule> on this run" with the
// rule cut to 80 characters; nothing when every rule is.
Result<void> check_allow_rules(const std::vector<std::string>& rules, bool exec);

// Whether the app folders the application prepared hold exactly `folder` (component-wise; a
// subfolder is not prepared). Takes the `app_dirs` lock alone. Any thread.
bool is_prepared_app_dir(const LocalAgentState& state, std::string_view folder);

// The settings with "disableAllHooks" set to true (when they are an object), compact with
// members in key order.
std::string disable_settings_hooks(Json settings);

// The settings text with permissions.deny set to the write tools (text that is not JSON starts
// from {}; a root that is not an object, or permissions that are not one, stay as they are),
// compact with members in key order.
std::string deny_write_tools(std::string_view settings);

// The settings text Claude Code is given: the page's text byte for byte, with hooks turned
// off in a prepared app folder and the write tools denied on a read-only run. `settings` has
// passed parse_settings_json.
std::string final_settings_text(const std::string& settings, bool prepared_app_dir, bool exec);

} // namespace corvantile
