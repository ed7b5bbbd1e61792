#pragma once

#include "agent_programs/harness.hpp"
#include "base/child_process.hpp"

#include <span>
#include <string>
#include <string_view>

namespace corvantile {

// The provider and session variables removed from a program's environment before the run's
// own are set, so a key or model the user exported for other work never steers the run.
std::span<const std::string_view> harness_env_scrub(Harness harness);

// A Claude Code run under a linked account: its settings folder, and no OAuth token from
// elsewhere.
void apply_claude_account_env(ChildCommand& command, const std::string& account_dir);

} // namespace corvantile
