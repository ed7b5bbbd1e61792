#pragma once

#include "base/child_process.hpp"
#include "base/result.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// Lays the user's login-shell environment (search path, SSH agent socket, proxies,
// certificates) over a child command.
using ChildEnvHook = std::function<void(ChildCommand&)>;

// How far git may look for the repository of the folder it is given.
enum class GitReach {
    // The folder or any folder above it: a subfolder of a checkout works in that checkout.
    Enclosing,
    // The folder itself only: git never climbs out of it (GIT_CEILING_DIRECTORIES at its
    // parent), so a folder the desktop owns is never taken for part of a repository around it,
    // such as a home folder kept as a repository. The folder must be canonical.
    FolderOnly,
};

// How git children are started: each goes through `login_env` before it starts; without one
// it keeps the desktop's own environment (less its GIT_ variables). The application's lays
// the login shell the launch captured; a test sets its own or none.
struct Git {
    ChildEnvHook login_env;

    // The git child that command() runs for `args` in `dir`. `desktop_env` is the desktop's
    // own environment (NAME=value entries, NULL-terminated): each of its variables named
    // "GIT_..." is removed from the child. Settings and hooks of the repository and of the user
    // cannot reach the folder: no file-system monitor, no hooks, no "ext::" transport, no
    // prompt on any terminal. With GitReach::FolderOnly the search stops at the folder.
    ChildCommand child_command(std::string_view dir, const std::vector<std::string>& args,
                               const char* const* desktop_env,
                               GitReach reach = GitReach::Enclosing) const;

    // Runs git on the folder `dir`. Success: standard output as text, trimmed of white space.
    // Failure: the last two non-blank lines of standard error joined by a space (at most 300
    // characters; empty when there are none, and when git could not start or ran out of
    // time). Blocks for at most the time-out (and a short drain of its output). Any thread.
    Result<std::string> command(std::string_view dir, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout,
                                GitReach reach = GitReach::Enclosing) const;

    // command() with the failure's words dropped.
    std::optional<std::string> run(std::string_view dir, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout,
                                   GitReach reach = GitReach::Enclosing) const;
};

// Git::child_command, command and run of a git in the desktop's own environment.
ChildCommand git_child_command(std::string_view dir, const std::vector<std::string>& args,
                               const char* const* desktop_env,
                               GitReach reach = GitReach::Enclosing);
Result<std::string> git_command(std::string_view dir, const std::vector<std::string>& args,
                                std::chrono::milliseconds timeout,
                                GitReach reach = GitReach::Enclosing);
std::optional<std::string> run_git(std::string_view dir, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout,
                                   GitReach reach = GitReach::Enclosing);

// What a failed git said, for people: see git_command.
std::string git_error_summary(std::string_view stderr_bytes);

// One line of `git log --format=%H%x1f%s`.
struct GitLogEntry {
    std::string sha;
    std::string subject; // at most 120 characters
    bool operator==(const GitLogEntry&) const = default;
};

// Nothing when the line holds no unit separator (U+001F).
std::optional<GitLogEntry> parse_log_line(std::string_view line);

} // namespace corvantile
