#include "base/child_process.hpp"
#include "base/run_with_timeout.hpp"
#include "test_support/process.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test_support::process_gone;
using test_support::read_file;
using test_support::TempDir;

ChildCommand shell(const std::string& script) {
    ChildCommand command("sh");
    command.arg("-c").arg(script);
    return command;
}

std::vector<std::string> open_fds(pid_t pid) {
    std::vector<std::string> names;
    std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

struct Outcome {
    const char* name;
    ChildCommand command;
    std::chrono::milliseconds timeout;
    bool answers;
    std::optional<int> code;
    std::optional<int> signal;
    std::string out;
    std::size_t err_size;
};

TEST(RunWithTimeout, AnswersAsTheChildEnded) {
    const std::string mib = "head -c 1048576 /dev/zero | tr '\\0' e >&2; echo done";
    Outcome cases[] = {
        {"output and exit 0", shell("printf out; printf err >&2"), 5s, true, 0, {}, "out", 3},
        {"exit code 3", shell("echo x; exit 3"), 5s, true, 3, {}, "x\n", 0},
        {"death by a signal", shell("kill -TERM $$"), 5s, true, {}, SIGTERM, "", 0},
        {"a time-out answers nothing, output or not",
         shell("echo partial; exec sleep infinity"),
         300ms,
         false,
         {},
         {},
         "",
         0},
        {"1 MiB on stderr before stdout", shell(mib), 10s, true, 0, {}, "done\n", 1 << 20},
        {"a missing program by path",
         ChildCommand("/nonexistent/corvantile-prog"),
         5s,
         false,
         {},
         {},
         "",
         0},
        {"a missing program by name",
         ChildCommand("corvantile-no-such-program"),
         5s,
         false,
         {},
         {},
         "",
         0},
    };
    // A child that outlives its time-out never ends by itself: a time-out that fails to act
    // hangs the test, whatever the machine's load.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_with_timeout(c.command, c.timeout, {.output_after_exit = 200ms});
        ASSERT_EQ(result.has_value(), c.answers);
        if (!result)
            continue;
        EXPECT_EQ(result->status.code, c.code);
        EXPECT_EQ(result->status.signal, c.signal);
        EXPECT_EQ(result->status.success(), c.code == 0);
        EXPECT_EQ(result->stdout_bytes, c.out);
        EXPECT_EQ(result->stderr_bytes.size(), c.err_size);
    }
}

TEST(RunWithTimeout, ATimeOutKillsTheWholeProcessGroup) {
    TempDir dir;
    std::string pid_file = dir.path() + "/pid";
    // Never ends by itself: only the time-out lets the call return.
    auto result =
        run_with_timeout(shell("sleep infinity & echo $! > '" + pid_file + "'; wait"), 300ms);
    EXPECT_FALSE(result);
    pid_t grandchild = std::atoi(read_file(pid_file).c_str());
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(process_gone(grandchild));
}

TEST(RunWithTimeout, AGrandchildHoldingThePipeDoesNotHoldTheCall) {
    // The shell ends at once; its background job keeps both pipes open for good, and the
    // time-out is out of reach: only the grace after the exit lets the call return.
    auto start = Clock::now();
    auto result =
        run_with_timeout(shell("sleep infinity & echo $!"), 24h, {.output_after_exit = 200ms});
    auto took = Clock::now() - start;
    ASSERT_TRUE(result);
    pid_t grandchild = std::atoi(result->stdout_bytes.c_str());
    if (grandchild > 0)
        ::kill(grandchild, SIGKILL);
    EXPECT_TRUE(result->status.success());
    EXPECT_GE(took, 200ms);
}

TEST(RunWithTimeout, AFloodingChildIsStoppedAtTheCapOrTheTimeLimit) {
    TempDir dir;
    const std::string pid_file = dir.path() + "/pid";
    // The flood runs as a grandchild, so its death shows that the whole group was killed.
    auto in_group = [&](const std::string& flood) {
        return shell(flood + " & echo $! > '" + pid_file + "'; wait");
    };
    const std::string never_dry = std::string("'") + FLOOD_CHILD + "'";
    struct Case {
        const char* name;
        ChildCommand command;
        std::chrono::milliseconds timeout;
        std::size_t cap;
    } cases[] = {
        // The time limit out of reach: only the cap ends these.
        {"cat /dev/zero passes the cap", in_group("cat /dev/zero"), 24h, 1 << 20},
        {"the same on stderr", in_group("cat /dev/zero >&2"), 24h, 1 << 20},
        // Never a moment without bytes to read: only the clock can end the reading.
        {"a pipe that never runs dry outlasts the time limit", in_group(never_dry), 300ms,
         std::size_t{1} << 30},
        {"the same on stderr", in_group(never_dry + " stderr"), 300ms, std::size_t{1} << 30},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(pid_file.c_str());
        auto result = run_with_timeout(c.command, c.timeout,
                                       {.output_after_exit = 200ms, .max_output_bytes = c.cap});
        EXPECT_FALSE(result);
        pid_t flood = std::atoi(read_file(pid_file).c_str());
        ASSERT_GT(flood, 0);
        EXPECT_TRUE(process_gone(flood));
    }
}

