#include "workspaces/run_branches.hpp"

#include "agent_programs/git_runner.hpp"
#include "base/paths.hpp"
#include "base/unique_fd.hpp"
#include "claude_accounts/account_folders.hpp"
#include "config/context.hpp"
#include "workspaces/siphash13.hpp"
#include "workspaces/workspace_gate.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace corvantile {

namespace {

using namespace std::chrono_literals;

OrderedJson failed(std::string sentence) {
    return OrderedJson{
        {"ok", false},        {"branch", nullptr},       {"resumed", false},
        {"baseSha", nullptr}, {"worktreePath", nullptr}, {"error", std::move(sentence)}};
}

std::optional<std::string> canonical(std::string_view path) {
    // The system reads a path only up to a NUL, and would find another folder.
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    char* resolved = ::realpath(std::string(path).c_str(), nullptr);
    if (resolved == nullptr)
        return std::nullopt;
    std::string text = resolved;
    std::free(resolved);
    return text;
}

bool path_exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Deletes the folder at `path` with everything in it. Only its parent is reached through the
// path: the folder itself and everything below it are taken relative to their parents'
// descriptors, and a link among them is removed as a link, never entered, so nothing outside
// the folder is deleted. Failures are ignored.
void delete_folder(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return;
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent_fd)
        remove_tree_at(parent_fd.get(), path.substr(slash + 1));
}

} // namespace

RunBranchPlace current_run_branch_place() {
    return RunBranchPlace{app_data_folder()};
}

bool is_usable_branch_name(std::string_view branch) {
    if (branch.empty() || branch.size() > kMaxBranchBytes || branch == ".")
        return false;
    const bool printable = std::all_of(branch.begin(), branch.end(), [](char c) {
        return c >= '!' && c <= '~' &&
               std::string_view("*:?[\\^~").find(c) == std::string_view::npos;
    });
    return printable && !branch.starts_with('-') && !branch.starts_with('/') &&
           !branch.ends_with('/') && !branch.ends_with(".lock") &&
           branch.find("..") == std::string_view::npos &&
           branch.find("//") == std::string_view::npos &&
           branch.find("@{") == std::string_view::npos;
}

bool is_usable_default_branch(std::string_view branch) {
    if (branch.empty() || branch.size() > kMaxDefaultBranchBytes || branch.starts_with('-'))
        return false;
    return std::all_of(branch.begin(), branch.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '/' || c == '_';
    });
}

std::uint64_t repository_path_hash(std::string_view path) {
    std::string input;
    std::uint64_t counter = 0;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view component = path.substr(start, end - start);
        const bool after_separator = start > 0;
        start = end + 1;
        if (component.empty() || (component == "." && after_separator))
            continue;
        input += component;
        counter = std::rotr(counter + component.size(), 2);
    }
    for (int i = 0; i < 8; ++i)
        input.push_back(static_cast<char>(counter >> (8 * i)));
    return siphash13(0, 0, input);
}

Result<std::string> worktree_path(const RunBranchPlace& place, std::string_view repository,
                                  std::string_view branch) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx",
                  static_cast<unsigned long long>(repository_path_hash(repository)));
    std::string leaf(branch);
    std::replace(leaf.begin(), leaf.end(), '/', '-');
    if (!place.data_folder)
        return make_error("no app data dir: the home folder is not known");
    return join_path(join_path(join_path(*place.data_folder, "worktrees"), digits), leaf);
}

OrderedJson prepare_run_branch(LocalAgentState& state, const RunBranchPlace& place,
                               std::string_view path, std::string_view branch,
                               std::string_view default_branch) {
    auto repo = check_workspace_dir(state, path);
    if (!repo)
        return failed(repo.error());
    // The rules keep out everything git would read as an option or a revision expression, and
    // a NUL, which the system would cut the argument at.
    if (!is_usable_branch_name(branch))
        return failed("branch name is not a usable git ref");
    if (!is_usable_default_branch(default_branch))
        return failed("default branch name is not usable");

    // On a prepared app folder git must not act on a repository around it.
    const GitReach reach = git_reach_of(state, *repo);
    auto fetched = state.git.command(*repo, {"fetch", "origin", "--prune"}, 120s, reach);
    if (!fetched) {
        if (fetched.error().empty())
            return failed("git fetch failed - check network and repo access");
        return failed("git fetch failed: " + fetched.error());
    }

    const std::string remote_branch = "origin/" + std::string(branch);
    const bool resumed =
        state.git.run(*repo, {"rev-parse", "--verify", "--quiet", remote_branch}, 5s, reach)
            .has_value();
    const std::string base = resumed ? remote_branch : "origin/" + std::string(default_branch);
    if (!resumed && !state.git.run(*repo, {"rev-parse", "--verify", "--quiet", base}, 5s, reach))
        return failed("base ref " + base + " does not exist on origin");

    auto folder = worktree_path(place, *repo, branch);
    if (!folder)
        return failed(folder.error());

    // A worktree left by an earlier run on the same branch makes way; whatever is left of it
    // is deleted, a link planted there removed as a link.
    (void)state.git.run(*repo, {"worktree", "remove", "--force", "--", *folder}, 30s, reach);
    (void)state.git.run(*repo, {"worktree", "prune"}, 15s, reach);
    delete_folder(*folder);

    std::error_code created;
    std::filesystem::create_directories(std::filesystem::path(*folder).parent_path(), created);
    if (created)
        return failed("could not create worktree dir: " + created.message());

    if (!state.git.run(*repo,
                       {"worktree", "add", "--force", "-B", std::string(branch), *folder, base},
                       60s, reach))
        return failed("git worktree add failed");

    const std::string worktree = canonical(*folder).value_or(*folder);
    state.validated_dirs.with([&](PathSet& set) { path_set_insert(set, worktree); });
    state.worktree_repos.with([&](PathMap<std::string>& map) { map.set(worktree, *repo); });

    auto head = state.git.run(worktree, {"rev-parse", "HEAD"}, 5s);
    return OrderedJson{{"ok", true},
                       {"branch", std::string(branch)},
                       {"resumed", resumed},
                       {"baseSha", head ? OrderedJson(*head) : OrderedJson(nullptr)},
                       {"worktreePath", worktree},
                       {"error", nullptr}};
}

Result<void> remove_worktree(LocalAgentState& state, std::string_view repo_path,
                             std::string_view worktree_path) {
    auto repo = check_workspace_dir(state, repo_path);
    if (!repo)
        return make_error(repo.error());
    auto worktree = canonical(worktree_path);
    const auto prepared = [&] {
        if (!worktree)
            return false;
        if (!state.validated_dirs.with([&](const PathSet& set) { return set.contains(*worktree); }))
            return false;
        return state.worktree_repos.with(
            [&](const PathMap<std::string>& map) { return map.find(*worktree) != nullptr; });
    };
    if (!prepared())
        return make_error("not a prepared worktree");

    // git is given the folder that was checked, never the page's text: a relative text would
    // be read against the repository, and one beginning with "-" as an option.
    const GitReach reach = git_reach_of(state, *repo);
    (void)state.git.run(*repo, {"worktree", "remove", "--force", "--", *worktree}, 30s, reach);
    (void)state.git.run(*repo, {"worktree", "prune"}, 15s, reach);
    if (path_exists(*worktree))
        delete_folder(*worktree);
    forget_worktree(state, *worktree);
    return {};
}

void forget_worktree(LocalAgentState& state, std::string_view path) {
    state.validated_dirs.with([&](PathSet& set) { set.erase(path); });
}

} // namespace corvantile
