#pragma once

#include "base/child_process.hpp"
#include "local_agent/run_context.hpp"
#include "local_agent/start_run_input.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvantile {

// The provider and session variables removed from a program's environment before the run's
// own are set, so a key or model the user exported for other work never steers the run.
std::span<const std::string_view> harness_env_scrub(Harness harness);

// OpenCode's OPENCODE_CONFIG_CONTENT for the run's model; none without a model.
std::optional<std::string> opencode_config_content(const StartRunInput& input);

// Lays the run's environment over `command`, in order: the login shell's variables for the
// program, the program's scrub list removed, the service API variables set (when the
// endpoint goes in the environment) or removed, then the program's own settings. The child
// starts from the desktop's environment with these changes: the process environment itself
// is never changed. Cannot fail. Any thread.
void apply_run_environment(ChildCommand& command, Harness harness, const StartRunInput& input,
                           const RunContext& context);

// A Claude Code run under a linked account: its settings folder, and no OAuth token from
// elsewhere.
void apply_claude_account_env(ChildCommand& command, const std::string& account_dir);

} // namespace corvantile
