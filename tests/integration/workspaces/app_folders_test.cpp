#include "base/unique_fd.hpp"
#include "test_support/temp_dir.hpp"
#include "workspaces/app_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <map>
#include <set>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

std::string canonical_of(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    std::string text = resolved ? resolved : "";
    std::free(resolved);
    return text;
}

// Holds the process to at most 1,024 descriptors (the usual soft limit) while it lives, so a
// walk that takes one per folder runs out here as it does on a desktop.
class DescriptorLimit {
public:
    DescriptorLimit() {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 1024);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit m_saved{};
};

std::size_t open_descriptors() {
    return std::size_t(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

class AppFolders : public ::testing::Test {
protected:
    AppFolderPlace place() {
        AppFolderPlace p;
        p.data_folder = m_data;
        p.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
        p.log = [this](std::string_view line) { log.emplace_back(line); };
        return p;
    }
    Result<std::string> prepare(std::string_view label, const std::vector<AppFileInput>& files) {
        return prepare_app_dir(state, label, files, place());
    }
    std::string app_folder(std::string_view label) const {
        return canonical_of(m_data) + "/local-apps/" + std::string(label);
    }

    TempDir m_temp;
    std::string m_data = m_temp.path() + "/data";
    LocalAgentState state;
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> log;
};

TEST_F(AppFolders, EveryLimitIsCheckedBeforeAnyFileIsTouched) {
    const std::string too_long_path(513, 'a');
    const std::string full(kMaxAppFileBytes, 'x');
    const struct {
        const char* name;
        std::string label;
        std::vector<AppFileInput> files;
        std::string error; // empty: accepted
    } cases[] = {
        {"a plain label", "my-app-2", {{"src/main.ts", "x"}}, ""},
        {"a label of 128 bytes", std::string(128, 'a'), {}, ""},
        {"a label with a capital", "My-app", {}, "bad app label"},
        {"a label with a space", "my app", {}, "bad app label"},
        {"a label with an underscore", "my_app", {}, "bad app label"},
        {"an empty label", "", {}, "bad app label"},
        {"a label of 129 bytes", std::string(129, 'a'), {}, "bad app label"},
        {"a label that climbs", "..", {}, "bad app label"},
        {"200 files", "a", std::vector<AppFileInput>(200, {"f.txt", "x"}), ""},
        {"201 files", "a", std::vector<AppFileInput>(201, {"f.txt", "x"}),
         "too many files (max 200)"},
        {"a leading /", "a", {{"/etc/x", "x"}}, "unsafe path: /etc/x"},
        {"two / in a row", "a", {{"a//b", "x"}}, "unsafe path: a//b"},
        {"a final /", "a", {{"a/", "x"}}, "unsafe path: a/"},
        {"an empty path", "a", {{"", "x"}}, "unsafe path: "},
        {"a . component", "a", {{"./a", "x"}}, "unsafe path: ./a"},
        {"a .. component", "a", {{"a/../../b", "x"}}, "unsafe path: a/../../b"},
        {"a space", "a", {{"a b", "x"}}, "unsafe path: a b"},
        {"a letter that is not ASCII", "a", {{"caf\xc3\xa9", "x"}}, "unsafe path: caf\xc3\xa9"},
        {"513 bytes", "a", {{too_long_path, "x"}}, "unsafe path: " + too_long_path},
        {".git", "a", {{"sub/.git/config", "x"}}, "unsafe path: sub/.git/config"},
        {".Claude", "a", {{".Claude/settings.json", "x"}}, "unsafe path: .Claude/settings.json"},
        {".mcp.json.", "a", {{".mcp.json.", "x"}}, "unsafe path: .mcp.json."},
        {"claude without its dot", "a", {{"claude/notes.md", "x"}}, ""},
        {"a file of 262,144 bytes", "a", {{"big", full}}, ""},
        {"a file one byte larger", "a", {{"big", full + "x"}}, "file too large: big"},
        {"8 MiB in all", "a", std::vector<AppFileInput>(32, {"f", full}), ""},
        {"one byte more in all", "a",
         [&] {
             std::vector<AppFileInput> files(32, {"f", full});
             files.push_back({"g", "x"});
             return files;
         }(),
         "app tree too large"},
        {"files in order, path before size",
         "a",
         {{"ok", "x"}, {"big", full + "x"}, {"/bad", "x"}},
         "file too large: big"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_data);
        auto result = prepare(c.label, c.files);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, app_folder(c.label));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            EXPECT_FALSE(fs::exists(m_data)) << "a refusal touched the disk";
        }
    }
}

