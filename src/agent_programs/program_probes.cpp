#include "agent_programs/program_probes.hpp"

#include "base/utf8.hpp"

namespace corvantile {

ProgramProbes ProgramProbes::from_process() {
    ProgramProbes probes;
    probes.login_env = &process_login_shell_env();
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
    if (!output || !output->status.success())
        return std::nullopt;
    return output;
}

std::optional<std::string> ProgramProbes::help_text(Harness harness, const std::string& executable,
                                                    const std::vector<std::string>& args) const {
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
    std::vector<std::string> with_help = args;
    with_help.emplace_back("--help");
    auto output = run(harness, executable, with_help, help_timeout);
    if (!output)
        return false;
    return utf8::lossy(output->stdout_bytes).find(needle) != std::string::npos ||
           utf8::lossy(output->stderr_bytes).find(needle) != std::string::npos;
}

bool ProgramProbes::supports_headless(Harness harness, const std::string& executable) const {
    switch (harness) {
    case Harness::claude:
        return true;
    case Harness::codex:
        return help_mentions(harness, executable, {"exec"}, "--json");
    case Harness::grok:
        return help_mentions(harness, executable, {}, "streaming-messages-json");
    case Harness::hermes:
        return run(harness, executable, {"acp", "--check"}, hermes_check_timeout).has_value();
    case Harness::opencode:
    case Harness::omp:
    case Harness::pool:
        return help_mentions(harness, executable, {}, "acp");
    case Harness::qwen:
    case Harness::copilot:
    case Harness::cline:
        return help_mentions(harness, executable, {}, "--acp");
    case Harness::dsh:
        return help_mentions(harness, executable, {}, "--patch");
    case Harness::pi: {
        // Its JSON mode, and a way to name the run's session (older releases "--session-id",
        // newer ones "--session <path|id>").
        auto help = help_text(harness, executable, {});
        return help && help->find("--mode") != std::string::npos &&
               help->find("--session") != std::string::npos;
    }
    case Harness::droid:
        return help_mentions(harness, executable, {"exec"}, "stream-json");
    case Harness::openclaw:
        return help_mentions(harness, executable, {"agent", "exec"}, "--message-file");
    }
    return false;
}

bool ProgramProbes::is_another_program(Harness harness, const std::string& executable) const {
    if (harness != Harness::grok)
        return false;
    auto output = run(harness, executable, {"--help"}, help_timeout);
    if (!output)
        return false;
    constexpr std::string_view kOwnOption = "--output-format";
    return utf8::lossy(output->stdout_bytes).find(kOwnOption) == std::string::npos &&
           utf8::lossy(output->stderr_bytes).find(kOwnOption) == std::string::npos;
}

std::optional<Version> ProgramProbes::probe_version(Harness harness, const std::string& executable,
                                                    std::chrono::milliseconds limit) const {
    auto output = run(harness, executable, {"--version"}, limit);
    if (!output)
        return std::nullopt;
    if (auto version = scan_version(output->stdout_bytes))
        return version;
    return scan_version(output->stderr_bytes);
}

} // namespace corvantile
