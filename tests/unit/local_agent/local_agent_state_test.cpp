/*
 * Checks the state shared by the commands that drive local agents: the table of live runs, the
 * folder sets, the approvals and the lock around each of them. A session id can have one run at a
 * time; a clone shares the run's handles, so they outlive its removal from the table. Folder paths
 * compare by their components and not by their text. In debug builds, taking a second member's
 * lock while holding one panics.
 */
#include "local_agent/local_agent_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace corvantile {
namespace {

const std::string kSession = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";

// F_GETFD fails for a closed descriptor. The answer holds just for that moment, because the number
// can be handed out again by the next open, so the tests ask straight after the close.
bool fd_is_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(LocalAgentState, StartsEmpty) {
    LocalAgentState state;
    EXPECT_TRUE(state.runs.copy().empty());
    EXPECT_TRUE(state.validated_dirs.copy().empty());
    EXPECT_TRUE(state.app_dirs.copy().empty());
    EXPECT_TRUE(state.approvals.copy().empty());
    EXPECT_EQ(state.worktree_repos.copy().size(), 0u);
    EXPECT_FALSE(state.picked_dirs.copy().has_value());
}

// A refused insert must leave the first run untouched, which is why the harness is checked and not
// just the result. Removal hands the run back and frees the id for the second one.
TEST(LocalAgentState, ASessionIdHoldsOneRunUntilItIsRemoved) {
    LocalAgentState state;
    LiveRun first;
    first.harness = Harness::codex;
    EXPECT_TRUE(state.insert_run_if_free(kSession, first));
    LiveRun second;
    second.harness = Harness::pi;
    EXPECT_FALSE(state.insert_run_if_free(kSession, second));
    ASSERT_TRUE(state.clone_run(kSession));
    EXPECT_EQ(state.clone_run(kSession)->harness, Harness::codex);

    auto removed = state.remove_run(kSession);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->harness, Harness::codex);
    EXPECT_FALSE(state.has_run(kSession));
    EXPECT_TRUE(state.insert_run_if_free(kSession, second));
    EXPECT_EQ(state.clone_run(kSession)->harness, Harness::pi);
}

// Looking for a free id and inserting have to be one step under the lock; done separately, two
// threads could both find it free.
TEST(LocalAgentState, RacingInsertsLetExactlyOneRunIn) {
    LocalAgentState state;
    std::atomic<int> winners = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            LiveRun run;
            run.harness = static_cast<Harness>(i);
            if (state.insert_run_if_free(kSession, std::move(run)))
                ++winners;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(winners.load(), 1);
    EXPECT_EQ(state.runs.copy().size(), 1u);
}

// Taking the runs empties the table, so an id that was in use can be inserted again at once.
TEST(LocalAgentState, TakeAllRunsFreesEverySessionId) {
    LocalAgentState state;
    ASSERT_TRUE(state.insert_run_if_free("a", {}));
    ASSERT_TRUE(state.insert_run_if_free("b", {}));
    auto taken = state.take_all_runs();
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_FALSE(state.has_run("a"));
    EXPECT_TRUE(state.insert_run_if_free("a", {}));
}

TEST(LocalAgentState, ClonedHandlesOutliveTheEntry) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    LocalAgentState state;
    LiveRun run;
    // The holder takes over the write end and closes it when its last owner goes. The read end was
    // closed earlier, as nothing here reads.
    run.stdin_holder = std::make_shared<StdinHolder>(fds[1]);
    ASSERT_TRUE(state.insert_run_if_free(kSession, std::move(run)));

    auto clone = state.clone_run(kSession);
    ASSERT_TRUE(clone);
    (void)state.remove_run(kSession);
    // The command that cloned the handles can still write: the descriptor is open.
    EXPECT_TRUE(fd_is_open(fds[1]));
    clone.reset();
    // The last owner closed it.
    EXPECT_FALSE(fd_is_open(fds[1]));
}

// Once closed, the holder keeps -1 instead of the old number. A second close on the old number
// could hit a descriptor that has since been opened for something else.
TEST(StdinHolder, CloseIsIdempotent) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]);
    StdinHolder holder(fds[1]);
    holder.close();
    EXPECT_FALSE(fd_is_open(fds[1]));
    holder.close();
    std::lock_guard lock(holder.mutex());
    EXPECT_EQ(holder.fd(), -1);
}

// Doubled and trailing slashes make no difference, so "/src//repo/" finds "/src/repo", also inside
// an approval key. The other fields still count: the same folder with another permission mode is a
// different approval.
TEST(LocalAgentState, FolderMembersCompareByComponents) {
    LocalAgentState state;
    state.validated_dirs.with([](PathSet& set) { path_set_insert(set, "/src/repo"); });
    EXPECT_TRUE(
        state.validated_dirs.with([](const PathSet& set) { return set.contains("/src//repo/"); }));
    state.approvals.with([](auto& set) {
        set.insert(ApprovalKey{"claude", "/src/repo", PermissionMode::manual, true, false});
    });
    EXPECT_TRUE(state.approvals.with([](const auto& set) {
        return set.contains(
            ApprovalKey{"claude", "/src/repo/", PermissionMode::manual, true, false});
    }));
    EXPECT_FALSE(state.approvals.with([](const auto& set) {
        return set.contains(ApprovalKey{"claude", "/src/repo", PermissionMode::auto_, true, false});
    }));
}

#ifndef NDEBUG
// The inner copy() needs the lock of app_dirs while with() still holds that of runs. The test is
// compiled only when NDEBUG is not defined.
TEST(LocalAgentState, HoldingTwoMemberLocksPanics) {
    LocalAgentState state;
    EXPECT_THROW(state.runs.with([&](auto&) { return state.app_dirs.copy(); }), Panic);
    // The locks were released by the unwinding: both members can be used again.
    EXPECT_TRUE(state.app_dirs.copy().empty());
    EXPECT_TRUE(state.runs.copy().empty());
}
#endif

} // namespace
} // namespace corvantile
