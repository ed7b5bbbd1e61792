#include "workspaces/run_report.hpp"

#include "agent_programs/git_runner.hpp"
#include "workspaces/workspace_gate.hpp"

#include <algorithm>
#include <vector>

namespace corvantile {

namespace {

using namespace std::chrono_literals;

bool is_full_sha(std::string_view text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

OrderedJson commits_of(const std::optional<std::string>& log) {
    OrderedJson commits = OrderedJson::array();
    if (!log)
        return commits;
    std::string_view rest = *log;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        if (auto entry = parse_log_line(rest.substr(0, end)))
            commits.push_back(OrderedJson{{"sha", entry->sha}, {"subject", entry->subject}});
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return commits;
}

} // namespace

Result<OrderedJson> git_run_report(const LocalAgentState& state, std::string_view path,
                                   std::string_view branch,
                                   const std::optional<std::string>& since_sha) {
    auto folder = check_workspace_dir(state, path);
    if (!folder)
        return make_error(folder.error());
    if (since_sha && !is_full_sha(*since_sha))
        return make_error("since_sha must be a full sha");

    // On a prepared app folder git must not report a repository around it.
    const GitReach reach = git_reach_of(state, *folder);
    const auto head = state.git.run(*folder, {"rev-parse", "HEAD"}, 5s, reach);

    std::vector<std::string> log_args = {"log", "--format=%H%x1f%s", "-n",
                                         std::to_string(kReportedCommits)};
    if (since_sha)
        log_args.push_back(*since_sha + "..HEAD");
    OrderedJson commits = commits_of(state.git.run(*folder, log_args, 10s, reach));

    const auto status = state.git.run(*folder, {"status", "--porcelain"}, 10s, reach);
    const bool dirty = !status || !status->empty();

    // The branch is the page's text and is held to no rule: it only forms one revision range,
    // never an option. A NUL would cut the argument short, so such a branch is not asked
    // about at all, as if git had failed.
    std::optional<std::string> ahead;
    if (branch.find('\0') == std::string_view::npos)
        ahead = state.git.run(*folder,
                              {"rev-list", "--count", "origin/" + std::string(branch) + "..HEAD"},
                              10s, reach);
    const bool ahead_of_origin = !ahead || *ahead != "0";

    return OrderedJson{{"headSha", head ? OrderedJson(*head) : OrderedJson(nullptr)},
                       {"commits", std::move(commits)},
                       {"dirty", dirty},
                       {"aheadOfOrigin", ahead_of_origin}};
}

} // namespace corvantile