TEST_F(AppFolders, PreparingAgainReplacesTheWholeTreeAndAdmitsTheFolder) {
    auto first = prepare("demo", {{"src/old.ts", "old"}, {"README.md", "one"}});
    ASSERT_TRUE(first) << first.error();
    auto second = prepare("demo", {{"README.md", "two"}, {"src/lib/new.ts", "new"}});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_FALSE(fs::exists(*first + "/src/old.ts"));
    EXPECT_EQ(read_file(*first + "/README.md"), "two");
    EXPECT_EQ(read_file(*first + "/src/lib/new.ts"), "new");
    EXPECT_TRUE(state.app_dirs.with([&](const PathSet& set) { return set.contains(*first); }));
    EXPECT_EQ(log.back(), "local-agent: prepared app dir demo (2 files)");

    auto read = read_app_dir(state, *first + "/");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["truncated"], false);
    std::map<std::string, std::string> got;
    for (const auto& file : (*read)["files"])
        got[file["path"]] = file["content"];
    EXPECT_EQ(
        got, (std::map<std::string, std::string>{{"README.md", "two"}, {"src/lib/new.ts", "new"}}));
}

TEST_F(AppFolders, ALinkAtTheLabelsPlaceIsRemovedAndNothingBehindItIsEmptiedOrAdmitted) {
    // A folder outside local-apps, standing for the home folder, that a link at the label's
    // place points to.
    const std::string outside = m_temp.path() + "/home";
    fs::create_directories(outside + "/.ssh");
    write_file(outside + "/.ssh/id_ed25519", "secret");
    fs::create_directories(m_data + "/local-apps");
    fs::create_directory_symlink(outside, m_data + "/local-apps/demo");

    auto result = prepare("demo", {{"index.html", "<p>hi</p>"}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, app_folder("demo"));
    EXPECT_FALSE(fs::is_symlink(app_folder("demo")));
    EXPECT_EQ(read_file(outside + "/.ssh/id_ed25519"), "secret");
    EXPECT_FALSE(fs::exists(outside + "/index.html"));
    EXPECT_FALSE(state.app_dirs.with(
        [&](const PathSet& set) { return set.contains(canonical_of(outside)); }));
    // A file there is refused as a folder that cannot be reset, and left alone.
    write_file(m_data + "/local-apps/plain", "x");
    auto plain = prepare("plain", {});
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "could not reset app dir: Not a directory");
}

TEST_F(AppFolders, AFolderThatCannotBeEmptiedIsRetriedFiveTimesThenNamed) {
    ASSERT_TRUE(prepare("busy", {{"server/cache/lock", "x"}, {"a.txt", "x"}}));
    const std::string stuck = app_folder("busy") + "/server/cache/lock";
    // A file the system will not let anyone remove: immutable for root, or in a folder
    // without write permission for anyone else.
    UniqueFd fd(::open(stuck.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    const bool immutable =
        ::geteuid() == 0 && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags |= FS_IMMUTABLE_FL, ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) {
        if (::geteuid() == 0)
            GTEST_SKIP() << "this file system keeps no immutable flag";
        ::chmod((app_folder("busy") + "/server/cache").c_str(), 0500);
    }
    auto result = prepare("busy", {{"a.txt", "y"}});
    if (immutable) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
    } else {
        ::chmod((app_folder("busy") + "/server/cache").c_str(), 0700);
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "could not reset app dir: server/cache/lock is still in use, most likely by a "
              "program an earlier run started (a dev server?) - close it and try again (" +
                  std::string(immutable ? "Operation not permitted" : "Permission denied") + ")");
    using std::chrono::milliseconds;
    EXPECT_EQ(pauses, (std::vector<milliseconds>{milliseconds(150), milliseconds(300),
                                                 milliseconds(450), milliseconds(600)}));
    // What could go did go.
    EXPECT_FALSE(fs::exists(app_folder("busy") + "/a.txt"));
}

