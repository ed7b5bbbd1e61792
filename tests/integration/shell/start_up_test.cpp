#include "agent_programs/git_runner.hpp"
#include "agent_programs/login_shell_env.hpp"
#include "agent_runs/agent_runs.hpp"
#include "application/install_subsystems.hpp"
#include "shell/app_events.hpp"
#include "shell/launch_state.hpp"
#include "shell/setup.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace corvantile {
namespace {

using namespace std::chrono_literals;

using test_support::ScopedEnv;

// What the application runs at start-up (its subsystems, then set-up) leaves git children with
// the login shell's environment: a git that only the login profile's search path knows is
// the one that runs, and the capture behind it is the one set-up started.
TEST(StartUp, GitChildrenGetTheLoginShellEnvironmentSetUpCaptured) {
    test_support::TempDir home;
    std::filesystem::create_directories(home.path() + "/bin");
    test_support::write_file(home.path() + "/bin/git", "#!/bin/sh\necho login-shell-git\n");
    ::chmod((home.path() + "/bin/git").c_str(), 0755);
    test_support::write_file(home.path() + "/.bash_profile", "export PATH=\"$HOME/bin:$PATH\"\n");
    ScopedEnv home_variable("HOME", home.path());
    ScopedEnv shell_variable("SHELL", "/bin/bash");
    // The runs' private folder goes in a runtime folder of the test's own, not under /tmp.
    test_support::TempDir runtime;
    ScopedEnv runtime_variable("XDG_RUNTIME_DIR", runtime.path());
    LaunchState state;
    install_subsystems(state.subsystems);
    observe_lifecycle(state);
    test_support::FakeApp app;
    ASSERT_TRUE(setup_app(state, app));

    // Set-up started the sweep, and with it the capture, on a thread of its own and does not
    // wait for it; the launcher's wait for the sweep is the barrier.
    auto* runs = dynamic_cast<LocalAgentRuns*>(state.subsystems.agent_runs.get());
    ASSERT_TRUE(runs) << "the application's own agent runs";
    runs->wait_for_stale_sweep();
    const LoginShellEnv& login = runs->login_shell();
    ASSERT_EQ(login.captures_run(), 1) << "set-up started no capture";

    auto out = runs->state().git.command(home.path(), {"--version"}, 10s);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, "login-shell-git");
    EXPECT_EQ(login.captures_run(), 1) << "git waited for set-up's capture";
}

} // namespace
} // namespace corvantile
