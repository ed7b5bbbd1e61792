// The process ends safely while a command task is still running (see exit_probe.cpp).
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// status keeps the raw word from waitpid, so WIFEXITED has to hold before WEXITSTATUS means
// anything.
struct Ended {
    int status = -1;
    std::string out, err;
};

Ended run_exit_probe(const std::string& mode, const std::string& home) {
    Ended ended;
    int out[2], err[2];
    // Close-on-exec keeps both pipe ends out of the probe. It gets only the copies that the dup2
    // actions place on 1 and 2, since dup2 clears the flag on the new descriptor.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The environment is built from nothing, so the probe sees the temporary home and not the
    // developer's. Sanitizer options are passed on when they are set.
    std::vector<std::string> env{"HOME=" + home, "PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once env is complete; a later push_back could move the strings and
    // leave them dangling.
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = EXIT_PROBE;
    std::vector<char*> argv{program.data(), const_cast<char*>(mode.c_str()), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // read returns 0 only when no write end is left open, which is why the parent closes its own
    // copies first.
    auto drain = [](int fd, std::string& into) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            into.append(buffer, static_cast<size_t>(n));
        ::close(fd);
    };
    drain(out[0], ended.out);
    drain(err[0], ended.err);
    ::waitpid(pid, &ended.status, 0);
    return ended;
}

TEST(Exit, ACommandTaskStillRunningAtExitUsesNothingDestroyed) {
    struct Case {
        const char* mode;
        // Returning from main runs the exit handlers, so the task resumes and answers; the
        // application's own end runs nothing, so the unfinished task ends with the process.
        const char* out;
    };
    for (const Case c :
         {Case{"return", "answered \"a command task still running at exit\"\n"}, Case{"end", ""}}) {
        SCOPED_TRACE(c.mode);
        corvantile::test_support::TempDir home;
        const Ended ended = run_exit_probe(c.mode, home.path());
        ASSERT_TRUE(WIFEXITED(ended.status)) << ended.err;
        EXPECT_EQ(WEXITSTATUS(ended.status), 0) << ended.err;
        EXPECT_EQ(ended.out, c.out);
        // The report is also looked for by its text, because the ASAN_OPTIONS passed through can
        // change the exit code it ends with.
        EXPECT_EQ(ended.err.find("AddressSanitizer"), std::string::npos) << ended.err;
    }
}

} // namespace
