/*
 * Runs real shells, either bash or small fixture scripts, on a fixture home and checks what
 * LoginShellEnv makes of the environment they print. A test sets up the home and the settings,
 * then starts the capture through get or apply. A successful capture is kept and shared by later
 * and concurrent callers; a failed one gives an empty map and one log line, and the next call
 * tries again. A profile must therefore be in place before the first successful capture, as later
 * changes to it are not seen.
 */
#include "agent_programs/login_shell_env.hpp"

#include "test_support/fixture_home.hpp"
#include "test_support/log_lines.hpp"
#include "test_support/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "test_support/child_env.hpp"

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::fixture;
using test_support::FixtureHome;
using test_support::LogLines;

const std::string kFailureLine = "local-agent: could not read the login shell's environment";

class LoginShellCapture : public testing::Test {
protected:
    LoginShellSettings settings(const std::string& shell) {
        LoginShellSettings s;
        s.shell = shell;
        s.timeout = 5s;
        s.limits.output_after_exit = 200ms;
        // The shell finds its profile through HOME, so this makes it read the fixture's and not
        // the tester's.
        s.shell_env = {{"HOME", home.path()}};
        s.desktop_path = "/usr/bin:/bin:/usr/sbin:/sbin";
        s.log = log.sink();
        return s;
    }

    // Both outlive the LoginShellEnv that each test creates locally, whose settings use the home's
    // path and the log's sink.
    FixtureHome home;
    LogLines log;
};

