#pragma once

#include "agent_programs/login_shell_env.hpp"
#include "base/log.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// Codex's settings folder: the first non-blank of the login shell's CODEX_HOME, the
// desktop's own CODEX_HOME (when it is text) and HOME (when not empty) joined with ".codex";
// the value is used untrimmed and must begin with "/", else there is none.
std::optional<std::string> choose_codex_home(const std::optional<std::string>& login_value,
                                             const std::optional<std::string>& desktop_value,
                                             const std::optional<std::string>& home);

// choose_codex_home with the login shell of `login_env` (capturing it when that has not happened
// yet, which may take the capture's time limit) and the desktop's environment. Any thread.
std::optional<std::string> codex_home(LoginShellEnv& login_env);

// The names the desktop gives Codex run profiles: "corvantile-run-" ... ".config.toml".
bool is_codex_profile_name(std::string_view name);

// Removes the run profiles in `folder` whose modification time is more than 8 hours before
// `now` (exactly 8 hours is kept). Only regular files are removed, never a link; a time in
// the future, an entry that cannot be read or removed is skipped, an unreadable folder ends
// the pass. Any thread.
void remove_old_codex_profiles(const std::string& folder,
                               std::chrono::system_clock::time_point now);

// The default model set in the text of Codex's "config.toml": the first `model = <id>` line
// before the first table, with its quotes stripped, when that id is usable; none otherwise.
std::optional<std::string> codex_default_model_in(std::string_view config_text);

// codex_default_model_in of "config.toml" in the desktop's own CODEX_HOME, else in
// HOME/.codex; none when neither is set or the file cannot be read. Any thread.
std::optional<std::string> codex_default_model(const EnvLookup& env);

} // namespace corvantile
