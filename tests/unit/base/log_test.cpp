/*
 * Exercises the shell log on real files in temporary folders: where it lives, when old content is
 * dropped and how several writers share it. The environment is passed in as a lookup function, so
 * the tests never touch the process's own variables. Opening picks the folder, creates it if
 * needed and decides between keeping and truncating; write_line then adds the text and a newline.
 * A log that can't be opened is a null pointer.
 */
#include "base/log.hpp"

#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using namespace corvantile;

namespace {
// The map is copied into the returned function, so the lookup stays valid after the argument is
// gone. A variable that is absent gives nullopt, one set to "" gives an empty string, and the
// folder test relies on both.
EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end())
            return std::nullopt;
        return it->second;
    };
}
} // namespace

// The limit is inclusive: a file of 1,000,000 bytes is kept and grows, one byte more and it starts
// again from empty.
TEST(ShellLog, SizeLimitDecidesBetweenAppendAndTruncateAtOpen) {
    struct Case {
        size_t existing;
        bool kept;
    };
    for (Case c : {Case{1'000'000, true}, Case{1'000'001, false}, Case{0, true}}) {
        test_support::TempDir home;
        const std::string folder = home.path() + "/.local/state/Corvantile";
        std::filesystem::create_directories(folder);
        {
            // The inner block closes the stream, so the bytes are in the file before the log looks
            // at its size.
            std::ofstream f(folder + "/shell.log", std::ios::binary);
            f << std::string(c.existing, 'x');
        }
        auto log = open_shell_log(env_of({{"HOME", home.path()}}));
        ASSERT_TRUE(log);
        log->write_line("next");
        const std::string content = test_support::read_file(folder + "/shell.log");
        // The 5 is "next" plus its newline.
        const size_t expected = (c.kept ? c.existing : 0) + 5;
        EXPECT_EQ(content.size(), expected) << "existing " << c.existing;
        EXPECT_TRUE(content.ends_with("next\n"));
    }
}

// HOME is required even when XDG_STATE_HOME is absolute and would be enough to build the path. An
// empty HOME counts as none.
TEST(ShellLog, FolderFollowsXdgStateHomeAndNeedsHome) {
    test_support::TempDir home;
    EXPECT_EQ(shell_log_folder(env_of({{"HOME", "/h"}})), "/h/.local/state/Corvantile");
    EXPECT_EQ(shell_log_folder(env_of({{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}})),
              "/s/Corvantile");
    // A relative XDG value is ignored, as the XDG rules say.
    EXPECT_EQ(shell_log_folder(env_of({{"HOME", "/h"}, {"XDG_STATE_HOME", "rel"}})),
              "/h/.local/state/Corvantile");
    EXPECT_EQ(shell_log_folder(env_of({{"XDG_STATE_HOME", "/s"}})), std::nullopt);
    EXPECT_EQ(shell_log_folder(env_of({{"HOME", ""}, {"XDG_STATE_HOME", "/s"}})), std::nullopt);
    EXPECT_EQ(shell_log_folder(env_of({{"HOME", ""}})), std::nullopt);
    EXPECT_EQ(open_shell_log(env_of({})), nullptr);

    // The first line creates the missing folders.
    auto log = open_shell_log(env_of({{"HOME", home.path()}}));
    ASSERT_TRUE(log);
    log->write_line("");
    EXPECT_EQ(test_support::read_file(home.path() + "/.local/state/Corvantile/shell.log"), "\n");
}

TEST(ShellLog, UncreatableFolderMeansNoLog) {
    test_support::TempDir home;
    // A file where the folder should be.
    std::ofstream(home.path() + "/.local");
    EXPECT_EQ(open_shell_log(env_of({{"HOME", home.path()}})), nullptr);
}

// Each thread writes 50 lines of 70,000 equal letters. A line torn by the other thread would mix a
// and b or have the wrong length, and the total must come to 100.
TEST(ShellLog, ConcurrentWritersProduceWholeLines) {
    test_support::TempDir home;
    auto log = open_shell_log(env_of({{"HOME", home.path()}}));
    ASSERT_TRUE(log);
    const std::string a(70'000, 'a'); // larger than a pipe buffer, many writes' worth
    const std::string b(70'000, 'b');
    std::thread t1([&] {
        for (int i = 0; i < 50; ++i)
            log->write_line(a);
    });
    std::thread t2([&] {
        for (int i = 0; i < 50; ++i)
            log->write_line(b);
    });
    t1.join();
    t2.join();
    std::istringstream lines(
        test_support::read_file(home.path() + "/.local/state/Corvantile/shell.log"));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_TRUE(line == a || line == b) << "mixed line at " << count;
    }
    EXPECT_EQ(count, 100);
}

// The first log was opened by truncating and must still write at the current end of the file. Its
// own line took 13 bytes and the second launch added 14, so "first again" belongs at offset 27;
// writing at its own old offset of 13 would overwrite the second launch's line.
TEST(ShellLog, ATruncatedLogStillAppendsAfterAnotherWriter) {
    test_support::TempDir home;
    const std::string folder = home.path() + "/.local/state/Corvantile";
    std::filesystem::create_directories(folder);
    test_support::write_file(folder + "/shell.log", std::string(1'000'001, 'x'));
    auto first = open_shell_log(env_of({{"HOME", home.path()}}));
    ASSERT_TRUE(first);
    first->write_line("first launch");
    // A second launch writes before it hands over to the first.
    auto second = open_shell_log(env_of({{"HOME", home.path()}}));
    ASSERT_TRUE(second);
    second->write_line("second launch");
    first->write_line("first again");
    EXPECT_EQ(test_support::read_file(folder + "/shell.log"),
              "first launch\nsecond launch\nfirst again\n");
}
