#pragma once

#include "agent_programs/harness_env.hpp"
#include "agent_runs/run_context.hpp"
#include "agent_runs/start_run_input.hpp"
#include "base/child_process.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvantile {

// OpenCode's OPENCODE_CONFIG_CONTENT for the run's model; none without a model.
std::optional<std::string> opencode_config_content(const StartRunInput& input);

// Lays the run's environment over `command`, in order: the login shell's variables for the
// program, the program's scrub list removed, the service API variables set (when the
// endpoint goes in the environment) or removed, then the program's own settings. The child
// starts from the desktop's environment with these changes: the process environment itself
// is never changed. Cannot fail. Any thread.
void apply_run_environment(ChildCommand& command, Harness harness, const StartRunInput& input,
                           const RunContext& context);

} // namespace corvantile
