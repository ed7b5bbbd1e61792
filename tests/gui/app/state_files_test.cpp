// The application's own state files on the real application: whatever lies at their names
// (a FIFO, a folder, a 100 MB file) neither holds nor ends the start, and the commands that
// read them answer; and one instance per user, even for a launch that cannot reach the
// session bus.
#include "base/instance_lock.hpp"
#include "base/json.hpp"
#include "driver.hpp"
#include "test_support/odd_files.hpp"
#include "test_support/temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace corvantile::gui_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTestPageReady =
    "typeof window.call === 'function' && document.readyState === 'complete'";

std::string data_folder() {
    return std::string(std::getenv("HOME")) + "/.local/share/com.corvantile.desktop";
}

Json call(Driver& d, const std::string& name, const std::string& command, const Json& args) {
    d.exec("call(" + to_compact(Json(name)) + ", " + to_compact(Json(command)) + ", " +
           to_compact(args) + ");");
    return d.wait_for_page("window.results[" + to_compact(Json(name)) + "]");
}

// Every state file the application reads at start-up or on a command replaced by `kind`; the
// application starts, loads its page and answers the commands that read them.
void start_with_odd_state_files(test_support::OddFile kind) {
    fs::create_directories(data_folder());
    for (const char* name :
         {"remote-access.json", "claude-accounts.json", "picked-folders.json", "app-icon.png"})
        test_support::plant_odd_file(data_folder() + "/" + name, kind);
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        ASSERT_TRUE(Driver::wait_until(
            [] { return count_lines(log_lines(), "main document loaded") == 1; }));
        EXPECT_EQ(count_lines(log_lines(), "remote access: off"), 1u);

        const Json accounts = call(d, "accounts", "claude_accounts", Json::object());
        EXPECT_EQ(accounts["ok"], true) << accounts;
        EXPECT_EQ(accounts["value"].size(), 1u) << accounts;
        const Json state = call(d, "remote", "remote_access_state", Json::object());
        EXPECT_EQ(state["ok"], true) << state;
        EXPECT_EQ(state["value"]["on"], false) << state;
        // The picked list is read under its lock: the answer shows the read came back.
        const Json check = call(d, "validate", "validate_repo",
                                {{"path", std::getenv("HOME")}, {"expectedRepo", "x/y/z"}});
        EXPECT_EQ(check["ok"], true) << check;
        EXPECT_EQ(check["value"]["error"], "that folder was not picked on this computer");
        // The remote-access state was saved over what could not be read, which was kept.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(data_folder() + "/remote-access.json")));
        EXPECT_TRUE(fs::exists(fs::symlink_status(data_folder() + "/remote-access.json.bak")));
    });
}

TEST(Gui, FifosAtTheStateFilesNamesNeitherHoldNorEndTheStart) {
    start_with_odd_state_files(test_support::OddFile::Fifo);
}

TEST(Gui, FoldersAtTheStateFilesNamesNeitherHoldNorEndTheStart) {
    start_with_odd_state_files(test_support::OddFile::Folder);
}

TEST(Gui, HundredMegabyteStateFilesNeitherHoldNorEndTheStart) {
    start_with_odd_state_files(test_support::OddFile::Huge);
}

// Runs the executable with the session bus out of reach; its exit status and what it wrote on
// standard error.
std::pair<int, std::string> launch_without_bus() {
    const std::string home = std::getenv("HOME");
    const std::string err = home + "/second.err";
    const pid_t pid = spawn_with_variable(CORVANTILE_APP_BINARY, "DBUS_SESSION_BUS_ADDRESS",
                                          "unix:path=" + home + "/no-bus", err);
    if (pid < 0)
        return {-1, ""};
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test_support::read_file(err)};
}

TEST(Gui, ASecondLaunchThatCannotReachTheFirstSaysSoAndEnds) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        d.exec("window.sameDocument = 'yes';");
        // Without the bus the launch cannot hand over: it would run as a second instance on
        // the same files. The lock in the private folder stops it.
        const auto [status, said] = launch_without_bus();
        EXPECT_EQ(status, 1);
        EXPECT_NE(said.find(kAlreadyRunning), std::string::npos) << said;
        EXPECT_EQ(count_lines(log_lines(), kAlreadyRunning), 1u);
        EXPECT_EQ(count_lines(log_lines(), "main window created"), 1u);
        EXPECT_EQ(*d.eval("window.sameDocument"), "yes");
        // Through the bus a second launch still reaches the first.
        EXPECT_EQ(launch_second_instance(), 0);
    });
}

// The names of the children a launch started, polled until it ended, and its exit status.
std::pair<int, std::set<std::string>> children_of_launch(pid_t pid) {
    const std::string listing =
        "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::set<std::string> seen;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        std::ifstream children(listing);
        for (std::string child; children >> child;) {
            std::ifstream comm("/proc/" + child + "/comm");
            if (std::string name; std::getline(comm, name))
                seen.insert(name);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seen};
}

TEST(Gui, ASecondLaunchStartsNoEngineProcessOfItsOwn) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        // A first instance starts the engine's network process early; a second must not, even
        // for a moment: it would work on the first one's files. Through the bus it hands over;
        // without one, the lock tells it is second.
        const std::string home = std::getenv("HOME");
        for (const std::string& bus : {std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")),
                                       "unix:path=" + home + "/no-bus"}) {
            const pid_t pid = spawn_with_variable(CORVANTILE_APP_BINARY, "DBUS_SESSION_BUS_ADDRESS",
                                                  bus, home + "/second.err");
            ASSERT_GT(pid, 0);
            const auto [status, children] = children_of_launch(pid);
            EXPECT_EQ(status, bus.ends_with("/no-bus") ? 1 : 0) << bus;
            for (const auto& name : children)
                EXPECT_FALSE(name.starts_with("WebKit")) << bus << ": " << name;
        }
        EXPECT_EQ(count_lines(log_lines(), "main window created"), 1u);
    });
}

} // namespace
} // namespace corvantile::gui_test