TEST(RunWithTimeout, OutputUpToTheCapIsKeptWhole) {
    const ChildRunLimits limits{.output_after_exit = 200ms, .max_output_bytes = 1 << 20};
    struct Case {
        const char* name;
        std::string script;
        bool answers;
    } cases[] = {
        {"exactly the cap on stdout", "head -c 1048576 /dev/zero", true},
        {"exactly the cap on stderr", "head -c 1048576 /dev/zero >&2", true},
        {"one byte more on stdout", "head -c 1048577 /dev/zero", false},
        {"one byte more on stderr", "head -c 1048577 /dev/zero >&2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = run_with_timeout(shell(c.script), 10s, limits);
        ASSERT_EQ(result.has_value(), c.answers);
        if (result) {
            EXPECT_EQ(result->stdout_bytes.size() + result->stderr_bytes.size(), 1u << 20);
        }
    }
}

TEST(RunWithTimeout, ChildrenHaveNoControllingTerminal) {
    // A process of our own that holds a pseudo-terminal as its controlling terminal, as a
    // desktop started from a terminal would.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        GTEST_SKIP() << "no pseudo-terminals here";
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    std::string slave = ::ptsname(master);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int tty = ::open(slave.c_str(), O_RDWR); // becomes the controlling terminal
        if (tty < 0 || ::open("/dev/tty", O_RDWR) < 0)
            ::_exit(10);
        auto reach = [] { return shell("exec 3<>/dev/tty"); };
        auto probed = run_with_timeout(reach(), 5s);
        if (!probed || probed->status.success())
            ::_exit(11);
        // The same child in a group of its own, not a session, still reaches it: the probe
        // above is a real one.
        auto grouped = Child::spawn(reach().session(ChildSession::kNewGroup));
        if (!grouped)
            ::_exit(12);
        auto status = grouped->wait();
        ::_exit(status && status->success() ? 0 : 13);
    }
    int raw = 0;
    ASSERT_EQ(::waitpid(pid, &raw, 0), pid);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
}

TEST(Child, ConcurrentSpawnsLeakNoDescriptors) {
    // Two children spawned at once from two threads, each with all three streams piped.
    std::optional<Child> children[2];
    std::thread spawners[2];
    for (int i = 0; i < 2; ++i) {
        spawners[i] = std::thread([&children, i] {
            auto made = Child::spawn(ChildCommand("cat")
                                         .stdin_mode(ChildStdio::kPipe)
                                         .stdout_mode(ChildStdio::kPipe)
                                         .stderr_mode(ChildStdio::kPipe));
            if (made)
                children[i].emplace(std::move(made.value()));
        });
    }
    for (auto& t : spawners)
        t.join();
    ASSERT_TRUE(children[0] && children[1]);
    // cat opens and closes its locale files while it starts; a leaked descriptor stays.
    const std::vector<std::string> standard{"0", "1", "2"};
    for (auto& child : children) {
        std::vector<std::string> fds;
        for (int attempt = 0; attempt < 100; ++attempt) {
            fds = open_fds(child->pid());
            if (fds == standard)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(fds, standard);
    }

    UniqueFd in0 = children[0]->take_stdin();
    UniqueFd in1 = children[1]->take_stdin();
    ASSERT_TRUE(write_all_fd(in0.get(), "hello", 1s));
    in0.reset(); // end of file for the first child only
    auto first = children[0]->wait_for(3s);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first.value());
    EXPECT_TRUE(first.value()->success());
    UniqueFd out0 = children[0]->take_stdout();
    char buffer[16] = {};
    EXPECT_EQ(::read(out0.get(), buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer), "hello");

    auto second = children[1]->try_wait();
    ASSERT_TRUE(second);
    EXPECT_FALSE(second.value()) << "the second child saw end of file too";
    in1.reset();
    auto ended = children[1]->wait_for(3s);
    ASSERT_TRUE(ended && ended.value());
}

