#pragma once

#include "agent_programs/harness.hpp"
#include "agent_programs/version.hpp"
#include "local_agent/local_agent_state.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// The launcher's refusals after a probe, and its staging and first-write errors. The
// launcher's error is the Result's sentence (make_error).

// "this <id> install cannot be run headlessly - update it and retry"
std::string headless_refusal(Harness harness);
// When the program found under the harness's name is another program altogether (the npm
// package named grok is not the Grok CLI), updating it cannot help: "the <id> at <path> is
// another program of that name, not the coding agent - install the coding agent and retry".
std::string other_program_refusal(Harness harness, std::string_view path);

inline constexpr std::string_view kChromeRefusal =
    "this Claude Code cannot drive the browser - update it (claude update) and retry";
inline constexpr std::string_view kCodexHomeRefusal =
    "could not tell where Codex keeps its settings (CODEX_HOME) to hand this run Corvantile' "
    "tools";
inline constexpr std::string_view kCodexTooOldRefusal =
    "this Codex is too old to be handed Corvantile' tools safely - update it to 0.134 or newer "
    "and retry";

// "failed to write prompt: <error>"
std::string write_prompt_error(std::string_view error);
// "failed to stage the prompt: <error>"
std::string stage_prompt_error(std::string_view error);

// How long the launcher lets Codex answer "--version" before a run with the workspace's
// tools.
inline constexpr std::chrono::seconds kCodexVersionLimit{15};

// Whether a Codex of this version may be handed the workspace's MCP server in a profile:
// 0.134 or newer. An unreadable version counts as too old.
bool codex_takes_mcp_profile(const std::optional<Version>& version);

// A path as the approval dialog shows it: "~" for the home folder itself, "~/<rest>" inside
// it (compared component by component), else the path's own text with bytes that are not
// UTF-8 replaced. No home (unset or empty) shows every path as it is.
std::string tilde_path(std::string_view path, const std::optional<std::string>& home);

// tilde_path with the desktop's HOME. Any thread.
std::string tilde_path(std::string_view path);

// The shared holder of a run's standard-input descriptor (-1 once closed), which every
// writer into the run locks for a whole line.
std::shared_ptr<StdinHolder> new_stdin_holder(int fd);

} // namespace corvantile
