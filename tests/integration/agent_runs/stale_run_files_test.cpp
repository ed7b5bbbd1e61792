/*
 * Checks the clearing away of files that earlier runs left in the temp folder and in Codex's
 * folder, and how a launcher waits for it. The first tests plant files in a Folders fixture, pass
 * its places to remove_stale_run_files and compare the count, the log and the names that remain.
 * The StaleRunSweep tests call run on one thread and wait on another, since staging may begin only
 * after the sweep has ended, even if it ended by an exception. The last test gives files exact
 * ages against a fixed time, so the real clock does not decide its result.
 */
#include "agent_programs/codex_folder.hpp"
#include "agent_runs/stale_run_files.hpp"
#include "base/private_file.hpp"

#include "test_support/fixture_home.hpp"
#include "test_support/log_lines.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvantile {
namespace {

using test_support::LogLines;
using namespace std::chrono_literals;

// A full 36-character id in lower case. The tests also use it one character short and in capitals
// to find the limits of the name match.
const std::string kId = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";

// Lists one level only, so a folder counts as a single name and a link appears under its own. A
// set makes the comparison independent of directory order.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

struct Folders {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order they are declared.
    test_support::TempDir root;
    std::string temp = root.path() + "/temp";
    std::string codex = root.path() + "/codex";
    // Holds what links point at; the sweep is never told about this folder.
    std::string outside = root.path() + "/outside";
    Folders() {
        std::filesystem::create_directories(temp);
        std::filesystem::create_directories(codex);
        std::filesystem::create_directories(outside);
    }
    StaleSweepPlaces places(LogLines& log) const {
        // The lambdas keep a pointer to this object and read the paths only when the sweep asks
        // for them, so a Folders must outlive the places made from it.
        return {[this] { return std::optional(temp); }, [this] { return std::optional(codex); },
                log.sink()};
    }
};

TEST(StaleRunSweep, RemovesRunFilesAndLinksButNotFoldersOrTargets) {
    Folders f;
    // The target itself bears a run file's name, so it survives only if the sweep removes the link
    // without following it.
    const std::string target = f.outside + "/corvantile-prompt-" + kId + ".txt";
    test_support::write_file(target, "someone's file");
    const std::string kept_in_temp[] = {
        "corvantile-prompt-" + kId.substr(1) + ".txt", // 35-character id
        "corvantile-" + kId,                           // nothing after the id
        "corvantile-run-x.config.toml",                // a Codex profile name, but in TEMP
        "notes.txt",
    };
    // These cover different endings after the id and one id in capitals, which must match as well.
    const std::string removed_from_temp[] = {
        "corvantile-mcp-" + kId + ".json",
        "corvantile-prompt-0B7C6A52-3F0E-4C1E-9D3A-6A1F2B3C4D5E.txt",
        "corvantile-" + kId + "-pi-run.ts",
    };
    for (const auto& name : kept_in_temp)
        test_support::write_file(f.temp + "/" + name, "x");
    for (const auto& name : removed_from_temp)
        test_support::write_file(f.temp + "/" + name, "x");
    // A link named like a run file goes; what it points at stays.
    const std::string link = "corvantile-" + kId + "-droid-settings.json";
    ASSERT_EQ(::symlink(target.c_str(), (f.temp + "/" + link).c_str()), 0);
    // A folder named like one stays, with what is in it.
    const std::string folder = "corvantile-" + kId + "-cline-mcp.json";
    std::filesystem::create_directories(f.temp + "/" + folder + "/inner");
    // In Codex's folder every profile goes, whatever its age; other names stay.
    test_support::write_file(f.codex + "/corvantile-run-x.config.toml", "x");
    test_support::write_file(f.codex + "/corvantile-run-" + kId + ".config.toml", "x");
    test_support::write_file(f.codex + "/config.toml", "model = \"gpt-5\"");
    // The mirror of the profile in TEMP: a name that is removed from one folder is left alone in
    // the other.
    test_support::write_file(f.codex + "/corvantile-mcp-" + kId + ".json", "x");

    LogLines log;
    // Three files and one link from the temp folder plus two profiles from Codex's folder make 6;
    // the folder is not counted.
    EXPECT_EQ(remove_stale_run_files(f.places(log)), 6);

    std::set<std::string> expected_temp(std::begin(kept_in_temp), std::end(kept_in_temp));
    expected_temp.insert(folder);
    EXPECT_EQ(names_in(f.temp), expected_temp);
    EXPECT_TRUE(std::filesystem::is_directory(f.temp + "/" + folder + "/inner"));
    EXPECT_EQ(test_support::read_file(target), "someone's file");
    EXPECT_EQ(names_in(f.codex),
              (std::set<std::string>{"config.toml", "corvantile-mcp-" + kId + ".json"}));
    // One line reports the sum for both folders.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "local-agent: removed 6 run file(s) left by an earlier launch"});
}

TEST(StaleRunSweep, SaysNothingWhenNothingWasLeft) {
    Folders f;
    test_support::write_file(f.temp + "/notes.txt", "x");
    LogLines log;
    // A count of zero writes no line at all, so an ordinary start leaves the log untouched.
    EXPECT_EQ(remove_stale_run_files(f.places(log)), 0);
    EXPECT_TRUE(log.lines().empty());

    // Folders that do not exist or cannot be had are no error either.
    StaleSweepPlaces nowhere{[] { return std::optional<std::string>("/nonexistent/temp"); },
                             [] { return std::optional<std::string>(); }, log.sink()};
    // The temp path names a folder that is missing, while Codex's folder is not known at all; both
    // give a count of zero without throwing.
    EXPECT_EQ(remove_stale_run_files(nowhere), 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST(StaleRunSweep, CountsThreeInItsLine) {
    Folders f;
    test_support::write_file(f.temp + "/corvantile-mcp-" + kId + ".json", "x");
    test_support::write_file(f.temp + "/corvantile-" + kId + "-openclaw.json5", "x");
    test_support::write_file(f.codex + "/corvantile-run-" + kId + ".config.toml", "x");
    LogLines log;
    // Two from the temp folder and one from Codex's folder.
    EXPECT_EQ(remove_stale_run_files(f.places(log)), 3);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "local-agent: removed 3 run file(s) left by an earlier launch"});
}

// A launch that stages while the sweep still runs would lose its files to it: the launcher
// waits first. The sweep is held inside its first step until the launcher thread has been
// started; the launcher's files must survive and the earlier launch's must be gone.
TEST(StaleRunSweep, TheLauncherWaitsForTheSweepBeforeStaging) {
    Folders f;
    const std::string old_file = f.temp + "/corvantile-prompt-" + kId + ".txt";
    test_support::write_file(old_file, "an earlier launch's prompt");

    // These are declared before the sweep because the replaced temp_dir below uses them by
    // reference while it runs.
    std::mutex mutex;
    std::condition_variable changed;
    bool launcher_started = false;
    LogLines log;
    StaleSweepPlaces places = f.places(log);
    // The sweep asks for this folder inside run, so blocking here holds it before it has removed
    // anything. Without the hold it could finish before the launcher thread existed, and the test
    // would pass without any waiting.
    places.temp_dir = [&]() -> std::optional<std::string> {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return launcher_started; });
        return f.temp;
    };
    StaleRunSweep sweep(std::move(places));

    // The name is one the sweep removes, so the file can survive only if it is written after the
    // sweep has ended.
    const std::string new_file = f.temp + "/corvantile-" + kId + "-pi-run.ts";
    // Written by the launcher thread and read only after its join, so it needs no lock.
    bool sweep_done_when_staging = false;
    std::thread launcher([&] {
        {
            std::lock_guard lock(mutex);
            // Must be set before sweep.wait: the sweep is blocked until it sees this flag, and the
            // other order would leave each thread waiting for the other.
            launcher_started = true;
        }
        changed.notify_all();
        sweep.wait();
        // Recorded before the file is written, to show that the wait returned because the sweep
        // had ended.
        sweep_done_when_staging = sweep.done();
        EXPECT_TRUE(write_private_file(new_file, "this launch's extension"));
    });
    std::thread set_up([&] { sweep.run(); });
    set_up.join();
    launcher.join();

    EXPECT_TRUE(sweep_done_when_staging);
    EXPECT_FALSE(std::filesystem::exists(old_file));
    EXPECT_EQ(test_support::read_file(new_file), "this launch's extension");
    // A second run of the sweep does nothing, and a later wait returns at once.
    sweep.run();
    sweep.wait();
    EXPECT_TRUE(std::filesystem::exists(new_file));
}