TEST_F(AppFolders, PreparingAgainRemovesATree1100FoldersDeep) {
    auto folder = prepare("deep", {{"a.txt", "x"}});
    ASSERT_TRUE(folder) << folder.error();
    // As a run may leave it: 1,100 nested folders with a file at the bottom.
    UniqueFd at(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level < 1100; ++level) {
        ASSERT_EQ(::mkdirat(at.get(), "d", 0755), 0) << level;
        at = UniqueFd(::openat(at.get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(at) << level;
    }
    UniqueFd(::openat(at.get(), "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    at.reset();

    DescriptorLimit limit;
    const std::size_t before = open_descriptors();
    auto again = prepare("deep", {{"b.txt", "y"}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(fs::exists(*folder + "/d"));
    EXPECT_FALSE(fs::exists(*folder + "/a.txt"));
    EXPECT_EQ(read_file(*folder + "/b.txt"), "y");
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(AppFolders, ReadingBack3000FoldersMissesNoFileAndHoldsFewDescriptors) {
    auto folder = prepare("wide", {});
    ASSERT_TRUE(folder) << folder.error();
    // 3,000 folders beside each other, the first 201 with a file each: more folders than the
    // process may hold descriptors.
    for (int i = 0; i < 3000; ++i) {
        const std::string sub = *folder + "/f" + std::to_string(i);
        ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
        if (i < 201)
            write_file(sub + "/page.txt", "text " + std::to_string(i));
    }
    DescriptorLimit limit;
    const std::size_t before = open_descriptors();
    auto read = read_app_dir(state, *folder);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ((*read)["files"].size(), 200u);
    EXPECT_EQ((*read)["truncated"], true);
    EXPECT_EQ(open_descriptors(), before);

    // With 200 files and 2,800 empty folders nothing is missed and nothing truncated.
    fs::remove_all(*folder + "/f0");
    read = read_app_dir(state, *folder);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["files"].size(), 200u);
    EXPECT_EQ((*read)["truncated"], false);
}

TEST_F(AppFolders, ReadingBackOnlyAPreparedFolder) {
    const std::string repo = m_temp.path() + "/repo";
    fs::create_directories(repo);
    state.validated_dirs.with([&](PathSet& set) { path_set_insert(set, canonical_of(repo)); });
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {repo, "directory is not a prepared app directory"},
        {m_temp.path() + "/missing", "bad path: No such file or directory"},
    };
    for (const auto& c : cases) {
        auto result = read_app_dir(state, c.path);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST_F(AppFolders, ReadingBackStopsAt200Files) {
    for (std::size_t count : {200u, 250u}) {
        SCOPED_TRACE(count);
        std::vector<AppFileInput> files;
        for (std::size_t i = 0; i < 200; ++i)
            files.push_back({(i % 2 ? "a/f" : "b/g") + std::to_string(i) + ".txt", "text"});
        auto folder = prepare("many", files);
        ASSERT_TRUE(folder) << folder.error();
        // The rest as a run would leave them.
        for (std::size_t i = 200; i < count; ++i)
            write_file(*folder + "/c" + std::to_string(i) + ".txt", "text");
        auto read = read_app_dir(state, *folder);
        ASSERT_TRUE(read);
        EXPECT_EQ((*read)["files"].size(), 200u);
        EXPECT_EQ((*read)["truncated"], count > 200);
    }
}

TEST_F(AppFolders, ReadingBackLeavesOutWhatIsNotSmallTextAndNeverFollowsALink) {
    auto folder = prepare("mixed", {{"keep.md", "kept"}, {"src/app.ts", "code"}});
    ASSERT_TRUE(folder) << folder.error();
    const std::string& app = *folder;
    const std::string outside = m_temp.path() + "/secret";
    write_file(outside, "secret");
    fs::create_directories(m_temp.path() + "/secret-dir");
    write_file(m_temp.path() + "/secret-dir/key", "secret");
    // Written behind the commands' back, as a run would leave them.
    write_file(app + "/dist", "a file named like a build folder");
    fs::create_directories(app + "/node_modules/x");
    write_file(app + "/node_modules/x/index.js", "dependency");
    fs::create_directories(app + "/.next");
    write_file(app + "/.next/page.js", "build output");
    fs::create_directories(app + "/src/build");
    write_file(app + "/src/build/out.js", "build output");
    write_file(app + "/.mcp.json", "{}");
    fs::create_directories(app + "/.claude");
    write_file(app + "/.claude/settings.json", "{}");
    fs::create_symlink(outside, app + "/link-to-file");
    fs::create_directory_symlink(m_temp.path() + "/secret-dir", app + "/link-to-dir");
    ASSERT_EQ(::mkfifo((app + "/pipe").c_str(), 0600), 0);
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    write_file(app + "/logo.png", png);
    write_file(app + "/latin1.txt", "caf\xe9");
    write_file(app + "/big.txt", std::string(300'000, 'x'));

    auto read = read_app_dir(state, app);
    ASSERT_TRUE(read) << read.error();
    std::set<std::string> paths;
    for (const auto& file : (*read)["files"])
        paths.insert(file["path"].get<std::string>());
    EXPECT_EQ(paths, (std::set<std::string>{"keep.md", "src/app.ts", "dist"}));
    EXPECT_EQ((*read)["truncated"], true);

    // Without the files that set it, what is left out quietly does not set it.
    fs::remove(app + "/logo.png");
    fs::remove(app + "/latin1.txt");
    fs::remove(app + "/big.txt");
    read = read_app_dir(state, app);
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["truncated"], false);
    EXPECT_EQ((*read)["files"].size(), 3u);
}

TEST(AppFilesArgument, EachFileNeedsItsPathAndContent) {
    const struct {
        Json value;
        std::string error; // empty: read
    } cases[] = {
        {Json::array({{{"path", "a"}, {"content", "b"}, {"mode", 7}}}), ""},
        {Json::array({{{"path", "a"}}}), "missing field `content`"},
        {Json::array({{{"path", 1}, {"content", "b"}}}),
         "invalid type: integer `1`, expected a string"},
        {Json::object(), "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto files = read_app_files(c.value);
        EXPECT_EQ(files.ok(), c.error.empty());
        if (!files) {
            EXPECT_EQ(files.error(), c.error);
        }
    }
}

} // namespace
} // namespace corvantile
