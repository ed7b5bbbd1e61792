/*
 * Starts a separate probe program under controlled conditions and judges process start and panic
 * handling by what it leaves behind: its wait status, its two output streams and the log under its
 * home folder. A child process is needed because the cases involve death by signal, closed
 * descriptors and inherited signal dispositions, which would disturb the test runner itself. Each
 * test names a probe behaviour and passes it to run_probe, which spawns, drains, waits and then
 * reads the log. Except where a run without a home is the point, a test gives the probe a
 * temporary folder as HOME.
 */
#include "base/run_with_timeout.hpp"
#include "config/build_settings.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace {
// log stays empty when the probe was started without a home.
struct ProbeRun {
    int status = -1;
    std::string out, err, log;
};

// Runs the probe with the given environment (NAME=value entries) and returns what it left.
// `launcher` is the program and arguments that start it (the probe path and `what` follow);
// empty to start it directly.
ProbeRun run_probe(const std::string& what, const std::string& home,
                   std::vector<std::string> env = {}, bool close_stdin = false,
                   bool close_stdout_reader = false, std::vector<std::string> launcher = {}) {
    ProbeRun run;
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in the child in the order they are added. The probe then starts with no
    // descriptor 0 at all, so the next file it opened would take that number.
    if (close_stdin)
        posix_spawn_file_actions_addclose(&fa, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // An empty home leaves HOME unset, which is a different case from HOME set to an empty string.
    if (!home.empty())
        env.push_back("HOME=" + home);
    env.push_back("PATH=/usr/bin:/bin");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // The probe path and its argument go last, so a launcher can run them as its own arguments.
    // With the bash launcher below, "launcher" becomes $0 and "$@" expands to the probe path and
    // `what`.
    launcher.push_back(SHELL_PROBE);
    launcher.push_back(what);
    std::vector<char*> argv;
    for (auto& a : launcher)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);
    // The child's copy of the read end closed at exec, so this leaves the pipe without a reader.
    // Writing to it then raises SIGPIPE, or fails with EPIPE where that signal is ignored.
    if (close_stdout_reader)
        ::close(out[0]);
    auto drain = [](int fd, std::string& into) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            into.append(buf, static_cast<size_t>(n));
        ::close(fd);
    };
    if (!close_stdout_reader)
        drain(out[0], run.out);
    drain(err[0], run.err);
    ::waitpid(pid, &run.status, 0);
    // Read only after waitpid, when the probe can add nothing more.
    if (!home.empty())
        run.log = corvantile::test_support::read_file(home + "/.local/state/Corvantile/shell.log");
    return run;
}

const std::string kLaunch = "launch v0.9.13 -> ";
} // namespace

TEST(ProcessStart, PanicLinesForTextAndNonTextPayloads) {
    struct Case {
        const char* what;
        const char* message;
        bool has_location;
    };
    for (Case c : {Case{"panic-text", "the sky fell", true},
                   Case{"panic-number", "<non-string panic payload>", false}}) {
        corvantile::test_support::TempDir home;
        auto run = run_probe(c.what, home.path());
        // The previous handler still runs: the process aborts as before.
        ASSERT_TRUE(WIFSIGNALED(run.status)) << c.what;
        EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
        const std::string location =
            c.has_location ? std::string("shell_probe.cpp:") : std::string("<unknown location>");
        const std::string log_prefix = "PANIC v0.9.13 at ";
        EXPECT_TRUE(run.log.starts_with(kLaunch)) << run.log;
        auto at = run.log.find(log_prefix);
        ASSERT_NE(at, std::string::npos) << run.log;
        // Cuts one line out of the log. If no newline follows, the length is huge and substr stops
        // at the end of the text.
        const std::string log_line = run.log.substr(at, run.log.find('\n', at) - at);
        EXPECT_NE(log_line.find(location), std::string::npos) << log_line;
        EXPECT_TRUE(log_line.ends_with(std::string(": ") + c.message)) << log_line;
        const auto err_at = run.err.find("[corvantile] PANIC at ");
        ASSERT_NE(err_at, std::string::npos) << run.err;
        const std::string err_line = run.err.substr(err_at, run.err.find('\n', err_at) - err_at);
        // Both sinks must agree on everything after their own prefix: a log line "PANIC v0.9.13 at
        // X: the sky fell" requires "[corvantile] PANIC at X: the sky fell" on stderr.
        EXPECT_EQ(err_line, "[corvantile] PANIC at " + log_line.substr(log_prefix.size()));
    }
}