TEST(StaleRunSweep, AFailingSweepStillEndsTheWait) {
    // The first folder function throws, so run fails before it has a folder to look in.
    StaleRunSweep sweep(StaleSweepPlaces{
        []() -> std::optional<std::string> { throw std::runtime_error("no folder"); },
        [] { return std::optional<std::string>(); },
        {}});
    // The exception is expected inside the thread, because one that escaped a thread's function
    // would end the whole process. It also shows that run passes the failure on to its caller.
    std::thread set_up([&] { EXPECT_THROW(sweep.run(), std::runtime_error); });
    // This may begin before or after run has failed; it has to return either way, or launches
    // would hang after a failed sweep.
    sweep.wait();
    set_up.join();
    EXPECT_TRUE(sweep.done());
}

class CodexProfileAges : public testing::Test {
protected:
    // A profile whose modification time is `now` moved by `offset`.
    std::string profile(const std::string& name, std::chrono::seconds offset) {
        const std::string path = m_dir.path() + "/" + name;
        test_support::write_file(path, "x");
        const auto when = kNow + offset;
        const auto since_epoch = when.time_since_epoch();
        // Access and modification time are both set to a whole second with no nanoseconds, so a
        // file can lie exactly on the age limit.
        const timespec times[2] = {
            {std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0},
            {std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return name;
    }

    // A fixed time that is also passed to the function under test, so the ages are exact.
    const std::chrono::system_clock::time_point kNow =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    test_support::TempDir m_dir;
};

TEST_F(CodexProfileAges, OlderThanEightHoursGoes) {
    const auto eight_hours = std::chrono::seconds(8 * 3600);
    // At exactly 28,800 s a profile is kept; the next one, at 28,801 s, goes.
    const std::string exactly = profile("corvantile-run-a.config.toml", -eight_hours);
    profile("corvantile-run-b.config.toml", -eight_hours - 1s);
    // 30 times eight hours is ten days, far past the limit.
    profile("corvantile-run-c.config.toml", -eight_hours * 30);
    // Dated 16 hours after `now`, which gives a negative age; it must count as new.
    const std::string future = profile("corvantile-run-d.config.toml", eight_hours * 2);
    // Ten days old as well, but without a profile's name, so age alone is not enough.
    const std::string other = profile("config.toml", -eight_hours * 30);
    // A link named like a profile, pointing at an old profile outside, is never removed.
    const std::string outside = profile("elsewhere.toml", -eight_hours * 30);
    ASSERT_EQ(::symlink((m_dir.path() + "/" + outside).c_str(),
                        (m_dir.path() + "/corvantile-run-e.config.toml").c_str()),
              0);
    // A folder with a profile's name stays too.
    std::filesystem::create_directories(m_dir.path() + "/corvantile-run-f.config.toml");

    remove_old_codex_profiles(m_dir.path(), kNow);
    // Of the six names from a to f, only b and c are gone.
    EXPECT_EQ(names_in(m_dir.path()), (std::set<std::string>{exactly, future, other, outside,
                                                             "corvantile-run-e.config.toml",
                                                             "corvantile-run-f.config.toml"}));
}

} // namespace
} // namespace corvantile
