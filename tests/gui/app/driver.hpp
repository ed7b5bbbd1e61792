#pragma once

#include "application/run.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/app.hpp"
#include "screenshot.hpp"
#include "shell/app_events.hpp"
#include "shell/launch.hpp"
#include "shell/launch_state.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <sys/types.h>

namespace corvantile::gui_test {

using namespace std::chrono_literals;

// Runs the real application in the test's own process and the test body beside it: the body
// gets the application once it is ready, on a thread of its own, and talks to the main loop
// through the driver. The application quits when the body returns.
class Driver {
public:
    // Runs the application with `options` (its on_ready is the driver's) until `body`
    // returned and the application quit.
    static void run(LaunchOptions options, const std::function<void(Driver&)>& body);

    // Runs `fn` on the main thread and waits for its value.
    template <class F> auto on_main(F fn) -> decltype(fn()) {
        using T = decltype(fn());
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        post([promise, fn]() mutable {
            if constexpr (std::is_void_v<T>) {
                fn();
                promise->set_value();
            } else {
                promise->set_value(fn());
            }
        });
        return future.get();
    }

    // Evaluates a script in the main window and gives its value (JSON) or the error.
    Result<Json> eval(const std::string& script,
                      platform::ScriptWorld world = platform::ScriptWorld::Page);

    // Evaluates a script for its effect; a failure fails the test.
    void exec(const std::string& script, platform::ScriptWorld world = platform::ScriptWorld::Page);

    // Polls a page expression until it is truthy (its value) or the time is up (null).
    Json wait_for_page(const std::string& expression, std::chrono::milliseconds limit = 20s,
                       platform::ScriptWorld world = platform::ScriptWorld::Page);

    // Polls a page expression until it is truthy; false when the time is up.
    bool until(const std::string& expression, std::chrono::milliseconds limit = 20s) {
        const Json value = wait_for_page(expression, limit);
        return !(value.is_null() || value == false || value == 0 || value == "");
    }

    // Polls a condition until it holds or the time is up.
    static bool wait_until(const std::function<bool()>& condition,
                           std::chrono::milliseconds limit = 20s);

    platform::Window& main_window();
    platform::App& app() { return *m_app; }
    // What the launch keeps for the whole process (the measured inset, the subsystems).
    LaunchState& launch() { return *m_launch; }

private:
    void post(std::function<void()> fn);
    platform::App* m_app = nullptr;
    LaunchState* m_launch = nullptr;
};

// A key press as the main window receives it from the X server (the toplevel runs its
// accelerators before the web view sees the key). Waits until it was handled.
void press_key(Driver& driver, unsigned keyval, unsigned modifiers);

// The application log of this session (HOME is the rig's).
std::string log_path();
std::vector<std::string> log_lines();
std::size_t count_lines(const std::vector<std::string>& lines, const std::string& line);

// Launches the application's executable as a second instance with `arguments` and waits for
// it to end; its exit status.
int launch_second_instance(const std::vector<std::string>& arguments = {});
// Starts `program` (no arguments) with this process's environment but for `name`, which is set
// to `value`, and its standard error written to the file `err`; its pid, or -1.
pid_t spawn_with_variable(const std::string& program, const std::string& name,
                          const std::string& value, const std::string& err);

// Registers a program as the desktop's handler for web addresses that records what it was
// asked to open, so the links the application sends outside can be read back; the record's
// path.
std::string install_recording_browser();
// The lines of a text file (none when it does not exist).
std::vector<std::string> lines_of(const std::string& path);
// The page server's record of the requests it received ("<METHOD> <port> <path>").
std::vector<std::string> server_hits();

// Sets the page up to show what a navigation does to it, in `window.seen`: beforeunload
// (a count), a fetch and an XMLHttpRequest the server holds open until /release/<name>-fetch
// and /release/<name>-xhr ("pending", then the answer or the failure), an event stream
// (`window.stream`, on /events/<name>; "open", then each event's data), a timer's ticks, and
// the ids of links whose click listeners ran (`clicks`). Also sets `window.sameDocument`.
// True once the stream is open and the timer ticks.
bool watch_page(Driver& d, const std::string& name);

// Asks the page server for `path` through the page (the simplest client that trusts the
// rig's certificate). For gates and events, after the checks such a request could disturb.
void ask_server(Driver& d, const std::string& path);

// Holds the application's main thread up for `hold` each time it has answered one of the
// engine's decisions of `type` (a WebKitPolicyDecisionType), as a busy moment of the
// application would: the web process goes on meanwhile, and what it sends waits for the hold
// to end. Nothing in the application is there for it: the hold is added from the decision's
// signal, from outside. Made and dropped on the test's thread; or, to hold up the window's very
// first load, made on the main thread before the window exists (LaunchOptions::subsystems) and
// dropped there.
class HeldUpAfterDecisions {
public:
    HeldUpAfterDecisions(Driver& d, int type, std::chrono::milliseconds hold);
    HeldUpAfterDecisions(int type, std::chrono::milliseconds hold);
    ~HeldUpAfterDecisions();
    HeldUpAfterDecisions(const HeldUpAfterDecisions&) = delete;
    HeldUpAfterDecisions& operator=(const HeldUpAfterDecisions&) = delete;

private:
    void add(int type, std::chrono::milliseconds hold);

    Driver* m_d = nullptr;
    unsigned m_signal = 0;
    unsigned long m_hook = 0;
};

// The ports of the page origin and of the other origin the rig serves (it picks free ones).
std::string app_port();
std::string other_port();

// The page origin and the other origin the rig serves.
std::string app_origin_url(const std::string& path = "/");
std::string other_origin_url(const std::string& path = "/");

// A loopback port that refuses connections for as long as it lives: bound, never listening,
// so the engine really connects (and no other program can take the port meanwhile).
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Saves a screenshot of the X screen as <name>.png in the screenshot folder and returns it.
std::optional<Screen> take_screenshot(const std::string& name);

} // namespace corvantile::gui_test
