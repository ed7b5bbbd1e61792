/*
 * Follows a download from the name a page suggests to a marked file on disk. The suggestion is
 * reduced to one safe path component, a folder is chosen, and an empty file is reserved there
 * under the first free numbered name. The reservation can be released again, but only while the
 * file is still the empty one it made. Marks for origin, agent and type are then kept as extended
 * attributes of the file. The tests use real files, links and modes in temporary folders, because
 * these rules depend on what the file system does.
 */
#include "platform/download_destination.hpp"
#include "platform/download_marks.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace corvantile {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(DownloadDestination, SuggestedNamesThatAreNoSafeFileNameBecomeDownload) {
    const std::string longest(255, 'a');
    // What follows the last slash counts, so "dir/" leaves nothing and "a/.." leaves "..", and
    // both become "download". A name of 255 bytes, the usual Linux limit, is kept, and one byte
    // more is replaced rather than cut. The name with a zero byte is built with its length, 7,
    // because the literal alone would end after "a".
    const std::pair<std::string, std::string> cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"dir/", "download"},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"a/..", "download"},
        {std::string("a\0b.txt", 7), "download"},
        {"line\nbreak.txt", "download"},
        {"tab\t.txt", "download"},
        {"del\x7f.txt", "download"},
        {longest, longest},
        {longest + "b", "download"},
        {"caf\xc3\xa9 \xe2\x80\x94 notes.txt", "caf\xc3\xa9 \xe2\x80\x94 notes.txt"},
    };
    for (const auto& [suggested, name] : cases) {
        SCOPED_TRACE(suggested);
        EXPECT_EQ(safe_download_name(suggested), name);
    }
}

