/*
 * Checks against a real file system that a file written for one run is readable and writable by
 * its owner alone, takes the place of whatever file or link held its name, and reports failure in
 * the system's own words. Each test works in a temporary folder of its own and inspects results by
 * mode, inode and content. The last test moves up to the staging of a whole run, blocking one
 * output path at a time and looking at what remains in the folder.
 */
#include "agent_runs/run_command.hpp"
#include "agent_runs/run_files.hpp"
#include "base/private_file.hpp"

#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {
namespace {

// Uses lstat, not stat, so a symbolic link left at the path shows up as a link and fails the
// S_ISREG checks. A failed call is recorded without ending the test, and the caller then gets a
// zeroed struct.
struct stat lstat_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Sets the process umask for one scope.
class Umask {
public:
    // umask returns the mask it replaces, which the destructor puts back. The mask belongs to the
    // whole process, so the scope should hold only the write under test.
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

TEST(WritePrivateFile, OwnerOnlyWhateverTheUmask) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/token.json";
    {
        // A mask of 0 takes no permission bits away, so the 0600 found below has to come from the
        // writer itself.
        Umask open_to_all(0);
        ASSERT_TRUE(write_private_file(path, "secret"));
    }
    const struct stat st = lstat_of(path);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky,
    // so a stray special bit fails too.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(test_support::read_file(path), "secret");
}

TEST(WritePrivateFile, ReplacesAnOlderFileWithANewOne) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/prompt.txt";
    test_support::write_file(path, "an older and longer text");
    ::chmod(path.c_str(), 0666);
    const ino_t old_inode = lstat_of(path).st_ino;
    // Another name for the old file keeps it alive, so its inode cannot be reused.
    ASSERT_EQ(::link(path.c_str(), (dir.path() + "/old").c_str()), 0);

    ASSERT_TRUE(write_private_file(path, "new"));
    const struct stat st = lstat_of(path);
    // Truncating the old file in place would keep its inode and also change the text read through
    // the second name.
    EXPECT_NE(st.st_ino, old_inode);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(test_support::read_file(path), "new");
    EXPECT_EQ(test_support::read_file(dir.path() + "/old"), "an older and longer text");
}

TEST(WritePrivateFile, NeverWritesThroughAPlantedLink) {
    test_support::TempDir dir;
    const std::string target = dir.path() + "/victim";
    test_support::write_file(target, "keep me");
    const std::string path = dir.path() + "/corvantile-mcp.json";
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);

    ASSERT_TRUE(write_private_file(path, "token"));
    EXPECT_EQ(test_support::read_file(target), "keep me");
    const struct stat st = lstat_of(path);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test_support::read_file(path), "token");
}

TEST(WritePrivateFile, FailuresAreTheSystemsSentence) {
    test_support::TempDir dir;
    const std::string folder = dir.path() + "/a-folder";
    std::filesystem::create_directories(folder + "/inside");
    auto into_folder = write_private_file(folder, "x");
    ASSERT_FALSE(into_folder);
    EXPECT_EQ(into_folder.error(), "Is a directory");
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));

    auto no_parent = write_private_file(dir.path() + "/missing/file", "x");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error(), "No such file or directory");
}

// A staging step that fails removes what the run had written before it, and only that.
TEST(StageRunFiles, AFailedStepLeavesNoFileOfTheRun) {
    const std::string id = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";
    struct Case {
        const char* name;
        Harness harness;
        bool with_endpoint;
        std::string blocked; // a folder planted at this file's path
        std::string error_start;
    };
    const Case table[] = {
        {"the prompt file", Harness::droid, true, "corvantile-prompt-" + id + ".txt",
         "failed to stage the prompt: "},
        {"the second harness file", Harness::droid, true, "corvantile-" + id + "-droid-system.md",
         "failed to stage the run's settings: "},
        {"the only harness file", Harness::openclaw, true, "corvantile-" + id + "-openclaw.json5",
         "failed to stage the run's settings: "},
        {"Claude's MCP configuration", Harness::claude, true, "corvantile-mcp-" + id + ".json",
         "failed to stage the MCP config: "},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        test_support::TempDir dir;
        RunContext context;
        context.temp_dir = dir.path();
        // The child makes the folder non-empty, so neither a rename over it nor a plain remove can
        // clear the path.
        std::filesystem::create_directories(dir.path() + "/" + c.blocked + "/keep");

        StartRunInput input;
        input.sessionId = id;
        input.prompt = "Fix it.";
        input.systemAppend = "Be brief.";
        input.apiUrl = "https://api.corvantile.example/mcp";
        input.apiToken = "tok";
        input.corvantileMcp = c.with_endpoint;
        auto staged = stage_run_files(c.harness, input, task_text(c.harness, input), context);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error(), c.error_start + "Is a directory");

        std::set<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            left.insert(entry.path().filename().string());
        // The listing is not recursive, so "keep" does not appear and the planted folder must be
        // the only name left.
        EXPECT_EQ(left, std::set<std::string>{c.blocked});
    }
}

} // namespace
} // namespace corvantile
