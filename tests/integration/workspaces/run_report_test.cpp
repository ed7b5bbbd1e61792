#include "agent_programs/git_runner.hpp"
#include "test_support/git_repo.hpp"
#include "test_support/home_temp_dir.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"
#include "workspaces/app_folders.hpp"
#include "workspaces/run_branches.hpp"
#include "workspaces/run_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace corvantile {
namespace {

using test_support::git;
using namespace std::chrono_literals;

// A validated clone of a remote whose "main" it tracks.
class RunReport : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::write_file(m_root.path() + "/.git", "gitdir: /nonexistent\n");
        m_repos = test_support::make_origin_and_clone(m_root.path());
        state.validated_dirs.with([&](PathSet& set) { path_set_insert(set, m_repos.clone); });
    }

    Json report(const std::string& branch = "main",
                const std::optional<std::string>& since = std::nullopt) {
        auto answer = git_run_report(state, m_repos.clone, branch, since);
        EXPECT_TRUE(answer) << answer.error();
        return answer ? Json(*answer) : Json();
    }

    void commit(const std::string& subject) {
        git(m_repos.clone, {"commit", "-q", "--allow-empty", "-m", subject});
    }

    test_support::HomeTempDir m_root;
    test_support::OriginAndClone m_repos;
    LocalAgentState state;
};

TEST_F(RunReport, ReportsTheNewestTwentyCommitsOrThoseSinceAGivenOne) {
    std::vector<std::string> shas; // oldest first
    for (int i = 1; i <= 30; ++i) {
        commit(i == 30 ? std::string(200, 's') : "commit " + std::to_string(i));
        shas.push_back(git(m_repos.clone, {"rev-parse", "HEAD"}));
    }
    const Json all = report();
    EXPECT_EQ(all["headSha"], shas.back());
    ASSERT_EQ(all["commits"].size(), 20u);
    EXPECT_EQ(all["commits"][0], (Json{{"sha", shas[29]}, {"subject", std::string(120, 's')}}));
    EXPECT_EQ(all["commits"][19], (Json{{"sha", shas[10]}, {"subject", "commit 11"}}));

    std::string upper = shas[24];
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const struct {
        const char* name;
        std::string since;
        std::size_t count;
    } cases[] = {
        {"since HEAD", shas.back(), 0},
        {"since the 25th", shas[24], 5},
        {"in capital digits", upper, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json since = report("main", c.since);
        ASSERT_EQ(since["commits"].size(), c.count);
        if (c.count) {
            EXPECT_EQ(since["commits"][0]["sha"], shas.back());
        }
    }
}

TEST_F(RunReport, TellsUncommittedChangesAndCommitsTheRemoteLacks) {
    EXPECT_EQ(report(), (Json{{"headSha", git(m_repos.clone, {"rev-parse", "HEAD"})},
                              {"commits",
                               Json::array({Json{{"sha", git(m_repos.clone, {"rev-parse", "HEAD"})},
                                                 {"subject", "first"}}})},
                              {"dirty", false},
                              {"aheadOfOrigin", false}}));

    test_support::write_file(m_repos.clone + "/untracked", "x");
    EXPECT_EQ(report()["dirty"], true);

    // A branch pushed and unchanged since, the same with a commit on top, and one never pushed.
    git(m_repos.clone, {"checkout", "-q", "-b", "run/1"});
    git(m_repos.clone, {"push", "-q", "origin", "run/1"});
    EXPECT_EQ(report("run/1")["aheadOfOrigin"], false);
    commit("unpushed");
    EXPECT_EQ(report("run/1")["aheadOfOrigin"], true);
    git(m_repos.clone, {"checkout", "-q", "-b", "run/2"});
    EXPECT_EQ(report("run/2")["aheadOfOrigin"], true);
    // A NUL would cut the range short; such a branch counts as one git cannot tell about.
    git(m_repos.clone, {"checkout", "-q", "main"});
    EXPECT_EQ(report("main")["aheadOfOrigin"], false);
    EXPECT_EQ(report(std::string("main\0x", 6))["aheadOfOrigin"], true);
}

TEST_F(RunReport, WithoutGitEveryFieldSaysItCannotTell) {
    test_support::ScopedEnv path("PATH", m_root.path() + "/no-bin");
    EXPECT_EQ(report(), (Json{{"headSha", nullptr},
                              {"commits", Json::array()},
                              {"dirty", true},
                              {"aheadOfOrigin", true}}));
}

TEST_F(RunReport, OnlyTheGateAndTheSinceShaRuleFailTheCommand) {
    const std::string sha = git(m_repos.clone, {"rev-parse", "HEAD"});
    const struct {
        const char* name;
        std::string path;
        std::optional<std::string> since;
        std::string error;
    } cases[] = {
        {"39 digits", m_repos.clone, sha.substr(0, 39), "since_sha must be a full sha"},
        {"41 digits", m_repos.clone, sha + "0", "since_sha must be a full sha"},
        {"a g among 40", m_repos.clone, "g" + sha.substr(1), "since_sha must be a full sha"},
        {"a range", m_repos.clone, sha.substr(0, 34) + "..HEAD", "since_sha must be a full sha"},
        {"a folder never validated", m_root.path(), std::nullopt,
         "directory has not been validated as this workspace's repo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = git_run_report(state, c.path, "main", c.since);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
}

// A home folder kept as a git repository (dotfiles) around the data folder: git on a prepared
// app folder inside it once reported the home repository's commits to the page and made a run
// branch and worktree in it.
TEST_F(RunReport, GitOnAPreparedAppFolderNeverActsOnARepositoryAroundIt) {
    const std::string home = test_support::make_repo(m_root.path() + "/home", m_repos.origin);
    const std::string home_head = git(home, {"rev-parse", "HEAD"});
    AppFolderPlace place;
    place.data_folder = home + "/.local/share/com.corvantile.desktop";
    place.log = [](std::string_view) {};
    auto app = prepare_app_dir(state, "todo", {{"src/main.js", "x"}}, place);
    ASSERT_TRUE(app) << app.error();
    // The fault this meets: unfenced, git finds the home repository from the app folder.
    EXPECT_EQ(run_git(*app, {"rev-parse", "HEAD"}, 5s), home_head);

    auto answer = git_run_report(state, *app, "main", std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(to_compact(*answer),
              R"({"headSha":null,"commits":[],"dirty":true,"aheadOfOrigin":true})");

    RunBranchPlace branch_place{home + "/.local/share/com.corvantile.desktop"};
    const Json branch = prepare_run_branch(state, branch_place, *app, "run/one", "main");
    EXPECT_EQ(branch["ok"], false);
    EXPECT_TRUE(branch["error"].get<std::string>().starts_with("git fetch failed")) << branch;
    // Nothing was made in the home repository.
    EXPECT_EQ(git(home, {"branch", "--list", "run/one"}), "");
    EXPECT_EQ(git(home, {"worktree", "list", "--porcelain"}).find("run"), std::string::npos);

    // An app folder that is a checkout of its own (a run may make one) still works.
    git(*app, {"init", "-q", "-b", "main"});
    git(*app, {"add", "."});
    git(*app, {"commit", "-q", "-m", "app"});
    answer = git_run_report(state, *app, "main", std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["headSha"], git(*app, {"rev-parse", "HEAD"}));
    ASSERT_EQ((*answer)["commits"].size(), 1u);
    EXPECT_EQ((*answer)["commits"][0]["subject"], "app");
}

} // namespace
} // namespace corvantile
