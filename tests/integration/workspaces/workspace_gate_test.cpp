#include "workspaces/workspace_gate.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {
namespace {

TEST(WorkspaceGate, PassesOnlyFoldersAcceptedInThisLaunch) {
    std::string pattern = ::testing::TempDir() + "cv-gate-XXXXXX";
    char* real = ::realpath(::mkdtemp(pattern.data()), nullptr);
    const std::string root = real;
    std::free(real);
    for (const char* folder : {"/repo", "/repo/sub", "/app", "/other", "/worktree"})
        ::mkdir((root + folder).c_str(), 0755);
    ::symlink((root + "/repo").c_str(), (root + "/repo-link").c_str());

    LocalAgentState state;
    state.validated_dirs.with([&](PathSet& set) {
        path_set_insert(set, root + "/repo");
        path_set_insert(set, root + "/worktree");
    });
    state.app_dirs.with([&](PathSet& set) { path_set_insert(set, root + "/app"); });
    // Held by a member the gate does not ask: not accepted by this launch's gate.
    state.worktree_repos.with([&](auto& map) { map.set(root + "/other", root + "/repo"); });

    const std::string refused = "directory has not been validated as this workspace's repo";
    struct Case {
        const char* name;
        std::string path;
        std::string answer; // the canonical path, or the error sentence
        bool passes;
    } cases[] = {
        {"a validated repository", root + "/repo", root + "/repo", true},
        {"through a link", root + "/repo-link", root + "/repo", true},
        {"with a trailing separator", root + "/repo/", root + "/repo", true},
        {"with . and .. components", root + "/repo/sub/./..//", root + "/repo", true},
        {"a prepared app folder", root + "/app", root + "/app", true},
        {"a run worktree", root + "/worktree", root + "/worktree", true},
        {"a subfolder of a validated repository", root + "/repo/sub", refused, false},
        {"a folder accepted by nobody", root + "/other", refused, false},
        {"a missing folder", root + "/none", "bad path: No such file or directory", false},
        {"an empty path", "", "bad path: No such file or directory", false},
        {"a NUL inside", root + "/repo" + std::string(1, '\0') + "x", "bad path: Invalid argument",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = check_workspace_dir(state, c.path);
        ASSERT_EQ(result.ok(), c.passes);
        EXPECT_EQ(c.passes ? result.value() : result.error(), c.answer);
    }

    // A folder taken out of the state (a worktree that was removed) no longer passes.
    state.validated_dirs.with([&](PathSet& set) { set.erase(root + "/worktree"); });
    auto removed = check_workspace_dir(state, root + "/worktree/");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), refused);

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

} // namespace
} // namespace corvantile