TEST_F(LoginShellCapture, KeepsTheProfilesSelectionOnceAndForAll) {
    home.copy_profile("values.bash_profile");
    LoginShellEnv login(settings("/bin/bash"));

    EnvMap env = login.get();
    // The greeting printed before the listing is ignored; a value keeps its own "=" signs.
    EXPECT_EQ(env["SSL_CERT_FILE"], "key=value=more");
    // The limit is inclusive: 32,768 bytes are kept, and one byte more drops the variable instead
    // of shortening it.
    EXPECT_EQ(env["SSL_CERT_DIR"].size(), 32768u);
    // Absent names are checked with contains, because operator[] would add an empty entry and the
    // comparison with a second get() below would fail.
    EXPECT_FALSE(env.contains("NODE_EXTRA_CA_CERTS")) << "32,769 bytes is one too many";
    EXPECT_FALSE(env.contains("NO_PROXY")) << "an empty value is not kept";
    EXPECT_FALSE(env.contains("EDITOR"));
    EXPECT_EQ(env["HTTPS_PROXY"], "http://proxy.invalid:3128");
    // The captured PATH is kept as the profile wrote it, with repeats, an empty entry and relative
    // ones. Only apply tidies it.
    EXPECT_EQ(env["PATH"], "/fixture/a:/fixture/a:/usr/bin::/bin:relative/bin:.");

    // The log names the variables and never their values.
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("local-agent: login shell sets [")) << lines[0];
    EXPECT_NE(lines[0].find(R"("CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CONFIG_DIR", "CODEX_HOME")"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(lines[0].find("fixture-token"), std::string::npos);
    EXPECT_EQ(lines[0].find("/fixture/codex"), std::string::npos);

    // Kept after the first success: no second shell, even when the profile changes.
    home.write(".bash_profile", "export GH_HOST=changed\n");
    EXPECT_EQ(login.get(), env);
    // Counts the captures that were tried, failed ones included.
    EXPECT_EQ(login.captures_run(), 1);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(LoginShellCapture, ApplyMergesThePathAndHandsOutTheProgramsRow) {
    home.copy_profile("values.bash_profile");
    LoginShellEnv login(settings("/bin/bash"));
    // Stands in for the desktop's environment, which a child would have without the login shell.
    const std::vector<std::string> base = {"PATH=/usr/bin:/bin", "NO_PROXY=desktop-value",
                                           "EDITOR=desktop-editor"};
    auto child_env = [&](const ChildCommand& command) {
        return test_support::environment_of(command, base);
    };

    ChildCommand git("git");
    login.apply(git, std::nullopt);
    auto env = child_env(git);
    // Repeats of the login value stay; relative and empty entries are gone.
    EXPECT_EQ(env["PATH"], "/fixture/a:/fixture/a:/usr/bin:/bin:/usr/sbin:/sbin");
    // The profile's empty NO_PROXY was not kept, so it does not wipe out the desktop's value.
    EXPECT_EQ(env["NO_PROXY"], "desktop-value");
    EXPECT_EQ(env["EDITOR"], "desktop-editor");
    // Without a harness the command gets no variable that belongs to one, though the capture holds
    // them.
    EXPECT_FALSE(env.contains("CODEX_HOME"));
    EXPECT_FALSE(env.contains("GH_HOST"));

    ChildCommand copilot("copilot");
    login.apply(copilot, Harness::copilot);
    EXPECT_EQ(child_env(copilot)["GH_HOST"], "github.fixture");

    ChildCommand claude("claude");
    login.apply(claude, Harness::claude);
    env = child_env(claude);
    EXPECT_EQ(env["CLAUDE_CONFIG_DIR"], "/fixture/claude");
    EXPECT_EQ(env["CLAUDE_CODE_OAUTH_TOKEN"], "fixture-token");
    EXPECT_FALSE(env.contains("CODEX_HOME"));
}

TEST_F(LoginShellCapture, RunsAnInteractiveLoginShell) {
    home.copy_profile("values.bash_profile");
    LoginShellEnv login(settings(fixture("shells/record_args.sh")));
    EXPECT_FALSE(login.get().empty());
    // The script writes down one argument per line. The two markers set the listing apart from
    // whatever the profile prints, and env -0 ends each entry with a NUL, so a value may contain
    // line breaks.
    EXPECT_EQ(test_support::read_file(home / "shell-args"),
              "-i\n-l\n-c\nprintf '%s' '__CORVANTILE_SHELL_ENV__'; /usr/bin/env -0; printf "
              "'%s' '__CORVANTILE_SHELL_ENV__'\n");
}

TEST_F(LoginShellCapture, AFailingExitAfterBothMarkersStillCounts) {
    home.copy_profile("values.bash_profile");
    LoginShellEnv login(settings(fixture("shells/exit_1.sh")));
    EXPECT_EQ(login.get()["CODEX_HOME"], "/fixture/codex");
}

TEST_F(LoginShellCapture, FailuresLogOnceEachAndAreTriedAgain) {
    struct Case {
        const char* name;
        std::string shell;
    };
    const Case cases[] = {
        {"one marker only", fixture("shells/one_marker.sh")},
        {"missing shell", home / "no-such-shell"},
        {"empty SHELL", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A log for each case, so that the lines of an earlier case are not counted.
        LogLines lines;
        auto s = settings(c.shell);
        s.log = lines.sink();
        LoginShellEnv login(std::move(s));
        EXPECT_TRUE(login.get().empty());
        EXPECT_TRUE(login.get().empty());
        // Nothing is kept after a failure, so two calls mean two shells tried and two log lines.
        EXPECT_EQ(login.captures_run(), 2);
        EXPECT_EQ(lines.lines(), (std::vector<std::string>{kFailureLine, kFailureLine}));

        // Nothing captured: a child command is left as it was.
        ChildCommand command("git");
        // Placed after the counts, because apply starts a capture of its own when none is kept.
        login.apply(command, Harness::codex);
        const char* base[] = {"PATH=/desktop", nullptr};
        EXPECT_EQ(command.environment(base), std::vector<std::string>{"PATH=/desktop"});
    }
}

TEST_F(LoginShellCapture, AHangingShellIsKilledWithItsWholeGroup) {
    auto s = settings(fixture("shells/hang.sh"));
    s.timeout = 300ms;
    LoginShellEnv login(std::move(s));
    // The shell never ends by itself: only the time-out lets the capture return.
    EXPECT_TRUE(login.get().empty());
    EXPECT_EQ(log.lines(), std::vector<std::string>{kFailureLine});
    const std::string pid = test_support::read_file(home / "background.pid");
    // Without a pid the next check would ask about process 0 and say nothing about the background
    // job.
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(test_support::process_gone(std::atoi(pid.c_str())))
        << "the shell's background job outlived the time-out";
}

TEST_F(LoginShellCapture, ABackgroundJobHoldingOutputDoesNotHoldTheCapture) {
    home.copy_profile("background.bash_profile");
    // The background job holds the output for good and the time-out is out of reach: a
    // capture that waited for the end of the output would never return.
    auto s = settings("/bin/bash");
    // This leaves the short output_after_exit limit from settings() as what ends the wait for
    // output.
    s.timeout = 24h;
    LoginShellEnv login(std::move(s));
    EnvMap env = login.get();
    EXPECT_EQ(env["SSH_AUTH_SOCK"], "/fixture/agent.sock");
    // Shows that the profile did start its background job, so the capture really faced a held
    // output.
    EXPECT_FALSE(test_support::read_file(home / "background.pid").empty());
}

TEST_F(LoginShellCapture, ConcurrentCallersShareOneShell) {
    home.copy_profile("values.bash_profile");
    LoginShellEnv login(settings("/bin/bash"));
    // Sized in advance: the threads keep references to the elements, which growing the vector
    // would break. Each thread writes only its own element, so no lock is needed.
    std::vector<EnvMap> results(4);
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&login, &result] { result = login.get(); });
    for (auto& t : threads)
        t.join();
    // Read after every thread has been joined, when all four calls are over.
    EXPECT_EQ(login.captures_run(), 1);
    for (const auto& result : results) {
        EXPECT_FALSE(result.empty());
        EXPECT_EQ(result, results[0]);
    }
}

} // namespace
} // namespace corvantile
