// The launch of runs as the page starts them, shared by the tests of live runs: real fake
// programs found in a fixture home, real staged files in a private folder, the dialogs answered
// by a fake of the platform's dialogs.
#pragma once

#include "agent_runs/agent_runs_commands.hpp"
#include "agent_runs/run_events.hpp"
#include "agent_runs/run_files.hpp"
#include "agent_runs/run_launcher.hpp"
#include "commands/dispatcher.hpp"
#include "test_support/fake_dialogs.hpp"
#include "test_support/fake_main_thread.hpp"
#include "test_support/ignore_sigpipe.hpp"
#include "test_support/process.hpp"
#include "test_support/recording_channel.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <dirent.h>
#include <filesystem>
#include <future>
#include <ios>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvantile::run_fixture {

using namespace std::chrono_literals;
using test_support::RecordingChannel;
using test_support::TempDir;

inline const std::string kId = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";
inline const std::string kAgent = std::string(CORVANTILE_FIXTURES_DIR) + "/agents/run_agent.sh";
inline const std::string kClosedInputAgent =
    std::string(CORVANTILE_FIXTURES_DIR) + "/agents/closed_input_agent.sh";

// A file of /proc, or nothing when its process ended while it was read (the read then fails
// with ESRCH, which the stream reports by throwing).
inline std::string proc_text(const std::string& path) {
    try {
        return test_support::read_file(path);
    } catch (const std::ios_base::failure&) {
        return "";
    }
}

// The processes this test process started from programs under `root` that still run.
inline std::vector<pid_t> children_from(const std::string& root) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = ::readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        const std::string stat = proc_text("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
            continue;
        const pid_t parent = std::atoi(stat.c_str() + close + 4);
        std::string cmdline = proc_text("/proc/" + std::to_string(pid) + "/cmdline");
        if (parent == ::getpid() && cmdline.find(root) != std::string::npos)
            found.push_back(pid);
    }
    ::closedir(proc);
    return found;
}

inline std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// A home whose ~/.local/bin holds the fake programs, a validated repository, a private
// folder for the run files, and the launcher with its three commands on a dispatcher.
class Launch {
public:
    explicit Launch(std::vector<std::string> programs = {"claude", "codex", "grok", "opencode"},
                    Dialogs* dialogs = nullptr,
                    const std::function<void(LauncherTools&)>& adjust = {}) {
        test_support::FakeMainThread::install();
        home = root.path() + "/home";
        codex_home = home + "/.codex";
        temp = root.path() + "/tmp";
        std::filesystem::create_directories(home + "/.local/bin");
        std::filesystem::create_directories(home + "/.codex");
        std::filesystem::create_directories(root.path() + "/repo");
        std::filesystem::create_directory(temp);
        ::chmod(temp.c_str(), 0700);
        repo = std::filesystem::canonical(root.path() + "/repo").string();
        for (const auto& name : programs)
            link(name);
        state.validated_dirs.with([&](PathSet& dirs) { path_set_insert(dirs, repo); });
        waiter.attach(dialogs ? *dialogs : fake);

        LauncherTools tools;
        tools.context = [this]() -> Result<RunContext> {
            RunContext context;
            context.temp_dir = temp;
            context.codex_home = codex_home;
            context.home = home;
            context.desktop_path = process_env("PATH");
            return context;
        };
        tools.lookup.home = home;
        tools.lookup.shell = "/bin/sh";
        tools.probes.help_timeout = 30s;
        tools.dialogs = &waiter;
        tools.log = [this](std::string_view line) { record(line); };
        tools.timings.exit_poll = 20ms;
        tools.after_spawn = [this](pid_t pid) {
            if (after_spawn)
                after_spawn(pid);
        };
        if (adjust)
            adjust(tools);
        launcher = std::make_unique<RunLauncher>(state, std::move(tools));
        register_run_commands(dispatcher, state, *launcher,
                              [this](std::string_view line) { record(line); });
    }
    ~Launch() { waiter.detach(); }

    void link(const std::string& name, const std::string& target = kAgent) {
        std::filesystem::remove(home + "/.local/bin/" + name);
        std::filesystem::create_symlink(target, home + "/.local/bin/" + name);
    }

    // The program `name` ends as soon as it starts, and the launcher goes on to its first
    // write only once it has: the write meets a pipe with no reader.
    void ends_before_its_first_input(const std::string& name) {
        link(name, kClosedInputAgent);
        after_spawn = [](pid_t pid) { EXPECT_TRUE(test_support::process_gone(pid)); };
    }

    Json request(const std::string& harness) const {
        return Json{{"sessionId", kId},
                    {"harness", harness},
                    {"repoPath", repo},
                    {"prompt", "say hi"},
                    {"systemAppend", ""},
                    {"permissionMode", "manual"},
                    {"settingsJson", R"({"permissions":{"allow":[]}})"}};
    }

    // The page's call and its answer.
    Result<Json> call(const std::string& command, Json args,
                      std::shared_ptr<Channel> channel = nullptr) {
        auto answer = std::make_shared<std::promise<Result<Json>>>();
        auto future = answer->get_future();
        Invoke invoke;
        invoke.command = command;
        invoke.payload = std::move(args);
        invoke.open_channel = [channel](const Json&) { return channel; };
        // Parsed back as the page script parses it; member order is the answers' own tests'.
        invoke.respond = [answer](Result<OrderedJson> result) {
            answer->set_value(result ? Result<Json>(Json(*result))
                                     : Result<Json>(make_error(result.error())));
        };
        EXPECT_TRUE(dispatcher.dispatch(std::move(invoke)));
        return future.get();
    }

    Result<Json> start(Json input, std::shared_ptr<Channel> channel) {
        return call("start_claude_run",
                    Json{{"input", std::move(input)}, {"onEvent", {{"__channel__", 1u}}}},
                    std::move(channel));
    }

    void record(std::string_view line) {
        std::lock_guard lock(m_log_mutex);
        m_log.emplace_back(line);
    }

    std::vector<std::string> log() {
        std::lock_guard lock(m_log_mutex);
        return m_log;
    }

    TempDir root;
    std::string home, temp, repo;
    // Where runs are told Codex keeps its settings; none when that cannot be told.
    std::optional<std::string> codex_home;
    LocalAgentState state;
    std::function<void(pid_t)> after_spawn;
    test_support::FakeDialogs fake;
    DialogWaiter waiter;
    std::unique_ptr<RunLauncher> launcher;
    Dispatcher dispatcher;

private:
    std::mutex m_log_mutex;
    std::vector<std::string> m_log;
};

} // namespace corvantile::run_fixture