TEST(DownloadDestination, TheCounterGoesBeforeTheFirstDot) {
    // This name has 254 bytes and fits as it is. Adding " (1)" makes 258, over the limit of 255,
    // so the numbered form falls back to "download (1)" and loses its extension too.
    const std::string long_name = std::string(250, 'a') + ".txt";
    const struct {
        std::string name;
        // Zero stands for the first try and adds no counter.
        unsigned n;
        std::string numbered;
    } cases[] = {
        {"archive.tar.gz", 0, "archive.tar.gz"},
        {"archive.tar.gz", 1, "archive (1).tar.gz"},
        {"archive.tar.gz", 12, "archive (12).tar.gz"},
        {"README", 2, "README (2)"},
        {"name.", 1, "name (1)."},
        // A leading dot is no extension's dot: numbering never makes one.
        {".bash_profile", 1, ".bash_profile (1)"},
        {".EXE", 3, ".EXE (3)"},
        {".config.sh", 1, ".config (1).sh"},
        {long_name, 0, long_name},
        {long_name, 1, "download (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.n));
        EXPECT_EQ(numbered_download_name(c.name, c.n), c.numbered);
    }
}

TEST(DownloadDestination, TheHomeFolderItselfIsNeverTheDownloadFolder) {
    const std::optional<std::string> home = "/home/ada";
    // The desktop's folder is used only if it is absolute and is neither the root nor the home
    // folder. Otherwise "Downloads" under the home folder is taken, and with no usable home the
    // last argument is returned as it is, with nothing appended.
    const struct {
        const char* name;
        std::optional<std::string> desktop;
        std::optional<std::string> home;
        std::string folder;
    } cases[] = {
        {"the desktop's folder", "/home/ada/Fetched", home, "/home/ada/Fetched"},
        {"reset to the home folder", "/home/ada", home, "/home/ada/Downloads"},
        {"the home folder with a slash", "/home/ada/", home, "/home/ada/Downloads"},
        {"the home folder spelled round", "/home/ada/Fetched/..", home, "/home/ada/Downloads"},
        {"the root", "/", home, "/home/ada/Downloads"},
        {"relative", "Downloads", home, "/home/ada/Downloads"},
        {"none", std::nullopt, home, "/home/ada/Downloads"},
        {"no home either", std::nullopt, std::nullopt, "/cwd"},
        {"an empty home", "", std::string(), "/cwd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_download_folder(c.desktop, c.home, "/cwd"), c.folder) << c.name;

    // Through a link to the home folder, found by what the folder is.
    TempDir dir;
    // The link's text differs from the home path, so comparing normalized strings would let it
    // pass.
    const std::string link = dir.path() + "/home-link";
    ASSERT_EQ(::symlink(dir.path().c_str(), link.c_str()), 0);
    EXPECT_EQ(choose_download_folder(link, dir.path(), "/cwd"), dir.path() + "/Downloads");
}

TEST(DownloadDestination, AMissingDownloadFolderIsMadePrivate) {
    TempDir dir;
    // Both "home" and "Downloads" are missing here, so the parent has to be made as well.
    const std::string folder = dir.path() + "/home/Downloads";
    ASSERT_TRUE(reserve_download_file(folder, ".bashrc"));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // The mask keeps the set-id and sticky bits in the comparison, so the mode must be exactly
    // owner-only.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(folder + "/.bashrc"));
    // An existing folder keeps its mode.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // The first reservation's file still holds the plain name, so this one gets " (1)".
    ASSERT_TRUE(reserve_download_file(folder, ".bashrc"));
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_TRUE(std::filesystem::exists(folder + "/.bashrc (1)"));
}

TEST(DownloadDestination, ReservationNeverTakesAnExistingNameOrFollowsALink) {
    TempDir dir;
    const std::string folder = dir.path() + "/Downloads";
    // The folder is made when missing.
    auto first = reserve_download_file(folder, "a.tar.gz");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->path, folder + "/a.tar.gz");
    // Gives the first file content, which the release further down must not delete.
    write_file(first->path, "kept");
    // A dangling link where the next name would go: never followed, the name is skipped.
    ASSERT_EQ(::symlink((dir.path() + "/target").c_str(), (folder + "/a (1).tar.gz").c_str()), 0);
    auto second = reserve_download_file(folder, "a.tar.gz");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second->path, folder + "/a (2).tar.gz");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/target"));
    EXPECT_EQ(read_file(first->path), "kept");

    // Releasing removes only the empty file it made.
    release_download_file(*second);
    EXPECT_FALSE(std::filesystem::exists(second->path));
    release_download_file(*first);
    EXPECT_EQ(read_file(first->path), "kept");
    auto third = reserve_download_file(folder, "b");
    ASSERT_TRUE(third);
    // Another empty file put in its place (made while the reserved one still holds its inode).
    write_file(dir.path() + "/other", "");
    // The path is the same and the file is still empty after the rename. Only its identity shows
    // that it is not the reserved one.
    ASSERT_EQ(::rename((dir.path() + "/other").c_str(), third->path.c_str()), 0);
    release_download_file(*third);
    EXPECT_TRUE(std::filesystem::exists(third->path));
}

TEST(DownloadDestination, AFolderThatCannotBeMadeIsAnError) {
    TempDir dir;
    // A regular file stands where a parent folder is needed, so making the folder fails whatever
    // the user's rights.
    write_file(dir.path() + "/file", "x");
    auto reserved = reserve_download_file(dir.path() + "/file/Downloads", "a.txt");
    ASSERT_FALSE(reserved);
    EXPECT_NE(reserved.error().find("cannot be made"), std::string::npos) << reserved.error();
}

// Reads the attribute of the path itself, not of a link's target. A failed read of whatever kind
// gives none, including a value longer than the buffer. The value carries no terminator, so the
// returned length bounds the string.
std::optional<std::string> attribute(const std::string& path, const char* name) {
    char value[512];
    const ssize_t n = ::lgetxattr(path.c_str(), name, value, sizeof value);
    if (n < 0)
        return std::nullopt;
    return std::string(value, std::size_t(n));
}

TEST(DownloadMarks, ASavedFileCarriesTheOriginAgentAndType) {
    TempDir dir;
    const std::string path = dir.path() + "/a.zip";
    write_file(path, "zip");
    ASSERT_TRUE(write_download_marks(path, {"Corvantile", "web", "https://app.test:8443"}));
    EXPECT_EQ(attribute(path, "user.xdg.origin.url"), "https://app.test:8443");
    EXPECT_EQ(attribute(path, "user.com.corvantile.desktop.agent"), "Corvantile");
    EXPECT_EQ(attribute(path, "user.com.corvantile.desktop.type"), "web");

    const std::string no_origin = dir.path() + "/b.zip";
    write_file(no_origin, "zip");
    // Without an origin that attribute is left out, not written empty, and the others are still
    // written.
    ASSERT_TRUE(write_download_marks(no_origin, {"Corvantile", "web", std::nullopt}));
    EXPECT_EQ(attribute(no_origin, "user.xdg.origin.url"), std::nullopt);
    EXPECT_EQ(attribute(no_origin, "user.com.corvantile.desktop.agent"), "Corvantile");
}

TEST(DownloadMarks, TheFileSystemsRefusalIsTheError) {
    TempDir dir;
    // The kernel keeps user attributes on regular files and folders only.
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto marked = write_download_marks(fifo, {"Corvantile", "web", "https://app.test"});
    ASSERT_FALSE(marked);
    // A search limited to position 0 tests the start of the text: the error leads with the name of
    // the refused attribute.
    EXPECT_EQ(marked.error().rfind("user.xdg.origin.url: ", 0), 0u) << marked.error();
    // A link is not followed to the file it names.
    const std::string target = dir.path() + "/target";
    write_file(target, "x");
    ASSERT_EQ(::symlink(target.c_str(), (dir.path() + "/link").c_str()), 0);
    EXPECT_FALSE(write_download_marks(dir.path() + "/link", {"Corvantile", "web", std::nullopt}));
    EXPECT_EQ(attribute(target, "user.com.corvantile.desktop.agent"), std::nullopt);
    // The explicit length of 8 keeps the zero byte and the "b". Passed on as a C string, the path
    // would end at "/tmp/a" and name another file.
    EXPECT_FALSE(write_download_marks(std::string("/tmp/a\0b", 8), {"C", "w", std::nullopt}));
}

} // namespace
} // namespace corvantile
