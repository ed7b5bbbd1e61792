/*
 * Runs the packaged install script in a child process and checks its result with the same
 * detect_install_layout() that the updater's layout tests use. Each release is a small archive
 * made on the spot, and HOME and the root lie in a temporary folder, so the script writes there. A
 * good run must leave a layout and a launcher entry; a refused one must leave no current link.
 */
#include "updates/install.hpp"

#include "update_fixture.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::file_member;
using test_support::make_archive;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Runs the user install script with HOME in `home` and the given root; its exit code.
int run_install_script(const std::string& home, const std::string& root, const std::string& archive,
                       const std::string& version) {
    // XDG_DATA_HOME is removed so that a value from the caller's environment cannot move the
    // launcher entry away from HOME/.local/share, where the test reads it. The script's error
    // output goes to the test's own.
    auto child =
        Child::spawn(ChildCommand("/bin/bash")
                         .args({std::string(CORVANTILE_SOURCE_DIR) + "/packaging/install-user.sh",
                                archive, version})
                         .set_env("HOME", home)
                         .remove_env("XDG_DATA_HOME")
                         .set_env("CORVANTILE_ROOT", root)
                         .stderr_mode(ChildStdio::kInherit));
    if (!child)
        return -1;
    auto status = child->wait();
    // A child that ended without an exit code, as after a signal, gives -1 like one that did not
    // start; real exit codes are 0 to 255.
    return status && status->code ? *status->code : -1;
}

std::string release(const std::string& dir, const std::string& version) {
    const std::string path = dir + "/corvantile-" + version + ".tar.gz";
    // share/version holds the version as text, so reading it through current shows which release
    // the link leads to.
    write_file(path, make_archive({file_member("bin/corvantile", "#!/bin/sh\n", 0755),
                                   file_member("share/version", version)}));
    return path;
}

TEST(InstallScript, LaysOutWhatTheUpdaterKeepsCurrent) {
    const TempDir temp;
    const std::string home = temp.path() + "/home";
    // A root whose path needs the launcher entry's quoting.
    const std::string root = temp.path() + "/my $apps \"x\"";
    ASSERT_EQ(run_install_script(home, root, release(temp.path(), "1.2.3"), "1.2.3"), 0);

    const auto layout = detect_install_layout(root + "/current/bin/corvantile");
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->running, (ReleaseVersion{1, 2, 3}));
    // In the file each $ and each inner quote has two backslashes before it. Reading the entry's
    // value turns the two into one, and that one then escapes the character inside the quoted Exec
    // argument.
    const std::string entry =
        read_file(home + "/.local/share/applications/com.corvantile.desktop.desktop");
    EXPECT_NE(entry.find("\nExec=\"" + temp.path() +
                         "/my \\\\$apps \\\\\"x\\\\\"/current/bin/corvantile\" %u\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/corvantile;\n"), std::string::npos);

    // A second release becomes current; the first stays.
    ASSERT_EQ(run_install_script(home, root, release(temp.path(), "1.2.4"), "1.2.4"), 0);
    EXPECT_EQ(read_file(root + "/current/share/version"), "1.2.4");
    EXPECT_EQ(read_file(root + "/versions/1.2.3/share/version"), "1.2.3");
}

TEST(InstallScript, RefusesAnArchiveWithoutTheExecutableAndABadVersion) {
    const TempDir temp;
    const std::string root = temp.path() + "/root";
    const std::string empty = temp.path() + "/empty.tar.gz";
    // A well-formed archive, so unpacking works and only the missing bin/corvantile can be the
    // reason to refuse.
    write_file(empty, make_archive({file_member("share/readme", "x")}));
    EXPECT_NE(run_install_script(temp.path(), root, empty, "1.0.0"), 0);
    // The archive is good here and the version is not: used as a folder name, "../1.0.0" would
    // lead out of versions.
    EXPECT_NE(run_install_script(temp.path(), root, release(temp.path(), "1.0.0"), "../1.0.0"), 0);
    EXPECT_FALSE(std::filesystem::exists(root + "/current"));
}

} // namespace
} // namespace corvantile
