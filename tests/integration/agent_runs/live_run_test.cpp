#include "local_agent/local_agent_state.hpp"
#include "test_support/process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

namespace corvantile {
namespace {

using namespace std::chrono_literals;

using test_support::process_gone;

TEST(LiveRun, StoppingARunKillsAndWaitsWhileTheExitWatcherWaitsToo) {
    // The agent program with a child of its own in its group, as agent programs have.
    auto spawned = Child::spawn(ChildCommand("sh")
                                    .args({"-c", "sleep 30 & echo $!; wait"})
                                    .stdin_mode(ChildStdio::kPipe)
                                    .stdout_mode(ChildStdio::kPipe)
                                    .session(ChildSession::kNewGroup));
    ASSERT_TRUE(spawned) << spawned.error();
    UniqueFd input = spawned->take_stdin();
    UniqueFd output = spawned->take_stdout();
    const int input_fd = input.get();

    LocalAgentState state;
    LiveRun run;
    run.child = std::make_shared<Child>(std::move(spawned.value()));
    run.stdin_holder = std::make_shared<StdinHolder>(input.release());
    run.harness = Harness::codex;
    ASSERT_TRUE(state.insert_run_if_free("session", std::move(run)));

    char pid_text[32] = {};
    ASSERT_GT(::read(output.get(), pid_text, sizeof pid_text - 1), 0);
    const pid_t grandchild = std::atoi(pid_text);
    ASSERT_GT(grandchild, 0);

    // The exit watcher holds its own handles and blocks in a wait of its own, with no lock
    // that could keep the stop out.
    auto watched = state.clone_run("session");
    ASSERT_TRUE(watched);
    std::optional<ExitStatus> seen_by_watcher;
    std::thread watcher([child = watched->child, &seen_by_watcher] {
        if (auto status = child->wait())
            seen_by_watcher = *status;
    });

    // The stop: handles cloned under the map's lock, the kill and the wait with it released.
    auto stopping = state.clone_run("session");
    ASSERT_TRUE(stopping);
    kill_run_group(*stopping->child, *stopping->stdin_holder);
    watcher.join();

    ASSERT_TRUE(stopping->child->status());
    EXPECT_EQ(stopping->child->status()->signal, SIGKILL);
    EXPECT_EQ(seen_by_watcher, stopping->child->status());
    EXPECT_TRUE(process_gone(grandchild)) << "the whole group is stopped";
    std::lock_guard lock(stopping->stdin_holder->mutex());
    EXPECT_EQ(stopping->stdin_holder->fd(), -1);
    EXPECT_EQ(::fcntl(input_fd, F_GETFD), -1) << "the input pipe is closed";
}

#ifndef NDEBUG
TEST(LiveRun, StoppingARunUnderTheMapsLockPanics) {
    auto spawned = Child::spawn(ChildCommand("sleep").arg("30"));
    ASSERT_TRUE(spawned) << spawned.error();
    LocalAgentState state;
    LiveRun run;
    run.child = std::make_shared<Child>(std::move(spawned.value()));
    run.stdin_holder = std::make_shared<StdinHolder>(-1);
    ASSERT_TRUE(state.insert_run_if_free("session", run));
    EXPECT_THROW(state.runs.with([](auto& runs) {
        auto& held = runs.at("session");
        kill_run_group(*held.child, *held.stdin_holder);
    }),
                 Panic);
    EXPECT_FALSE(run.child->status()) << "nothing was done under the lock";
    kill_run_group(*run.child, *run.stdin_holder);
}
#endif

} // namespace
} // namespace corvantile
