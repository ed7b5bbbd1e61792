/*
 * Checks how an executable's path is turned into a user installation: a root with
 * versions/<version>/bin/corvantile and a current link to the running version. Each test builds a
 * fresh InstalledCopy holding 0.9.13. The first tests read the root, the version and the launcher
 * path from a good copy; the table then spoils a copy in one way per case and expects no layout.
 */
#include "updates/install.hpp"

#include "update_fixture.hpp"

#include <functional>
#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::InstalledCopy;
namespace fs = std::filesystem;

TEST(InstallLayout, RunningVersionOfAUserInstallation) {
    const InstalledCopy installed;
    const auto layout = detect_install_layout(installed.executable());
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->root, installed.root());
    EXPECT_EQ(layout->running, (ReleaseVersion{0, 9, 13}));
}

// Two links are followed here, the launcher's own and current. The launcher lies outside the root,
// so its unresolved path would lead to no installation.
TEST(InstallLayout, ExecutableReachedThroughALinkCountsByItsRealPath) {
    const InstalledCopy installed;
    const std::string launcher = installed.outside() + "/corvantile";
    fs::create_symlink(installed.root() + "/current/bin/corvantile", launcher);
    const auto layout = detect_install_layout(launcher);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_EQ(layout->root, installed.root());
}

// The expected path goes through current rather than versions/0.9.13, so it stays valid when the
// link moves to another version.
TEST(InstallLayout, LauncherRunsWhicheverVersionIsCurrent) {
    const InstalledCopy installed;
    EXPECT_EQ(launcher_executable(installed.executable()),
              installed.root() + "/current/bin/corvantile");
    // Outside a user installation the executable runs itself.
    const std::string elsewhere = installed.outside() + "/corvantile";
    fs::copy_file(installed.executable(), elsewhere);
    EXPECT_EQ(launcher_executable(elsewhere), elsewhere);
}

struct LayoutCase {
    const char* name;
    // Changes a good installation; returns the executable to ask about.
    std::function<std::string(const InstalledCopy&)> change;
};

class NoLayout : public ::testing::TestWithParam<LayoutCase> {};

// The copy starts out valid, so the refusal comes from what the case changed.
TEST_P(NoLayout, MeansNoUpdater) {
    const InstalledCopy installed;
    const std::string executable = GetParam().change(installed);
    const auto layout = detect_install_layout(executable);
    EXPECT_FALSE(layout) << GetParam().name;
}

// The last argument turns each name into part of the test's name. GoogleTest takes only letters,
// digits and underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(
    Table, NoLayout,
    ::testing::Values(
        LayoutCase{"missing_executable",
                   [](const InstalledCopy& i) { return i.root() + "/versions/0.9.13/bin/gone"; }},
        LayoutCase{"other_name",
                   [](const InstalledCopy& i) {
                       const std::string other = i.root() + "/versions/0.9.13/bin/other";
                       // A real copy, so that the file exists and only its name is wrong, unlike
                       // the missing executable above.
                       fs::copy_file(i.executable(), other);
                       return other;
                   }},
        LayoutCase{"package_path",
                   [](const InstalledCopy& i) {
                       // The file name is right, but the folders above it are usr/bin instead of
                       // versions/<version>/bin.
                       fs::create_directories(i.root() + "/usr/bin");
                       fs::copy_file(i.executable(), i.root() + "/usr/bin/corvantile");
                       return i.root() + "/usr/bin/corvantile";
                   }},
        LayoutCase{"version_folder_not_a_version",
                   [](const InstalledCopy& i) {
                       fs::rename(i.root() + "/versions/0.9.13", i.root() + "/versions/latest");
                       return i.root() + "/versions/latest/bin/corvantile";
                   }},
        LayoutCase{"no_current",
                   [](const InstalledCopy& i) {
                       fs::remove(i.root() + "/current");
                       return i.executable();
                   }},
        LayoutCase{"current_on_another_version",
                   [](const InstalledCopy& i) {
                       // Both versions exist and the link is intact; it just names 0.9.12 while
                       // the executable asked about belongs to 0.9.13. The link's target is
                       // relative and resolves from the root.
                       i.add_version("0.9.12");
                       fs::remove(i.root() + "/current");
                       fs::create_directory_symlink("versions/0.9.12", i.root() + "/current");
                       return i.executable();
                   }},
        LayoutCase{"current_a_folder",
                   [](const InstalledCopy& i) {
                       // Removes the link alone, not the version folder it leads to, and makes
                       // room for a real folder of that name.
                       fs::remove(i.root() + "/current");
                       fs::create_directory(i.root() + "/current");
                       return i.executable();
                   }},
        LayoutCase{"root_not_the_users",
                   [](const InstalledCopy& i) {
                       // Root may write anywhere: what makes it another's there is the owner.
                       if (::geteuid() == 0)
                           EXPECT_EQ(::chown(i.root().c_str(), 65534, 65534), 0);
                       else
                           fs::permissions(i.root(), fs::perms::owner_read | fs::perms::owner_exec);
                       // With owner read and execute left, the path still resolves, so it is the
                       // missing write permission that counts.
                       return i.executable();
                   }},
        LayoutCase{"versions_not_the_users",
                   [](const InstalledCopy& i) {
                       // The root itself stays writable here, so looking at the root alone would
                       // let this case through.
                       const std::string versions = i.root() + "/versions";
                       if (::geteuid() == 0)
                           EXPECT_EQ(::chown(versions.c_str(), 65534, 65534), 0);
                       else
                           fs::permissions(versions, fs::perms::owner_read | fs::perms::owner_exec);
                       return i.executable();
                   }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
} // namespace corvantile
