#include "test_support/git_repo.hpp"
#include "test_support/home_temp_dir.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"
#include "workspaces/run_branches.hpp"
#include "workspaces/workspace_gate.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace corvantile {
namespace {

namespace fs = std::filesystem;
using test_support::git;

// A remote with "main" and "feature/x", a validated clone of it, and a data folder, all in a
// folder of the user's home.
class RunBranches : public ::testing::Test {
protected:
    void SetUp() override {
        // Ends git's search for a repository above the folders here (the user's home may be
        // a repository of its dotfiles).
        test_support::write_file(m_root.path() + "/.git", "gitdir: /nonexistent\n");
        m_repos = test_support::make_origin_and_clone(m_root.path());
        m_place.data_folder = m_root.path() + "/data";
        validate(m_repos.clone);
    }

    void validate(const std::string& folder) {
        state.validated_dirs.with([&](PathSet& set) { path_set_insert(set, folder); });
    }

    Json prepare(const std::string& branch, const std::string& default_branch = "main") {
        return prepare_run_branch(state, m_place, m_repos.clone, branch, default_branch);
    }

    // The folder a run branch of the clone lands in.
    std::string folder_of(const std::string& branch) {
        return worktree_path(m_place, m_repos.clone, branch).value();
    }

    static Json failed(const std::string& sentence) {
        return Json{{"ok", false},        {"branch", nullptr},       {"resumed", false},
                    {"baseSha", nullptr}, {"worktreePath", nullptr}, {"error", sentence}};
    }

    bool gate_passes(const std::string& folder) { return check_workspace_dir(state, folder).ok(); }

