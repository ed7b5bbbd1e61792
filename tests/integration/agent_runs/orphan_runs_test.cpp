// Agents end with the application, however it ends: a real launch in a process of its own
// (this test binary again, running the disabled probe below) is killed with SIGKILL while its
// run and the run's group job are working. (The application that loses its X display during a
// run is a GUI test: tests/gui/app/agent_runs_test.cpp.)
#include "agent_runs/stale_run_files.hpp"
#include "base/group_watchdog.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace corvantile {
namespace {

using namespace run_fixture;

// The launch that gets killed: starts a Claude Code run whose program starts a job in its
// group, writes "<agent pid> <job pid>" to the file named by CORVANTILE_PROBE_REPORT, then
// waits to be killed.
TEST(OrphanProbe, DISABLED_StartsARunAndWaits) {
    const char* report = std::getenv("CORVANTILE_PROBE_REPORT");
    ASSERT_NE(report, nullptr);
    // As the application's context has it, the live groups are also listed in a file.
    Launch launch({"claude"}, nullptr, [](LauncherTools& tools) {
        tools.context = [inner = tools.context]() -> Result<RunContext> {
            auto context = inner();
            if (context)
                context.value().groups_record = run_groups_record(context.value().temp_dir);
            return context;
        };
    });
    launch.fake.script_message(0); // "Run"
    test_support::write_file(launch.repo + "/agent-job", "");
    std::atomic<pid_t> agent = 0;
    launch.after_spawn = [&](pid_t pid) { agent = pid; };
    auto channel = std::make_shared<RecordingChannel>();
    ASSERT_TRUE(launch.start(launch.request("claude"), channel));
    ASSERT_TRUE(channel->wait_for_text("say hi"));
    std::string job;
    for (const auto& text : channel->texts())
        if (auto at = text.find("job "); at != std::string::npos)
            job = std::to_string(std::atoi(text.c_str() + at + 4));
    test_support::write_file(std::string(report) + ".tmp",
                             std::to_string(agent.load()) + " " + job + " " +
                                 run_groups_record(launch.temp) + "\n");
    std::filesystem::rename(std::string(report) + ".tmp", report);
    for (;;)
        ::pause();
}

TEST(AgentsEndWithTheApplication, AKilledLaunchLeavesNoAgentAndNoGroupJob) {
    TempDir dir;
    const std::string report = dir.path() + "/report";
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with("TMPDIR="))
            env.emplace_back(*entry);
    // The probe's folders lie in this test's, so nothing is left when it is killed.
    env.push_back("TMPDIR=" + dir.path());
    env.push_back("CORVANTILE_PROBE_REPORT=" + report);
    std::vector<char*> envp;
    for (auto& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=OrphanProbe.DISABLED_StartsARunAndWaits";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv{self.data(), filter.data(), disabled.data(), nullptr};
    pid_t probe = -1;
    ASSERT_EQ(::posix_spawn(&probe, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

    for (int i = 0; i < 3000 && !std::filesystem::exists(report); ++i)
        std::this_thread::sleep_for(10ms);
    std::ifstream in(report);
    pid_t agent = 0, job = 0;
    std::string record;
    in >> agent >> job >> record;
    ASSERT_GT(agent, 0);
    ASSERT_GT(job, 0);
    ASSERT_FALSE(test_support::process_ended(agent));
    ASSERT_FALSE(test_support::process_ended(job));
    EXPECT_EQ(test_support::read_file(record),
              std::to_string(agent) + " " + std::to_string(*process_start_time(agent)) + "\n");

    ::kill(probe, SIGKILL);
    int status = 0;
    ::waitpid(probe, &status, 0);
    EXPECT_TRUE(test_support::processes_end_within({agent, job}, 5s))
        << "the agent or its group job outlived the launch";
    // The next launch finds the list (with nothing left to end) and drops it.
    (void)end_recorded_groups(record);
    EXPECT_FALSE(std::filesystem::exists(record));
}

// A group left by a launch whose watchdog died with it, as the next launch's sweep finds it.
TEST(AgentsEndWithTheApplication, TheNextLaunchEndsRecordedGroupsButNoStranger) {
    TempDir dir;
    auto group = Child::spawn(ChildCommand("/bin/sh").args({"-c", "sleep 300 & wait"}));
    auto stranger = Child::spawn(ChildCommand("/bin/sh").args({"-c", "sleep 300 & wait"}));
    ASSERT_TRUE(group && stranger);
    const auto group_start = process_start_time(group->pid());
    const auto stranger_start = process_start_time(stranger->pid());
    ASSERT_TRUE(group_start && stranger_start);
    // The stranger holds an id the record names with another start time, as a process that
    // got a recorded id after the earlier launch's run ended would.
    test_support::write_file(run_groups_record(dir.path()),
                             std::to_string(group->pid()) + " " + std::to_string(*group_start) +
                                 "\n" + std::to_string(stranger->pid()) + " " +
                                 std::to_string(*stranger_start + 1) + "\n");
    StaleSweepPlaces places;
    places.temp_dir = [&]() -> std::optional<std::string> { return dir.path(); };
    std::vector<std::string> logged;
    places.log = [&](std::string_view line) { logged.emplace_back(line); };
    remove_stale_run_files(places);
    EXPECT_EQ(logged,
              std::vector<std::string>{"local-agent: ended 1 run(s) left by an earlier launch"});
    EXPECT_FALSE(std::filesystem::exists(run_groups_record(dir.path())));
    auto ended = group->wait_for(5s);
    ASSERT_TRUE(ended && ended.value());
    EXPECT_EQ(ended.value()->signal, SIGKILL);
    EXPECT_FALSE(stranger->try_wait().value()) << "a stranger is never signalled";
}

} // namespace
} // namespace corvantile
