// A launch of the application on a stand-in for the platform's framework, with one page call
// whose command task is still running when the event loop ends. The task resumes only once the
// process is exiting (after the static destructors, in an exit handler) and then touches what a
// command body touches on its way to the answer: its own captures, a managed state, the
// main-thread poster and the responder.
//   exit_probe return   main returns after run_application (the in-process test path)
//   exit_probe end      the process ends as the application's main ends it
// Prints "answered <value>" when the late task answered.
#include "application/run.hpp"
#include "base/json.hpp"
#include "base/process_start.hpp"
#include "base/task.hpp"
#include "commands/dispatcher.hpp"
#include "config/app_url.hpp"
#include "local_agent/local_agent_state.hpp"
#include "platform/app.hpp"
#include "shell/app_events.hpp"
#include "shell/launch.hpp"
#include "shell/launch_state.hpp"
#include "test_support/fake_platform.hpp"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unistd.h>

using namespace corvantile;

namespace {

// Plain descriptors: nothing here has a destructor that exit could run early.
int g_started[2];
int g_release[2];
int g_answered[2];
// The launch's own state, as a command body registered with it would hold it.
LocalAgentState* g_state = nullptr;

void signal_fd(int fd) {
    const char byte = 1;
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

void wait_fd(int fd) {
    char byte;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

// Lets the blocked task go on and waits for its answer. Registered before the launch builds
// anything, so it runs after every static destructor the launch registered.
void release_the_task() {
    signal_fd(g_release[1]);
    wait_fd(g_answered[0]);
}

// The main loop of the stand-in: closures posted to it, run by run().
struct PostedClosures {
    std::mutex mutex;
    std::deque<std::function<void()>> closures;
};

class ProbeFramework final : public platform::Framework {
public:
    double measure_titlebar_height() override { return 40.0; }

    int run(platform::AppSpec spec, int, char**) override {
        auto posted = std::make_shared<PostedClosures>();
        set_main_thread_poster([posted](std::function<void()> fn) {
            std::lock_guard lock(posted->mutex);
            posted->closures.push_back(std::move(fn));
        });
        test_support::FakeApp app;
        if (!spec.setup(app))
            return 101;
        spec.on_event(app, {platform::AppEventKind::Ready});
        const Json envelope = {{"key", spec.invoke_key},
                               {"url", app_origin() + "/"},
                               {"cmd", "detect_claude"},
                               {"args", "{}"}};
        spec.page_calls(to_compact(envelope), "main", {}, [](Result<OrderedJson> answer) {
            const std::string line =
                "answered " + (answer ? to_compact(*answer) : answer.error()) + "\n";
            (void)!::write(1, line.data(), line.size());
            signal_fd(g_answered[1]);
        });
        wait_fd(g_started[0]);
        spec.on_event(app, {platform::AppEventKind::ExitRequested});
        spec.on_event(app, {platform::AppEventKind::Exit});
        std::lock_guard lock(posted->mutex);
        for (auto& closure : posted->closures)
            closure();
        return 0;
    }
};

} // namespace

int main(int argc, char** argv) {
    prepare_process();
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode != "return" && mode != "end") || ::pipe(g_started) != 0 || ::pipe(g_release) != 0 ||
        ::pipe(g_answered) != 0)
        return 2;
    std::atexit(release_the_task);

    LaunchOptions options;
    options.framework = [] { return std::make_unique<ProbeFramework>(); };
    // Agent runs that sweep nothing: no login shell is captured, so only the late task runs
    // beside the main thread.
    struct ProbeRuns : AgentRuns {
        LocalAgentState state;
    };
    options.subsystems = [](Subsystems& subsystems) {
        subsystems.agent_runs = std::make_unique<ProbeRuns>();
    };
    options.on_ready = [](platform::App&, LaunchState& state) {
        g_state = &static_cast<ProbeRuns&>(*state.subsystems.agent_runs).state;
    };
    options.add_commands = [](Dispatcher& dispatcher) {
        dispatcher.add<NoArguments>(
            "detect_claude",
            [note =
                 std::string("a command task still running at exit")](NoArguments) -> Result<Json> {
                signal_fd(g_started[1]);
                wait_fd(g_release[0]);
                Json answer(note);
                post_to_main([] {});
                (void)g_state->runs.with([](const auto& runs) { return runs.size(); });
                return answer;
            });
    };
    char name[] = "corvantile";
    char* args[] = {name, nullptr};
    const int status = run_application(1, args, options);
    if (mode == "end")
        end_process(status);
    return status;
}
