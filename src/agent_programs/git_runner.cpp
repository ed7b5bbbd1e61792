#include "agent_programs/git_runner.hpp"

#include "base/run_with_timeout.hpp"
#include "base/utf8.hpp"

extern char** environ;

namespace corvantile {

namespace {

constexpr std::size_t kSummaryChars = 300;
constexpr std::size_t kSubjectChars = 120;

// The folder above `dir`, where git's search for a repository must stop.
std::string ceiling_of(std::string_view dir) {
    std::string_view folder = dir;
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    const auto slash = folder.rfind('/');
    return slash == 0 || slash == std::string_view::npos ? "/"
                                                         : std::string(folder.substr(0, slash));
}

// The ceiling is one entry of a ":"-separated list: a folder whose parent holds a ":" cannot
// be fenced, so git is not run on it at all.
bool can_fence(std::string_view dir) {
    return ceiling_of(dir).find(':') == std::string::npos && dir.starts_with('/');
}

} // namespace

ChildCommand Git::child_command(std::string_view dir, const std::vector<std::string>& args,
                                const char* const* desktop_env, GitReach reach) const {
    ChildCommand command("git");
    // GIT_DIR, GIT_WORK_TREE, GIT_CONFIG_*, GIT_SSH_COMMAND, GIT_ASKPASS and the rest would
    // let the desktop's own environment choose the repository, its settings or a program to
    // run, whatever folder the page named.
    for (const char* const* entry = desktop_env; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with("GIT_"))
            command.remove_env(std::string(text.substr(0, text.find('='))));
    }
    if (login_env)
        login_env(command);
    // A credential prompt would wait for a person who never sees it; git fails at once
    // instead. (The child has no controlling terminal either, so ssh cannot ask on one.)
    command.set_env("GIT_TERMINAL_PROMPT", "0");
    if (reach == GitReach::FolderOnly)
        command.set_env("GIT_CEILING_DIRECTORIES", ceiling_of(dir));

    command.args({"-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null", "-c",
                  "protocol.ext.allow=never", "-C", std::string(dir)});
    command.args(args);
    return command;
}

Result<std::string> Git::command(std::string_view dir, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout, GitReach reach) const {
    // "git -C ''" would act on whatever folder the desktop happens to run in.
    if (dir.empty())
        return make_error("");
    if (reach == GitReach::FolderOnly && !can_fence(dir))
        return make_error("");
    auto output = run_with_timeout(child_command(dir, args, environ, reach), timeout);
    if (!output)
        return make_error("");
    if (!output->status.success())
        return make_error(git_error_summary(output->stderr_bytes));
    return std::string(utf8::trim(utf8::lossy(output->stdout_bytes)));
}

std::optional<std::string> Git::run(std::string_view dir, const std::vector<std::string>& args,
                                    std::chrono::milliseconds timeout, GitReach reach) const {
    auto result = command(dir, args, timeout, reach);
    if (!result)
        return std::nullopt;
    return std::move(result).value();
}

ChildCommand git_child_command(std::string_view dir, const std::vector<std::string>& args,
                               const char* const* desktop_env, GitReach reach) {
    return Git{}.child_command(dir, args, desktop_env, reach);
}

Result<std::string> git_command(std::string_view dir, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout, GitReach reach) {
    return Git{}.command(dir, args, timeout, reach);
}

std::optional<std::string> run_git(std::string_view dir, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout, GitReach reach) {
    return Git{}.run(dir, args, timeout, reach);
}

std::string git_error_summary(std::string_view stderr_bytes) {
    std::string text = utf8::lossy(stderr_bytes);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (true) {
        auto end = rest.find('\n');
        auto line = utf8::trim(rest.substr(0, end));
        if (!line.empty())
            lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    std::string summary;
    for (std::size_t i = lines.size() > 2 ? lines.size() - 2 : 0; i < lines.size(); ++i) {
        if (!summary.empty())
            summary += ' ';
        summary += lines[i];
    }
    return std::string(utf8::cut_chars(summary, kSummaryChars));
}

std::optional<GitLogEntry> parse_log_line(std::string_view line) {
    auto separator = line.find('\x1f');
    if (separator == std::string_view::npos)
        return std::nullopt;
    return GitLogEntry{std::string(line.substr(0, separator)),
                       std::string(utf8::cut_chars(line.substr(separator + 1), kSubjectChars))};
}

} // namespace corvantile
