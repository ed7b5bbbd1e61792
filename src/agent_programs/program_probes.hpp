#pragma once

#include "agent_programs/harness.hpp"
#include "agent_programs/login_shell_env.hpp"
#include "agent_programs/version.hpp"
#include "base/run_with_timeout.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// Questions asked of an installed program by running it briefly, in the login-shell
// environment of its harness, through run_with_timeout. Every failure (the program missing
// or not executable, running past its limit, a non-zero status) is a "no" or "unknown";
// nothing is logged. Each call blocks up to its limit. Any thread.
struct ProgramProbes {
    // The captured login shell laid over each probe; none runs the probe in the desktop's
    // own environment.
    LoginShellEnv* login_env = nullptr;
    // Measured on the published programs: Cline answers "--version" in 11 s on an idle machine
    // without a network, OpenClaw its help in 9 s; a busy machine takes several times that.
    std::chrono::milliseconds help_timeout{30'000};
    std::chrono::milliseconds hermes_check_timeout{20'000};
    ChildRunLimits limits;

    // The application's: `login_env` (none: the desktop's own environment) and the standard
    // limits.
    static ProgramProbes from_process(LoginShellEnv* login_env);

    // `executable` with `args` and "--help" ends in time with status 0 and its help text
    // (help_text) contains `needle`.
    bool help_mentions(Harness harness, const std::string& executable,
                       const std::vector<std::string>& args, std::string_view needle) const;

    // What `executable` with `args` and "--help" prints (standard output, then standard error,
    // each read as UTF-8 with bad bytes replaced) when it ends in time with status 0.
    std::optional<std::string> help_text(Harness harness, const std::string& executable,
                                         const std::vector<std::string>& args) const;

    // Whether the install can run without a terminal in the way the desktop drives it: a
    // help text that names the needed mode (Claude Code always; Hermes by "acp --check").
    // When `help_read` is given, it receives the help text the check read (for Pi, that of
    // "pi --help"), none when it read none or the help failed: a launch that needs the same text
    // then does not run the program a second time.
    bool supports_headless(Harness harness, const std::string& executable,
                           std::optional<std::string>* help_read = nullptr) const;

    // Whether the program found under the harness's name answers its help as another program
    // does: the help ends in time with status 0 and names none of the harness's own options.
    // Only Grok is told apart this way (the npm package named grok is an unrelated program:
    // "unknown option '--output-format'"); false for every other harness and whenever the help
    // cannot be read.
    bool is_another_program(Harness harness, const std::string& executable) const;

    // The version "--version" prints (scan_version of standard output, else of standard
    // error) when it ends in time with status 0.
    std::optional<Version> probe_version(Harness harness, const std::string& executable,
                                         std::chrono::milliseconds limit) const;

private:
    std::optional<ChildOutput> run(Harness harness, const std::string& executable,
                                   const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) const;
};

} // namespace corvantile
