#pragma once

#include "agent_programs/harness.hpp"
#include "agent_programs/login_shell_env.hpp"
#include "base/run_with_timeout.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvantile {

// The places where a program may be installed, in the order they are tried. Entries under
// the home folder are left out when there is none.
std::vector<std::string> harness_candidates(Harness harness,
                                            const std::optional<std::string>& home);

// Appends the common install folders of `program`: ~/.local/bin (unless `skip_local_bin`),
// Homebrew's /home/linuxbrew/.linuxbrew/bin and ~/.linuxbrew/bin, /usr/local/bin,
// ~/.npm-global/bin.
void bin_dir_candidates(std::vector<std::string>& out, std::string_view program,
                        const std::optional<std::string>& home, bool skip_local_bin = false);

// Whether the path is one the desktop will start as a program: absolute, and (following
// links) an executable regular file. A folder, a relative name, or a shell's word for an
// alias or function is not.
bool is_runnable_program(const std::string& path);

// One Claude Code install and the version text it printed (none when the probe gave none).
struct ClaudeInstall {
    std::string path;
    std::optional<std::string> version;
    bool operator==(const ClaudeInstall&) const = default;
};

// Which of the probed installs to use: the one with the greatest parsable version, the
// earliest among equals; the first when none has a version. `installs` is not empty.
size_t choose_claude_install(const std::vector<ClaudeInstall>& installs);

// The log line for two or more probed installs: "local-agent: claude installs <path>=<version
// or ?> ...".
std::string claude_installs_line(const std::vector<ClaudeInstall>& installs);

// What the look-ups read of the desktop and how long they wait. The application's comes from
// ProgramLookup::from_process; tests point it at fixtures.
struct ProgramLookup {
    std::optional<std::string> home;
    // Where desktop applications keep their settings ($XDG_CONFIG_HOME, else ~/.config); none
    // without a home folder.
    std::optional<std::string> config_folder;
    std::string shell;
    // Laid over the desktop's environment for the look-up shell. Empty in the application.
    std::vector<std::pair<std::string, std::string>> shell_env;
    std::chrono::milliseconds shell_timeout{3000};
    std::chrono::milliseconds version_timeout{5000};
    ChildRunLimits limits;
    LoginShellEnv* login_env = nullptr;
    std::function<void(std::string_view)> log;

    // The application's: the desktop's home folder and shell, `login_env` (none: the
    // desktop's own environment), the shell log.
    static ProgramLookup from_process(LoginShellEnv* login_env);

    // The program of `harness`: the first candidate that is runnable, else what the login
    // shell's `command -v` answers (its last line: a profile may print before it) when that
    // is runnable. None otherwise. Blocks up to the
    // shell time-out. Any thread.
    std::optional<std::string> which_in_login_shell(Harness harness) const;

    // The Claude Code copies that the Claude desktop application keeps in its settings folder
    // (<config folder>/Claude/claude-code/<copy>/claude) and that carry their ".verified"
    // marker, in listing order.
    std::vector<std::string> claude_app_binaries(const std::string& settings) const;

    // The trimmed output of `<path> --version` in the login-shell environment of Claude Code;
    // none when it fails or runs out of time.
    std::optional<std::string> claude_version_text(const std::string& path) const;

    // The newest Claude Code install: every candidate found is probed at once, one thread
    // each. None when no install is found. Blocks about one probe time-out. Any thread.
    std::optional<ClaudeInstall> detect_claude_path() const;
};

} // namespace corvantile