TEST(ProcessStart, PanicInATaskEndsOnlyThatTask) {
    corvantile::test_support::TempDir home;
    auto run = run_probe("task-panic", home.path());
    ASSERT_TRUE(WIFEXITED(run.status));
    // The second line directly after the panic line shows that the process went on running and
    // logging.
    EXPECT_NE(run.log.find(": task broke\nstill alive\n"), std::string::npos) << run.log;
}

TEST(ProcessStart, ClosedStdinIsReopenedOnDevNull) {
    corvantile::test_support::TempDir home;
    auto run = run_probe("stdio", home.path(), {}, /*close_stdin=*/true);
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(run.out, "fd0=/dev/null\n");
    EXPECT_TRUE(run.log.starts_with(kLaunch));
}

TEST(ProcessStart, VanishedReaderMakesWritesFailInsteadOfKilling) {
    corvantile::test_support::TempDir home;
    auto run = run_probe("epipe", home.path(), {}, false, /*close_stdout_reader=*/true);
    // Death by SIGPIPE would make WIFEXITED false. The evidence is taken from the log because
    // stdout has no reader here.
    ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
    EXPECT_NE(run.log.find("write failed with EPIPE"), std::string::npos) << run.log;
}

TEST(ProcessStart, ChildrenCanBeWaitedForWhenTheLauncherIgnoresSigchld) {
    // bash's `trap ''` sets the disposition to "ignore", which exec hands on.
    const std::vector<std::string> ignoring = {"/bin/bash", "-c", "trap '' CHLD; exec \"$@\"",
                                               "launcher"};
    // A control for the test's own premise: grep replaces the shell through exec and prints the
    // ignored-signal mask it inherited.
    corvantile::ChildCommand control("/bin/bash");
    control.args({"-c", "trap '' CHLD; exec grep SigIgn /proc/self/status"});
    auto seen = corvantile::run_with_timeout(control, std::chrono::seconds(10));
    ASSERT_TRUE(seen);
    // The line reads "SigIgn:", a tab, then hex digits; stoull skips the tab. Signal n is bit n -
    // 1, so with SIGCHLD as 17 the mask has 0x10000 set.
    const auto mask =
        std::stoull(seen->stdout_bytes.substr(seen->stdout_bytes.find('\t')), nullptr, 16);
    ASSERT_NE(mask & (1ull << (SIGCHLD - 1)), 0u) << "the launcher really ignores SIGCHLD";

    corvantile::test_support::TempDir home;
    for (const auto& launcher : {std::vector<std::string>{}, ignoring}) {
        SCOPED_TRACE(launcher.empty() ? "started directly" : "started with SIGCHLD ignored");
        auto run = run_probe("child-run", home.path(), {}, false, false, launcher);
        ASSERT_TRUE(WIFEXITED(run.status));
        // While SIGCHLD is ignored the kernel discards the status of ended children and waitpid
        // fails with ECHILD, so code 3 can be reported only if the disposition was reset.
        EXPECT_EQ(run.out, "code 3: ran\n");
    }
}

TEST(ProcessStart, NoHomeMeansNoLogAndANormalRun) {
    auto run = run_probe("app-url", "");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

TEST(ProcessStart, AddressVariableInTheEnvironmentChangesNothing) {
    corvantile::test_support::TempDir home;
    auto run =
        run_probe("app-url", home.path(), {"CORVANTILE_APP_URL=https://elsewhere.example.net"});
    ASSERT_TRUE(WIFEXITED(run.status));
    // The whole log is searched, so the foreign address may not turn up in a later line either.
    EXPECT_EQ(run.log.find("elsewhere"), std::string::npos) << run.log;
    // The launch line is the log's first line.
    EXPECT_TRUE(run.log.starts_with(kLaunch + std::string(corvantile::build::kAddressText) +
                                    " (titlebar inset 28px)\n"))
        << run.log;
}
