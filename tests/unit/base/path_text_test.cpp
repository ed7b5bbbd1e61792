/*
 * Covers the helpers that treat paths and text as bytes which may not be valid UTF-8. One group
 * decides whether a path belongs to the system or to the user, with an optional home folder that
 * makes an exception. The others turn a picked folder into a JSON answer, cut text by characters
 * and join a name to a folder. Each test is a list of inputs with the expected answer.
 */
#include "base/path_text.hpp"
#include "base/paths.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

// Matching goes by whole leading components and ignores case: /USR is a system path, while /usrx
// and /home/me/usr are not. The empty path and the root count as system too. A parent isn't
// covered by its child, so /opt is free although /opt/homebrew is not. Windows folders are
// recognised under different drive letters.
TEST(IsSystemPath, SystemFoldersByTheirTextAndNothingThatOnlyLooksLikeThem) {
    const struct {
        std::string path;
        bool system;
    } cases[] = {
        {"", true},
        {"/", true},
        {"//", true},
        {"/usr", true},
        {"/usr/local/src/x", true},
        {"/USR", true},
        {"/Library/x", true},
        {"/LIBRARY", true},
        {"/etc/", true},
        {"/private/tmp/x", true},
        {"/var/lib/x", true},
        {"/opt/homebrew", true},
        {"/opt/homebrew/bin", true},
        {"/tmp", true},
        {"/tmp/cv-test", true},
        {"/run/user/1000", true},
        {"/lib", true},
        {"/lib64/x", true},
        {"/libx32", true},
        {"/snap/bin", true},
        {"/proc/self", true},
        {"/dev/shm", true},
        {"/boot", true},
        {"C:\\Windows", true},
        {"C:\\Program Files\\x", true},
        {"D:\\ProgramData", true},
        {"/librarian", false},
        {"/Users/me/Library", false},
        {"/home/me/usr", false},
        {"/usrx", false},
        {"/opt/other", false},
        {"/opt", false},
        {"/root", false},
        {"/root/project", false},
        {"/home/me", false},
        {"/home/me/tmp", false},
        {"/srv/git", false},
        {"/mnt/data/repo", false},
        {"/temporary", false},
        {"/home/caf\xe9/x", false},
        {"relative", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(is_system_path(c.path), c.system);
    }
}

// The Linux places where the user's own files lie inside system folders: removable disks under
// /run/media, and the home folder wherever it is (ostree-based desktops: /var/home).
TEST(IsSystemPath, RemovableDisksAndTheUsersOwnHomeStayUsable) {
    // The exception covers the home folder and what lies below it, again by whole components:
    // /var/home/alice/src/repo is free, /var/home/alicex is not. Without a home the same repo path
    // falls under /var and is refused.
    const std::optional<std::string> var_home = "/var/home/alice";
    // Under /run only the media folder is free, itself included, and /run/mediax shows that a
    // shared prefix is not enough. The home "/usr" near the end shows why one component is too
    // few: it would free /usr/bin.
    const struct {
        std::string path;
        std::optional<std::string> home;
        bool system;
    } cases[] = {
        {"/run/media/alice/USB", std::nullopt, false},
        {"/run/media/alice/USB/project", std::nullopt, false},
        {"/RUN/MEDIA/alice/USB", std::nullopt, false},
        {"/run/media", std::nullopt, false},
        {"/run/mediax/alice", std::nullopt, true},
        {"/run/user/1000/x", std::nullopt, true},
        {"/media/alice/USB", std::nullopt, false},
        {"/mnt/usb", std::nullopt, false},
        {"/var/home/alice", var_home, false},
        {"/var/home/alice/src/repo", var_home, false},
        {"/var/home/alice/src/repo", std::nullopt, true},
        {"/var/home/alicex", var_home, true},
        {"/var/home/bob/src", var_home, true},
        {"/var/lib/x", var_home, true},
        {"/tmp/home/x", std::optional<std::string>("/tmp/home"), false},
        // A home of one component, or none, makes no exception.
        {"/usr/bin", std::optional<std::string>("/usr"), true},
        {"/", std::optional<std::string>("/"), true},
        {"/etc/x", std::optional<std::string>("/"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " home " + c.home.value_or("none"));
        EXPECT_EQ(is_system_path(c.path, c.home), c.system);
    }
}

// A JSON string has to be UTF-8 to be written out, yet a Linux path may hold other bytes. Valid é
// passes unchanged, while the stray bytes 0xe9 and 0xff each become U+FFFD. Such an answer is no
// longer the exact path on disk.
TEST(PickedPathAnswer, NullForNoFolderAndTextWithReplacementsOtherwise) {
    EXPECT_EQ(picked_path_answer(std::nullopt), Json(nullptr));
    EXPECT_EQ(picked_path_answer("/home/u/r\xc3\xa9po"), Json("/home/u/r\xc3\xa9po"));
    EXPECT_EQ(picked_path_answer("/home/u/caf\xe9/x\xff"),
              Json("/home/u/caf\xef\xbf\xbd/x\xef\xbf\xbd"));
}

TEST(TakeChars, CountsCharactersNotBytesAndNeverCutsOne) {
    const std::string eighty(80, 'a');
    const std::string emoji = "\xf0\x9f\x98\x80"; // one character outside the BMP
    // With a count of 2, two emoji of four bytes each are taken whole, 8 bytes in all, and the x
    // is left. A byte that is not UTF-8 uses up one of the count: from a, 0xff, b, c a count of 3
    // takes a, the replacement and b.
    const struct {
        const char* name;
        std::string prefix, source;
        std::size_t count;
        std::string expected;
    } cases[] = {
        {"80 of 80 kept whole", "", eighty, 80, eighty},
        {"81 cut to 80", "", eighty + "b", 80, eighty},
        {"appends to what is there", "name: ", "abc", 2, "name: ab"},
        {"a character outside the BMP counts as one", "", emoji + emoji + "x", 2, emoji + emoji},
        {"two-byte characters", "", "\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},
        {"bytes that are not UTF-8 become one character each", "",
         "a\xff"
         "bc",
         3,
         "a\xef\xbf\xbd"
         "b"},
        {"nothing taken", "x", "abc", 0, "x"},
        {"shorter than the count", "", "ab", 80, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is appended, and the count applies to the source alone: "name: " with 2
        // characters of "abc" gives "name: ab".
        std::string out = c.prefix;
        take_chars(out, c.source, c.count);
        EXPECT_EQ(out, c.expected);
    }
}

// A slash is added only where the folder does not already end in one, so joining to the root gives
// /x and not //x.
TEST(JoinPathText, AddsOneFinalComponent) {
    EXPECT_EQ(join_path("/home/u/.config/autostart", "com.corvantile.desktop.login.desktop"),
              "/home/u/.config/autostart/com.corvantile.desktop.login.desktop");
    EXPECT_EQ(join_path("/home/u/", "x"), "/home/u/x");
    EXPECT_EQ(join_path("/", "x"), "/x");
}

} // namespace
} // namespace corvantile
