#include "local_agent/agent_startup.hpp"
#include "local_agent/git_runner.hpp"

#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace corvantile;
using namespace std::chrono_literals;

// After start-up, git children run in the login shell's environment: a git that only the
// login profile's search path knows is the one that runs.
TEST(AgentStartup, GitChildrenGetTheLoginShellEnvironment) {
    test_support::TempDir home;
    std::filesystem::create_directories(home.path() + "/bin");
    test_support::write_file(home.path() + "/bin/git", "#!/bin/sh\necho login-shell-git\n");
    ::chmod((home.path() + "/bin/git").c_str(), 0755);
    test_support::write_file(home.path() + "/.bash_profile",
                             "export PATH=\"$HOME/bin:$PATH\"\n");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("SHELL", "/bin/bash", 1);

    start_local_agent();
    auto out = git_command(home.path(), {"--version"}, 10s);
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(*out, "login-shell-git");
}
