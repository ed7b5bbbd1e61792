/*
 * Checks two steps apart and then together: choosing the path of a per-user temporary folder, and
 * making that folder or tightening it to mode 0700. The choice gets its environment from a map
 * behind a lookup function and its fallback base, /scratch, as an argument. Other owners are
 * tested by passing a user id one above the process's own, so no second account is needed. The
 * last test runs the whole call with the real XDG_RUNTIME_DIR pointed at a temporary folder.
 */
#include "base/private_temp_dir.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {
namespace {

using test_support::TempDir;

EnvLookup env_of(std::map<std::string, std::string> vars) {
    // The lambda owns the map, so the lookup still works after env_of has returned. A missing name
    // gives nullopt and a name set to nothing gives an empty string, which is what sets the cases
    // "unset" and "empty" apart.
    return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
        auto found = vars.find(name);
        if (found == vars.end())
            return std::nullopt;
        return found->second;
    };
}

mode_t mode_of(const std::string& path) {
    // Zeroed first, so a path that lstat cannot read gives mode 0 and fails a check for 0700.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(PrivateTempDir, PicksTheRuntimeFolderOnlyWhenItIsOurs) {
    TempDir root;
    const uid_t me = ::getuid();
    const std::string runtime = root.path() + "/run";
    ::mkdir(runtime.c_str(), 0700);
    const std::string link = root.path() + "/run-link";
    ASSERT_EQ(::symlink(runtime.c_str(), link.c_str()), 0);
    const std::string open_to_all = root.path() + "/open";
    const std::string sticky = root.path() + "/sticky";
    for (auto [folder, mode] : {std::pair{open_to_all, 0777}, std::pair{sticky, 01777}}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // The umask cuts the mode given to mkdir (0777 under 022 becomes 0755), so chmod sets the
        // exact bits.
        ASSERT_EQ(::chmod(folder.c_str(), static_cast<mode_t>(mode)), 0);
    }
    const std::string tmp_choice = "/scratch/corvantile-" + std::to_string(me);

    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        // The user the choice is made for; with me + 1 the same folder on disk counts as someone
        // else's.
        uid_t uid;
        std::string expected;
    } cases[] = {
        {"ours", {{"XDG_RUNTIME_DIR", runtime}}, me, runtime + "/corvantile"},
        {"ours with a trailing slash",
         {{"XDG_RUNTIME_DIR", runtime + "/"}},
         me,
         runtime + "/corvantile"},
        {"unset", {}, me, tmp_choice},
        {"empty", {{"XDG_RUNTIME_DIR", ""}}, me, tmp_choice},
        {"relative", {{"XDG_RUNTIME_DIR", "run"}}, me, tmp_choice},
        {"missing", {{"XDG_RUNTIME_DIR", root.path() + "/none"}}, me, tmp_choice},
        {"a link", {{"XDG_RUNTIME_DIR", link}}, me, tmp_choice},
        {"ours but writable by anyone", {{"XDG_RUNTIME_DIR", open_to_all}}, me, tmp_choice},
        {"ours, writable by anyone, with the sticky bit",
         {{"XDG_RUNTIME_DIR", sticky}},
         me,
         sticky + "/corvantile"},
        {"someone else's",
         {{"XDG_RUNTIME_DIR", runtime}},
         me + 1,
         "/scratch/corvantile-" + std::to_string(me + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(private_temp_dir_path(env_of(c.env), c.uid, "/scratch"), c.expected);
    }
}

TEST(PrivateTempDir, MakesTheFolderPrivateOrRefusesIt) {
    TempDir root;
    const uid_t me = ::getuid();

    const std::string fresh = root.path() + "/fresh";
    auto made = ensure_private_dir(fresh, me);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, fresh);
    EXPECT_EQ(mode_of(fresh), 0700u);
    EXPECT_TRUE(ensure_private_dir(fresh, me)); // a second time finds it as it is

    const std::string open_folder = root.path() + "/open";
    ::mkdir(open_folder.c_str(), 0700);
    ::chmod(open_folder.c_str(), 0777);
    // A folder of ours that is too open is not refused: it is accepted and closed to others.
    ASSERT_TRUE(ensure_private_dir(open_folder, me));
    EXPECT_EQ(mode_of(open_folder), 0700u);

    const std::string link = root.path() + "/link";
    ::symlink(fresh.c_str(), link.c_str());
    const std::string file = root.path() + "/file";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    struct Refusal {
        const char* name;
        std::string path;
        uid_t uid;
        std::string error;
    } refusals[] = {
        {"a link to a folder", link, me, link + " is not a folder: Not a directory"},
        {"a file", file, me, file + " is not a folder: Not a directory"},
        {"someone else's", fresh, me + 1, fresh + " belongs to another user"},
        {"no parent", root.path() + "/a/b", me,
         "cannot create " + root.path() + "/a/b: No such file or directory"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.name);
        auto refused = ensure_private_dir(r.path, r.uid);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), r.error);
    }
    // Two of the refusals led to this folder, one through the link and one for the other user id;
    // neither may leave its mode changed.
    EXPECT_EQ(mode_of(fresh), 0700u);
}

TEST(PrivateTempDir, TheProcessFolderIsPrivate) {
    // A runtime folder of the test's own, so the folder made here goes with it (the one under
    // /tmp outlives the process by design).
    TempDir runtime;
    test_support::ScopedEnv runtime_variable("XDG_RUNTIME_DIR", runtime.path());
    auto dir = private_temp_dir();
    ASSERT_TRUE(dir) << dir.error();
    struct stat st {};
    // lstat, so a link standing at the returned path would fail the folder check below.
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

} // namespace
} // namespace corvantile
