#include "local_agent/local_agent_state.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace corvantile {
namespace {

using namespace std::chrono_literals;

TEST(LiveRun, ACommandStopsARunThroughClonedHandles) {
    auto spawned = Child::spawn(ChildCommand("sleep")
                                    .arg("30")
                                    .stdin_mode(ChildStdio::kPipe)
                                    .session(ChildSession::kNewGroup));
    ASSERT_TRUE(spawned) << spawned.error();
    const pid_t pid = spawned->pid();
    UniqueFd input = spawned->take_stdin();

    LocalAgentState state;
    LiveRun run;
    run.child = std::make_shared<Guarded<Child>>(std::move(spawned.value()));
    run.stdin_holder = std::make_shared<StdinHolder>(input.release());
    run.harness = Harness::codex;
    ASSERT_TRUE(state.insert_run_if_free("session", std::move(run)));

    // Clone under the map's lock, act with it released.
    auto clone = state.clone_run("session");
    ASSERT_TRUE(clone);
    clone->stdin_holder->close();
    clone->child->with([](Child& child) {
        EXPECT_TRUE(child.signal_group(SIGKILL));
        auto status = child.wait_for(3s);
        ASSERT_TRUE(status && status.value());
        EXPECT_EQ(status.value()->signal, SIGKILL);
    });
    EXPECT_EQ(clone->child->with([](Child& child) { return child.pid(); }), pid);

    // The exit watcher's part: the entry goes, and the session id is free again.
    ASSERT_TRUE(state.remove_run("session"));
    EXPECT_FALSE(state.has_run("session"));

#ifndef NDEBUG
    // Reaching into the child while the map is locked breaks the one-lock rule.
    ASSERT_TRUE(state.insert_run_if_free("session", *clone));
    EXPECT_THROW(state.runs.with([](auto& runs) { runs.at("session").child->with([](Child&) {}); }),
                 Panic);
#endif
}

} // namespace
} // namespace corvantile
