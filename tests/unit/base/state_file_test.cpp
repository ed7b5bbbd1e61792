/*
 * Tests writing, reading and setting aside small state files against real files, links and special
 * files. Writing puts a new file in place of the old name, so links are not followed and old
 * temporaries can be swept on the way. Reading reports one of several outcomes and fills the text
 * only when the file was found. The last function combines a read with the caller's own check and
 * moves what fails to a .bak name.
 */
#include "base/state_file.hpp"

#include "test_support/odd_files.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvantile;
namespace fs = std::filesystem;

namespace {

// Directory iteration has no fixed order, so the names are sorted to be comparable with a literal
// list.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The old text is longer than the new one, so an overwrite in place without truncation would leave
// its tail behind. The mode must end up as 0600, whatever the old file had.
TEST(StateFile, ReplacesWholeFileAtOwnerOnlyModeAndLeavesNoTemporaryFile) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/state.json";
    test_support::write_file(path, "old contents that are longer");
    ASSERT_TRUE(write_state_file(path, "{}\n").ok());
    EXPECT_EQ(test_support::read_file(path), "{}\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"state.json"});
}

// Both kinds of link lead to the victim's contents, so opening the name for writing would change
// that file. The contents of the victim are checked after each write.
TEST(StateFile, ALinkOrAHardLinkAtTheNameIsReplacedNeverWrittenThrough) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/state.json";
    const std::string victim = dir.path() + "/victim";
    test_support::write_file(victim, "keep");
    ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(write_state_file(path, "new").ok());
    EXPECT_EQ(test_support::read_file(victim), "keep");
    EXPECT_EQ(test_support::read_file(path), "new");
    EXPECT_FALSE(fs::is_symlink(path));

    // The name has to be free again, because link() fails when its target name exists.
    fs::remove(path);
    ASSERT_EQ(::link(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(write_state_file(path, "newer").ok());
    EXPECT_EQ(test_support::read_file(victim), "keep");
    EXPECT_EQ(test_support::read_file(path), "newer");
}

TEST(StateFile, TemporaryFilesLeftByACrashGoOnceTheyAreAnHourOld) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/state.json";
    const std::string stale = path + ".0123456789ab.tmp";
    const std::string live = path + ".ba9876543210.tmp";
    const std::string other = dir.path() + "/other.json.0123456789ab.tmp";
    for (const auto& name : {stale, live, other})
        test_support::write_file(name, "half");
    // The two entries are the access and the modification time, both 7200 seconds back and so well
    // past the hour.
    const struct timespec two_hours_ago[2] = {{::time(nullptr) - 7200, 0},
                                              {::time(nullptr) - 7200, 0}};
    // The other file's temporary is aged as well, so only its name can save it. The live one keeps
    // its fresh time and tests the age rule.
    for (const auto& name : {stale, other})
        ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), two_hours_ago, 0), 0);
    ASSERT_TRUE(write_state_file(path, "x").ok());
    // Another writer's file still being written stays, and so do other files' temporaries.
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"other.json.0123456789ab.tmp", "state.json",
                                        "state.json.ba9876543210.tmp"}));
}

// The missing folder is not created, and the error is the system's text with no path or prefix
// added.
TEST(StateFile, AFailedWriteAnswersTheSystemsTextAlone) {
    test_support::TempDir dir;
    auto result = write_state_file(dir.path() + "/missing/state.json", "x");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::strerror(ENOENT));
}

// The bound is inclusive: 5 bytes pass with a bound of 5 and are TooLarge with 4. The text is
// emptied on each outcome other than Found, so a caller can't mistake old contents for the file's.
TEST(StateFileRead, OnlyARegularFileWithinTheBoundIsRead) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/state.json";
    std::string text = "left over";
    EXPECT_EQ(read_state_file(path, text), StateFileRead::Missing);
    EXPECT_EQ(text, "");
    test_support::write_file(path, "12345");
    EXPECT_EQ(read_state_file(path, text), StateFileRead::Found);
    EXPECT_EQ(text, "12345");
    EXPECT_EQ(read_state_file(path, text, 5), StateFileRead::Found);
    EXPECT_EQ(read_state_file(path, text, 4), StateFileRead::TooLarge);
    EXPECT_EQ(text, "");

    const struct {
        test_support::OddFile kind;
        StateFileRead read;
    } cases[] = {
        // A FIFO answers at once instead of waiting for a writer.
        {test_support::OddFile::Fifo, StateFileRead::Unreadable},
        {test_support::OddFile::Folder, StateFileRead::Unreadable},
        {test_support::OddFile::Huge, StateFileRead::TooLarge},
        {test_support::OddFile::LinkToFile, StateFileRead::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test_support::odd_file_name(c.kind));
        test_support::plant_odd_file(path, c.kind, "{}");
        EXPECT_EQ(read_state_file(path, text), c.read);
        EXPECT_EQ(text, "");
    }
}

TEST(StateFileKeep, WhatDoesNotReadIsMovedToBakAndNothingElse) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/state.json";
    const std::string bak = path + ".bak";
    // Plays the caller's parser: the exact text "good" is the only one it understands.
    auto understood = [](std::string_view text) { return text == "good"; };

    // A file that isn't there is a success with nothing to keep, so no .bak appears.
    ASSERT_TRUE(keep_unreadable_state_file(path, understood).ok());
    EXPECT_FALSE(fs::exists(bak));
    test_support::write_file(path, "good");
    ASSERT_TRUE(keep_unreadable_state_file(path, understood).ok());
    EXPECT_FALSE(fs::exists(bak));

    test_support::write_file(path, "bad");
    ASSERT_TRUE(keep_unreadable_state_file(path, understood).ok());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(test_support::read_file(bak), "bad");

    // The files are planted with the text the check accepts, so it is their kind that gets them
    // moved.
    for (auto kind : test_support::kOddFiles) {
        SCOPED_TRACE(test_support::odd_file_name(kind));
        // The previous round may have left a folder here, and fs::remove would fail on one that
        // isn't empty.
        fs::remove_all(bak);
        test_support::plant_odd_file(path, kind, "good");
        ASSERT_TRUE(keep_unreadable_state_file(path, understood).ok());
        // symlink_status looks at the name itself. Plain exists would follow a link and judge its
        // target instead.
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(bak)));
    }
}