TEST(Child, WritesToAChildThatDoesNotReadGiveUpInTime) {
    // Never reads and never ends: only the time limit lets the write return.
    auto child = Child::spawn(ChildCommand("sleep").arg("infinity").stdin_mode(ChildStdio::kPipe));
    ASSERT_TRUE(child);
    UniqueFd in = child->take_stdin();
    auto written = write_all_fd(in.get(), std::string(8 << 20, 'x'), 200ms);
    EXPECT_FALSE(written);
    child->kill_and_reap();
    EXPECT_EQ(child->status()->signal, SIGKILL);

    // A reader that went away is an error, not the end of the desktop (which ignores SIGPIPE,
    // as prepare_process makes it).
    struct sigaction old_pipe {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    auto gone = Child::spawn(ChildCommand("true").stdin_mode(ChildStdio::kPipe));
    ASSERT_TRUE(gone);
    UniqueFd gone_in = gone->take_stdin();
    ASSERT_TRUE(gone->wait());
    EXPECT_FALSE(write_all_fd(gone_in.get(), "late", 1s));
    ::sigaction(SIGPIPE, &old_pipe, nullptr);
}

TEST(Child, SignalsStopOnceTheChildIsReaped) {
    auto child = Child::spawn(ChildCommand("sleep").arg("30"));
    ASSERT_TRUE(child);
    EXPECT_EQ(::getpgid(child->pid()), child->pid());
    EXPECT_EQ(::getsid(child->pid()), child->pid());
    EXPECT_TRUE(child->signal_group(SIGTERM));
    auto status = child->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGTERM);
    EXPECT_FALSE(child->signal(SIGKILL));
    EXPECT_FALSE(child->signal_group(SIGKILL));
    EXPECT_EQ(child->try_wait().value(), status.value()); // cached, asked again
}

TEST(Child, GetsItsOwnEnvironmentFolderAndSignalState) {
    TempDir dir;
    // A program found through the child's PATH, not the desktop's.
    std::string tool = dir.path() + "/cv-tool";
    std::ofstream(tool) << "#!/bin/sh\n"
                           "pwd; echo \"${KEEP-unset} ${GONE-unset} ${ADDED-unset}\"\n"
                           "grep -E '^Sig(Ign|Blk):' /proc/self/status\n";
    ::chmod(tool.c_str(), 0755);
    test_support::ScopedEnv keep("KEEP", "kept");
    test_support::ScopedEnv gone("GONE", "there");

    // The desktop ignores SIGPIPE and this thread blocks SIGUSR1: neither reaches the child.
    struct sigaction old_pipe {};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

    ChildCommand command("cv-tool");
    command.set_env("PATH", dir.path() + ":/usr/bin:/bin")
        .remove_env("GONE")
        .set_env("ADDED", "new")
        .working_dir(dir.path());
    auto result = run_with_timeout(command, 5s);

    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGPIPE, &old_pipe, nullptr);

    ASSERT_TRUE(result);
    std::istringstream lines(result->stdout_bytes);
    std::string pwd, vars, blocked, ignored;
    std::getline(lines, pwd);
    std::getline(lines, vars);
    lines >> blocked >> blocked >> ignored >> ignored;
    EXPECT_EQ(pwd, dir.path());
    EXPECT_EQ(vars, "kept unset new");
    EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u);
    // Signals 1 to 31 only: posix_spawn itself leaves the C library's two internal real-time
    // signals ignored in the child.
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffu, 0u);

    // No PATH at all: the system's default search path, which does not hold cv-tool.
    EXPECT_TRUE(Child::spawn(ChildCommand("true").clear_env()));
    EXPECT_FALSE(Child::spawn(ChildCommand("cv-tool").clear_env()));
    auto missing_dir = Child::spawn(ChildCommand("/bin/true").working_dir(dir.path() + "/none"));
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error(), "No such file or directory");
}

TEST(Child, ACommandHoldingANulByteIsRefusedBeforeItStarts) {
    TempDir dir;
    // Each command would start were its texts read only up to the NUL.
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        ChildCommand command;
        std::string error;
    } cases[] = {
        {"in the program", ChildCommand("/bin/true" + nul + "x"),
         "the program name holds a NUL byte"},
        {"in an argument", ChildCommand("/bin/echo").arg("main" + nul + "--evil"),
         "an argument holds a NUL byte"},
        {"in an environment value", ChildCommand("/bin/true").set_env("A", "secret" + nul + "x"),
         "an environment entry holds a NUL byte"},
        {"in an environment name", ChildCommand("/bin/true").set_env("A" + nul + "B", "x"),
         "an environment entry holds a NUL byte"},
        {"in the working folder", ChildCommand("/bin/true").working_dir(dir.path() + nul + "x"),
         "the working folder holds a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto spawned = Child::spawn(c.command);
        ASSERT_FALSE(spawned);
        EXPECT_EQ(spawned.error(), c.error);
        EXPECT_FALSE(run_with_timeout(c.command, 5s));
    }
}

TEST(ChildCommand, EnvironmentLaysChangesOverTheBase) {
    const char* base[] = {"B=2", "A=1", "A=shadowed", "junk", "C=x=y", nullptr};
    ChildCommand command("x");
    command.set_env("D", "4").remove_env("B").set_env("D", "5");
    EXPECT_EQ(command.environment(base), (std::vector<std::string>{"A=1", "C=x=y", "D=5"}));
    command.clear_env().set_env("E", "");
    EXPECT_EQ(command.environment(base), (std::vector<std::string>{"E="}));
}

} // namespace
} // namespace corvantile
