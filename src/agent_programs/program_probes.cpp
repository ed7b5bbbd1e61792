/*
 * Answers questions about an installed program by starting it with a short argument list and
 * searching what it prints. The questions that start a program go through run, which applies the
 * login environment and the time limit and turns a failure into an empty optional. help_text adds
 * "--help" on top of that, and the help checks search its text. Nothing is cached, so asking for
 * the same help twice runs the program twice.
 */
#include "agent_programs/program_probes.hpp"

#include "base/utf8.hpp"

#include <algorithm>

namespace corvantile {

ProgramProbes ProgramProbes::from_process(LoginShellEnv* login_env) {
    ProgramProbes probes;
    probes.login_env = login_env;
    return probes;
}

std::optional<ChildOutput> ProgramProbes::run(Harness harness, const std::string& executable,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit) const {
    ChildCommand command(executable);
    command.args(args);
    if (login_env)
        login_env->apply(command, harness);
    auto output = run_with_timeout(std::move(command), limit, limits);
    // Output is dropped along with a non-zero status, so a program that prints its help and then
    // exits with 1 counts as having given none.
    if (!output || !output->status.success())
        return std::nullopt;
    return output;
}

std::optional<std::string> ProgramProbes::help_text(Harness harness, const std::string& executable,
                                                    const std::vector<std::string>& args) const {
    // The flag goes last so that it asks about the subcommand: {"exec"} becomes "exec --help".
    std::vector<std::string> with_help = args;
    with_help.emplace_back("--help");
    auto output = run(harness, executable, with_help, help_timeout);
    if (!output)
        return std::nullopt;
    return utf8::lossy(output->stdout_bytes) + utf8::lossy(output->stderr_bytes);
}

bool ProgramProbes::help_mentions(Harness harness, const std::string& executable,
                                  const std::vector<std::string>& args,
                                  std::string_view needle) const {
    auto help = help_text(harness, executable, args);
    return help && help->find(needle) != std::string::npos;
}

bool ProgramProbes::supports_headless(Harness harness, const std::string& executable,
                                      std::optional<std::string>* help_read) const {
    // Cleared before the switch because the Claude and Hermes cases return early; a caller's old
    // text would otherwise pass for help read by this call.
    if (help_read)
        help_read->reset();
    // What the help (of `args`) must name for the mode the desktop drives the program in.
    std::vector<std::string> args;
    std::vector<std::string_view> needles;
    switch (harness) {
    case Harness::claude:
        return true;
    case Harness::hermes:
        // The exit status is the whole answer here; what the check prints is discarded.
        return run(harness, executable, {"acp", "--check"}, hermes_check_timeout).has_value();
    case Harness::codex:
        args = {"exec"};
        needles = {"--json"};
        break;
    case Harness::grok:
        needles = {"streaming-messages-json"};
        break;
    case Harness::opencode:
    case Harness::omp:
    case Harness::pool:
        needles = {"acp"};
        break;
    case Harness::qwen:
    case Harness::copilot:
    case Harness::cline:
        needles = {"--acp"};
        break;
    case Harness::dsh:
        needles = {"--patch"};
        break;
    case Harness::pi:
        // Its JSON mode, and a way to name the run's session (older releases "--session-id",
        // newer ones "--session <path|id>").
        needles = {"--mode", "--session"};
        break;
    case Harness::droid:
        args = {"exec"};
        needles = {"stream-json"};
        break;
    case Harness::openclaw:
        args = {"agent", "exec"};
        needles = {"--message-file"};
        break;
    }
    auto help = help_text(harness, executable, args);
    // Every needle must appear, as a plain substring: "--session" is also found inside
    // "--session-id", which is how one needle covers both spellings.
    const bool named = help && std::all_of(needles.begin(), needles.end(), [&](auto needle) {
                           return help->find(needle) != std::string::npos;
                       });
    // The text is moved out only after the search above has finished with it.
    if (help_read)
        *help_read = std::move(help);
    return named;
}

bool ProgramProbes::is_another_program(Harness harness, const std::string& executable) const {
    if (harness != Harness::grok)
        return false;
    auto help = help_text(harness, executable, {});
    return help && help->find("--output-format") == std::string::npos;
}

std::optional<Version> ProgramProbes::probe_version(Harness harness, const std::string& executable,
                                                    std::chrono::milliseconds limit) const {
    auto output = run(harness, executable, {"--version"}, limit);
    if (!output)
        return std::nullopt;
    // Standard error is consulted when the first line of standard output holds no version, even if
    // a later line of standard output does.
    if (auto version = scan_version(output->stdout_bytes))
        return version;
    return scan_version(output->stderr_bytes);
}

} // namespace corvantile
