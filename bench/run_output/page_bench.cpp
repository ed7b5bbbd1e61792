// Lines per second from a flooding agent program to the page, through the real web view: the
// application runs in this process (as the GUI tests run it) on the bench page
// (bench/run_output/page, served at the build's address), whose call to start_claude_run
// starts the flood into the page's channel. The page counts the lines that reach it and keeps
// how late each tick of a 16 ms timer came while they did; once the run's exit event reached
// it, this prints the page's figures and the peak resident memory of the application's
// processes.
//
// Usage, inside a session of tests/gui/rig (scripts/bench run_output does both):
//   run_output_page_bench <agent script> [lines]
#include "application/run.hpp"
#include "base/json.hpp"
#include "base/process_start.hpp"
#include "base/task.hpp"
#include "commands/dispatcher.hpp"
#include "config/commands.hpp"
#include "flood_run.hpp"
#include "platform/app.hpp"
#include "shell/launch.hpp"
#include "shell/launch_state.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace corvantile;
using namespace std::chrono_literals;

// This process and its descendants (the web view's processes) with their names and peak
// resident memory.
struct ProcessPeak {
    int pid;
    std::string name;
    long peak_kib;
};
std::vector<ProcessPeak> process_peaks() {
    std::vector<std::pair<int, int>> parents; // (pid, parent)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            parents.emplace_back(std::stoi(name), parent);
    }
    std::vector<int> tree{::getpid()};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i])
                tree.push_back(pid);
    std::vector<ProcessPeak> peaks;
    for (int pid : tree) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        peaks.push_back({pid, name, bench::peak_rss_kib(pid)});
    }
    return peaks;
}

// The run the page started, handed from the command's task to the bench's thread.
struct StartedRun {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<RunThreads> threads;
    std::string error;
    // The processes' peaks just before the flood began.
    std::vector<ProcessPeak> peaks_before;
};

struct FloodArgs {
    std::shared_ptr<Channel> on_event;
    void read_fields(ArgumentReader& r) { r.required("onEvent", on_event); }
};

// Evaluates an expression in the page and gives its value; an error after 20 s.
Result<Json> page_value(platform::App& app, const std::string& expression) {
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto future = promise->get_future();
    post_to_main([&app, expression, promise] {
        auto* window = app.window(kMainWindowLabel);
        if (!window) {
            promise->set_value(make_error("no main window"));
            return;
        }
        window->evaluate_script(
            expression, platform::ScriptWorld::Page,
            [promise](Result<std::string> result) { promise->set_value(std::move(result)); });
    });
    if (future.wait_for(20s) != std::future_status::ready)
        return make_error("the evaluation did not finish");
    auto text = future.get();
    if (!text)
        return make_error(text.error());
    return parse_strict(*text);
}

// Waits for the run, then for the page's figures; prints them. Exit status: 0, or 1 when the
// run or the page failed.
int measure(platform::App& app, StartedRun& started, long expected) {
    RunThreads threads;
    {
        std::unique_lock lock(started.mutex);
        if (!started.changed.wait_for(lock, 120s, [&] {
                return started.threads.has_value() || !started.error.empty();
            })) {
            std::fprintf(stderr, "run_output_page: the page did not start the run\n");
            return 1;
        }
        if (!started.error.empty()) {
            std::fprintf(stderr, "run_output_page: %s\n", started.error.c_str());
            return 1;
        }
        threads = std::move(*started.threads);
    }
    threads.reader.join();
    threads.pump.join();
    // The watcher's end: the exit event is on its way to the page.
    threads.watcher.join();
    Json figures;
    for (int i = 0; i < 600; ++i) {
        auto value = page_value(app, "window.benchResult || null");
        if (!value) {
            std::fprintf(stderr, "run_output_page: %s\n", value.error().c_str());
            return 1;
        }
        if (!value->is_null()) {
            figures = *value;
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    if (!figures.is_object()) {
        std::fprintf(stderr, "run_output_page: the page gave no figures\n");
        return 1;
    }
    if (figures.contains("error")) {
        std::fprintf(stderr, "run_output_page: the page: %s\n", figures.dump().c_str());
        return 1;
    }
    const double seconds = figures["seconds"].get<double>();
    const auto lines = figures["lines"].get<long>();
    const auto wrong = figures["wrong"].get<long>();
    std::printf("web view: %ld of %ld lines (%ld not as sent) in %.2f s: %.0f lines/s; 16 ms "
                "timer: %ld ticks, lateness p95 %.1f ms, max %.1f ms; %ld deliveries\n",
                lines, expected, wrong, seconds, double(lines) / seconds,
                figures["ticks"].get<long>(), figures["p95"].get<double>(),
                figures["max"].get<double>(), figures["deliveries"].get<long>());
    std::printf("peak RSS before the run -> after it:");
    for (const auto& peak : process_peaks()) {
        long before = 0;
        for (const auto& earlier : started.peaks_before)
            if (earlier.pid == peak.pid)
                before = earlier.peak_kib;
        std::printf(" %s %.1f -> %.1f MiB;", peak.name.c_str(), double(before) / 1024.0,
                    double(peak.peak_kib) / 1024.0);
    }
    std::printf("\n");
    return lines == expected && wrong == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    prepare_process();
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_output_page_bench <agent script> [lines]\n");
        return 2;
    }
    const std::string agent = argv[1];
    const std::string lines = argc > 2 ? argv[2] : "1000000";
    if (lines.empty() || lines.size() > 12 ||
        lines.find_first_not_of("0123456789") != std::string::npos) {
        std::fprintf(stderr, "run_output_page_bench: the line count is a whole number\n");
        return 2;
    }
    // A bench that hangs is a failure, not a stuck shell.
    std::thread([] {
        std::this_thread::sleep_for(10min);
        std::fprintf(stderr, "run_output_page: no end after 10 minutes\n");
        std::_Exit(3);
    }).detach();

    // The run's entry lives in a state of the bench's own, and the bench's body stands in for
    // the launcher under its command's name: the application is given agent runs that serve
    // no commands, so the name is free.
    static LocalAgentState state;
    static StartedRun started;
    int result = 1;
    std::thread worker;
    LaunchOptions options;
    options.subsystems = [](Subsystems& subsystems) {
        subsystems.agent_runs = std::make_unique<AgentRuns>();
    };
    options.add_commands = [&](Dispatcher& dispatcher) {
        dispatcher.add<FloodArgs>("start_claude_run", [&](FloodArgs args) -> Result<Json> {
            auto peaks = process_peaks();
            auto threads = bench::start_flood_run(state, agent, lines, std::move(args.on_event));
            std::lock_guard lock(started.mutex);
            started.peaks_before = std::move(peaks);
            if (threads)
                started.threads = std::move(threads.value());
            else
                started.error = threads.error();
            started.changed.notify_all();
            if (!threads)
                return make_error(started.error);
            return Json{{"lines", std::stol(lines)}};
        });
    };
    options.on_ready = [&](platform::App& app, LaunchState&) {
        worker = std::thread([&app, &result, &lines] {
            result = measure(app, started, std::stol(lines));
            post_to_main([&app] { app.quit(); });
        });
    };
    char name[] = "corvantile";
    char* app_argv[] = {name, nullptr};
    const int status = run_application(1, app_argv, options);
    if (worker.joinable())
        worker.join();
    std::fflush(stdout);
    end_process(status != 0 ? status : result);
}
