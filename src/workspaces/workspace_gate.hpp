#pragma once

#include "agent_programs/git_runner.hpp"
#include "base/result.hpp"
#include "local_agent/local_agent_state.hpp"

#include <string>
#include <string_view>

namespace corvantile {

// Whether the desktop accepted the folder the page names, in this launch: its canonical path
// when the state's validated folders or prepared app folders hold exactly that folder (a
// subfolder does not pass), else the refusal sentence. Locks the two members one after the
// other, each alone and only for its look-up. Any thread.
Result<std::string> check_workspace_dir(const LocalAgentState& state, std::string_view path);

// How far git may look from a folder that passed the gate (its canonical path): a prepared
// app folder is the desktop's own, and git on it must never act on a repository around it
// (the data folder may lie in a home folder kept as a repository); every other folder as git
// finds it. Any thread.
GitReach git_reach_of(const LocalAgentState& state, const std::string& canonical);

} // namespace corvantile
