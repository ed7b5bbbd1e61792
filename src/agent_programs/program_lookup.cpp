#include "agent_programs/program_lookup.hpp"

#include "agent_programs/version.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"

#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace corvantile {

namespace {

// Appends `rest` under the home folder, when there is one.
void add_home(std::vector<std::string>& out, const std::optional<std::string>& home,
              std::string_view rest) {
    if (home)
        out.push_back(join_path(*home, rest));
}

// Appends `program` in Homebrew's folders on Linux: the shared prefix its installer uses by
// default, then the one a user without administrator rights puts in the home folder.
void add_linuxbrew(std::vector<std::string>& out, const std::string& program,
                   const std::optional<std::string>& home) {
    out.push_back("/home/linuxbrew/.linuxbrew/bin/" + program);
    add_home(out, home, ".linuxbrew/bin/" + program);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string decode_trimmed(const std::string& bytes) {
    return std::string(utf8::trim(utf8::lossy(bytes)));
}

// The folder where desktop applications keep their settings: $XDG_CONFIG_HOME when it is
// absolute (the XDG rules ignore a relative one), else ~/.config. None without a home folder.
std::optional<std::string> settings_folder(const EnvLookup& env,
                                           const std::optional<std::string>& home) {
    if (!home)
        return std::nullopt;
    if (auto config = env("XDG_CONFIG_HOME"); config && config->starts_with('/'))
        return config;
    return join_path(*home, ".config");
}

} // namespace

void bin_dir_candidates(std::vector<std::string>& out, std::string_view program,
                        const std::optional<std::string>& home, bool skip_local_bin) {
    const std::string name(program);
    if (!skip_local_bin)
        add_home(out, home, ".local/bin/" + name);
    add_linuxbrew(out, name, home);
    out.push_back("/usr/local/bin/" + name);
    add_home(out, home, ".npm-global/bin/" + name);
}

std::vector<std::string> harness_candidates(Harness harness,
                                            const std::optional<std::string>& home) {
    const std::string id(harness_id(harness));
    std::vector<std::string> out;
    switch (harness) {
    case Harness::claude:
        add_home(out, home, ".local/bin/claude");
        add_home(out, home, ".claude/local/claude");
        add_linuxbrew(out, "claude", home);
        out.push_back("/usr/local/bin/claude");
        break;
    case Harness::codex:
        bin_dir_candidates(out, id, home);
        add_home(out, home, ".codex/bin/codex");
        add_home(out, home, ".codex/plugins/.plugin-appserver/codex-cli/bin/codex");
        add_home(out, home, ".codex/plugins/.plugin-appserver/codex");
        break;
    case Harness::grok:
        add_home(out, home, ".grok/bin/grok");
        add_home(out, home, ".local/bin/grok");
        add_linuxbrew(out, "grok", home);
        out.push_back("/usr/local/bin/grok");
        break;
    case Harness::hermes:
        add_home(out, home, ".local/bin/hermes");
        out.push_back("/usr/local/bin/hermes");
        add_linuxbrew(out, "hermes", home);
        add_home(out, home, ".hermes/hermes-agent/venv/bin/hermes");
        break;
    case Harness::opencode:
        add_home(out, home, ".opencode/bin/opencode");
        bin_dir_candidates(out, id, home);
        break;
    case Harness::omp:
        add_home(out, home, ".local/bin/omp");
        add_home(out, home, ".bun/bin/omp");
        bin_dir_candidates(out, id, home, true);
        break;
    case Harness::pool:
        add_home(out, home, ".local/bin/pool");
        bin_dir_candidates(out, id, home, true);
        break;
    case Harness::pi:
        add_home(out, home, ".pi/agent/bin/pi");
        add_home(out, home, "bin/pi");
        bin_dir_candidates(out, id, home);
        break;
    case Harness::droid:
        add_home(out, home, ".local/bin/droid");
        bin_dir_candidates(out, id, home, true);
        break;
    case Harness::openclaw:
        add_home(out, home, ".openclaw/bin/openclaw");
        bin_dir_candidates(out, id, home);
        break;
    case Harness::copilot:
        bin_dir_candidates(out, id, home);
        add_home(out, home, ".local/share/gh/copilot/copilot");
        break;
    case Harness::qwen:
    case Harness::dsh:
    case Harness::cline:
        bin_dir_candidates(out, id, home);
        break;
    }
    return out;
}

bool is_runnable_program(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return false;
    return is_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

size_t choose_claude_install(const std::vector<ClaudeInstall>& installs) {
    size_t chosen = 0;
    bool chosen_has_version = false;
    Version chosen_version;
    for (size_t i = 0; i < installs.size(); ++i) {
        auto version = installs[i].version ? parse_version(*installs[i].version) : std::nullopt;
        if (!version)
            continue;
        // Strictly greater: an equal version keeps the earlier install.
        if (!chosen_has_version || *version > chosen_version) {
            chosen = i;
            chosen_has_version = true;
            chosen_version = *version;
        }
    }
    return chosen;
}

std::string claude_installs_line(const std::vector<ClaudeInstall>& installs) {
    std::string line = "local-agent: claude installs";
    for (const auto& install : installs) {
        line += ' ';
        line += install.path;
        line += '=';
        line += install.version ? *install.version : "?";
    }
    return line;
}

ProgramLookup ProgramLookup::from_process(LoginShellEnv* login_env) {
    ProgramLookup lookup;
    lookup.home = home_folder(process_env);
    lookup.config_folder = settings_folder(process_env, lookup.home);
    lookup.shell = login_shell_program();
    lookup.login_env = login_env;
    lookup.log = [](std::string_view line) { write_shell_log(line); };
    return lookup;
}

std::optional<std::string> ProgramLookup::which_in_login_shell(Harness harness) const {
    for (const auto& candidate : harness_candidates(harness, home)) {
        if (is_runnable_program(candidate))
            return candidate;
    }
    // A login shell, not an interactive one: its PATH additions are what the user's own
    // terminal would search. It runs with the desktop's environment, not the captured one.
    ChildCommand command(shell);
    command.args({"-l", "-c", "command -v " + std::string(harness_id(harness))});
    for (const auto& [name, value] : shell_env)
        command.set_env(name, value);
    auto output = run_with_timeout(std::move(command), shell_timeout, limits);
    if (!output || !output->status.success())
        return std::nullopt;
    // A login profile may print before the command runs (a greeting, a version manager's
    // notice): `command -v` answers on the last line.
    std::string answer = decode_trimmed(output->stdout_bytes);
    if (const size_t last = answer.rfind('\n'); last != std::string::npos)
        answer = std::string(utf8::trim(std::string_view(answer).substr(last + 1)));
    // `command -v` answers a bare word for a function or builtin and an alias definition for
    // an alias; only a path to a program can be started.
    if (answer.empty() || !is_runnable_program(answer))
        return std::nullopt;
    return answer;
}

std::vector<std::string> ProgramLookup::claude_app_binaries(const std::string& settings) const {
    std::vector<std::string> out;
    const std::string folder = join_path(settings, "Claude/claude-code");
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return out;
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string copy = join_path(folder, name);
        const std::string program = join_path(copy, "claude");
        if (is_regular_file(join_path(copy, ".verified")) && is_regular_file(program))
            out.push_back(program);
    }
    return out;
}

std::optional<std::string> ProgramLookup::claude_version_text(const std::string& path) const {
    ChildCommand command(path);
    command.arg("--version");
    if (login_env)
        login_env->apply(command, Harness::claude);
    auto output = run_with_timeout(std::move(command), version_timeout, limits);
    if (!output || !output->status.success())
        return std::nullopt;
    return decode_trimmed(output->stdout_bytes);
}

std::optional<ClaudeInstall> ProgramLookup::detect_claude_path() const {
    std::vector<std::string> candidates = harness_candidates(Harness::claude, home);
    const EnvMap login = login_env ? login_env->get() : EnvMap{};
    if (auto path = login.find("PATH"); path != login.end()) {
        std::string_view list = path->second;
        size_t pos = 0;
        while (pos <= list.size()) {
            size_t end = list.find(':', pos);
            if (end == std::string_view::npos)
                end = list.size();
            std::string_view entry = list.substr(pos, end - pos);
            if (!entry.empty() && entry.front() == '/')
                candidates.push_back(join_path(entry, "claude"));
            pos = end + 1;
        }
    }
    if (config_folder) {
        for (auto& copy : claude_app_binaries(*config_folder))
            candidates.push_back(std::move(copy));
    }

    // One install reached by several paths (a link in ~/.local/bin to a Homebrew copy) is
    // probed once, under the first path that reaches it.
    std::vector<ClaudeInstall> installs;
    PathSet seen;
    for (auto& candidate : candidates) {
        if (!is_runnable_program(candidate))
            continue;
        std::string canonical = candidate;
        if (char* resolved = ::realpath(candidate.c_str(), nullptr)) {
            canonical = resolved;
            std::free(resolved);
        }
        if (path_set_insert(seen, canonical))
            continue;
        installs.push_back({std::move(candidate), std::nullopt});
    }

    if (installs.empty()) {
        auto path = which_in_login_shell(Harness::claude);
        if (!path)
            return std::nullopt;
        return ClaudeInstall{*path, claude_version_text(*path)};
    }

    // Every probe is started before any is waited for, so the search takes about one probe's
    // time however many installs there are.
    std::vector<std::thread> probes;
    probes.reserve(installs.size());
    for (auto& install : installs) {
        auto probe = [this, &install] {
            run_catching_panics([&] { install.version = claude_version_text(install.path); });
        };
        try {
            probes.emplace_back(probe);
        } catch (const std::system_error&) {
            // No thread to be had: probe this one here rather than end the process.
            probe();
        }
    }
    for (auto& probe : probes)
        probe.join();

    if (installs.size() >= 2 && log)
        log(claude_installs_line(installs));
    return installs[choose_claude_install(installs)];
}

} // namespace corvantile