    test_support::HomeTempDir m_root;
    test_support::OriginAndClone m_repos;
    RunBranchPlace m_place;
    LocalAgentState state;
};

TEST_F(RunBranches, ResumesARemoteRunBranchOrStartsFromTheDefaultBranch) {
    const struct {
        std::string branch;
        bool resumed;
        std::string base;
    } cases[] = {
        {"feature/x", true, "origin/feature/x"},
        {"run/new", false, "origin/main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.branch);
        const std::string folder = folder_of(c.branch);
        const std::string base_sha = git(m_repos.clone, {"rev-parse", c.base});
        EXPECT_EQ(prepare(c.branch), (Json{{"ok", true},
                                           {"branch", c.branch},
                                           {"resumed", c.resumed},
                                           {"baseSha", base_sha},
                                           {"worktreePath", folder},
                                           {"error", nullptr}}));
        EXPECT_EQ(git(folder, {"rev-parse", "--abbrev-ref", "HEAD"}), c.branch);
        EXPECT_TRUE(gate_passes(folder));
        EXPECT_TRUE(state.worktree_repos.with(
            [&](const auto& map) { return map.find(folder) != nullptr; }));
    }
    // Both worktrees sit side by side in the repository's own hash folder.
    EXPECT_EQ(fs::path(folder_of("feature/x")).parent_path(),
              fs::path(folder_of("run/new")).parent_path());
    EXPECT_EQ(fs::path(folder_of("run/new")).filename(), "run-new");
}

TEST_F(RunBranches, RefusalsAndFailuresAreAnswersWithTheirSentence) {
    // A clone whose remote is gone, one that is not validated, and no git at all.
    const std::string orphan = m_root.path() + "/orphan";
    git(m_root.path(), {"clone", "-q", m_repos.origin, orphan});
    git(orphan, {"remote", "set-url", "origin", m_root.path() + "/missing.git"});
    validate(orphan);
    const std::string unvalidated = m_root.path() + "/unvalidated";
    git(m_root.path(), {"clone", "-q", m_repos.origin, unvalidated});

    const struct {
        const char* name;
        std::string path, branch, default_branch;
        Json answer;
    } cases[] = {
        {"an unvalidated folder", unvalidated, "run/a", "main",
         failed("directory has not been validated as this workspace's repo")},
        {"a missing folder", m_root.path() + "/none", "run/a", "main",
         failed("bad path: No such file or directory")},
        {"an option as the branch", m_repos.clone, "--orphan", "main",
         failed("branch name is not a usable git ref")},
        {"a NUL in the branch", m_repos.clone, std::string("run/a\0--force", 13), "main",
         failed("branch name is not a usable git ref")},
        {"the branch \".\"", m_repos.clone, ".", "main",
         failed("branch name is not a usable git ref")},
        {"a NUL in the default branch", m_repos.clone, "run/a", std::string("main\0x", 6),
         failed("default branch name is not usable")},
        {"a revision expression as the default branch", m_repos.clone, "run/a", "main@{1}",
         failed("default branch name is not usable")},
        {"a default branch the remote lacks", m_repos.clone, "run/a", "trunk",
         failed("base ref origin/trunk does not exist on origin")},
        {"a remote that is gone", orphan, "run/a", "main",
         failed("git fetch failed: Please make sure you have the correct access rights and the "
                "repository exists.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Json(prepare_run_branch(state, m_place, c.path, c.branch, c.default_branch)),
                  c.answer);
    }
    // Nothing was made for any of them.
    EXPECT_FALSE(fs::exists(*m_place.data_folder + "/worktrees"));

    test_support::ScopedEnv path("PATH", m_root.path() + "/no-bin");
    EXPECT_EQ(prepare("run/a"), failed("git fetch failed - check network and repo access"));
}

TEST_F(RunBranches, TheSameBranchTwiceReplacesTheFirstWorktree) {
    const Json first = prepare("run/again");
    ASSERT_EQ(first["ok"], true) << first;
    const std::string folder = first["worktreePath"].get<std::string>();
    test_support::write_file(folder + "/left-by-the-first-run", "x");

    const Json second = prepare("run/again");
    ASSERT_EQ(second["ok"], true) << second;
    EXPECT_EQ(second["worktreePath"], folder);
    EXPECT_FALSE(fs::exists(folder + "/left-by-the-first-run"));
    EXPECT_TRUE(fs::exists(folder + "/README"));
    // git knows the folder once, as the run branch's worktree.
    const std::string list = git(m_repos.clone, {"worktree", "list", "--porcelain"});
    EXPECT_EQ(list.find("worktree " + folder + "\n"), list.rfind("worktree " + folder + "\n"));
    EXPECT_NE(list.find("worktree " + folder + "\n"), std::string::npos) << list;
}

TEST_F(RunBranches, TheBranchDotIsRefusedAndTheOtherWorktreesStay) {
    const std::string kept = prepare("run/kept")["worktreePath"].get<std::string>();
    ASSERT_TRUE(fs::exists(kept + "/README"));
    EXPECT_EQ(prepare("."), failed("branch name is not a usable git ref"));
    EXPECT_TRUE(fs::exists(kept + "/README"));
    EXPECT_TRUE(gate_passes(kept));
}

TEST_F(RunBranches, RemovalDeletesOnlyAPreparedWorktreeAndNeverFollowsALink) {
    // A folder outside with a sentinel that a link inside the worktree points at.
    const std::string outside = m_root.path() + "/outside";
    fs::create_directories(outside);
    test_support::write_file(outside + "/sentinel", "keep me");
    // Another validated repository: given as repoPath, git's removal fails and the desktop
    // deletes the folder itself.
    const std::string other = m_root.path() + "/other";
    git(m_root.path(), {"clone", "-q", m_repos.origin, other});
    validate(other);

    const struct {
        const char* name;
        std::string repo;
        bool git_forgets; // git's own removal worked
    } cases[] = {{"through its own repository", m_repos.clone, true},
                 {"through another one", other, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = prepare("run/linked")["worktreePath"].get<std::string>();
        fs::create_directory_symlink(outside, folder + "/to-outside");
        fs::create_symlink(outside + "/sentinel", folder + "/to-sentinel");

        ASSERT_TRUE(remove_worktree(state, c.repo, folder + "/"));
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
        EXPECT_EQ(test_support::read_file(outside + "/sentinel"), "keep me");
        EXPECT_FALSE(gate_passes(folder));
        const std::string listed = git(m_repos.clone, {"worktree", "list", "--porcelain"});
        EXPECT_EQ(listed.find("worktree " + folder + "\n") == std::string::npos, c.git_forgets)
            << listed;
        // Removed once: it is no longer a prepared worktree.
        fs::create_directories(folder);
        auto again = remove_worktree(state, c.repo, folder);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "not a prepared worktree");
        fs::remove(folder);
    }
}

TEST_F(RunBranches, RemovalRefusesWhatItDidNotPrepare) {
    const std::string folder = prepare("run/kept")["worktreePath"].get<std::string>();
    const std::string plain = m_root.path() + "/plain";
    fs::create_directories(plain);
    const std::string unvalidated = m_root.path() + "/unvalidated";
    fs::create_directories(unvalidated);
    const struct {
        const char* name;
        std::string repo, worktree, error;
    } cases[] = {
        {"a folder never prepared", m_repos.clone, plain, "not a prepared worktree"},
        {"a folder that does not exist", m_repos.clone, m_root.path() + "/gone",
         "not a prepared worktree"},
        {"the validated repository itself", m_repos.clone, m_repos.clone,
         "not a prepared worktree"},
        {"a NUL inside", m_repos.clone, folder + std::string(1, '\0') + "x",
         "not a prepared worktree"},
        {"an unvalidated repository", unvalidated, folder,
         "directory has not been validated as this workspace's repo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto removed = remove_worktree(state, c.repo, c.worktree);
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error(), c.error);
    }
    EXPECT_TRUE(fs::exists(m_repos.clone + "/README"));
    EXPECT_TRUE(fs::exists(folder + "/README"));
    EXPECT_TRUE(gate_passes(m_repos.clone));
    EXPECT_TRUE(gate_passes(folder));
}

// Restores the process's working folder.
class ScopedWorkingFolder {
public:
    explicit ScopedWorkingFolder(const std::string& folder) : m_old(fs::current_path()) {
        fs::current_path(folder);
    }
    ~ScopedWorkingFolder() { fs::current_path(m_old); }

private:
    fs::path m_old;
};

TEST_F(RunBranches, ARelativeWorktreeTextRemovesTheRunsWorktreeNotTheOneItNamesInTheRepository) {
    const std::string run = prepare("run")["worktreePath"].get<std::string>();
    // The user's own worktree, inside the repository, of the same name, with work in it.
    git(m_repos.clone, {"worktree", "add", "-q", "-b", "mine", m_repos.clone + "/run"});
    test_support::write_file(m_repos.clone + "/run/unsaved-work", "precious");

    // "run" read against the desktop's working folder is the run's worktree.
    ScopedWorkingFolder here(fs::path(run).parent_path().string());
    ASSERT_TRUE(remove_worktree(state, m_repos.clone, "run"));
    EXPECT_FALSE(fs::exists(run));
    EXPECT_EQ(test_support::read_file(m_repos.clone + "/run/unsaved-work"), "precious");
    EXPECT_NE(git(m_repos.clone, {"worktree", "list", "--porcelain"})
                  .find("worktree " + m_repos.clone + "/run\n"),
              std::string::npos);
}

} // namespace
} // namespace corvantile
