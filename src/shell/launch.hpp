#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace corvantile {

class Dispatcher;
struct LaunchState;
struct Subsystems;
namespace platform {
class App;
class Framework;
} // namespace platform

// "launch v<version> -> <address text> (titlebar inset <n>px)": the first line of every
// launch.
std::string launch_line(std::string_view address_text, std::uint32_t inset);

// Starts the application: panic hook, launch line, context, window, event loop. Main thread;
// returns only when the event loop ends. (run.cpp: it needs the framework of the build.)
int run(int argc, char** argv);

// What a test adds to a launch in its own process: command bodies, subsystems of its own (put
// in after this build's), a driver that gets the application once it is ready, and a stand-in
// for the platform's framework.
struct LaunchOptions {
    std::function<void(Dispatcher&)> add_commands;
    std::function<void(Subsystems&)> subsystems;
    std::function<void(platform::App&, LaunchState&)> on_ready;
    // The framework to run on; empty: the build's own.
    std::function<std::unique_ptr<platform::Framework>()> framework;
};

// `run` with a test's additions. Once per process (the framework's event loop runs once). What
// the launch builds (one object holding the subsystems, the dispatcher, the context and the
// bridge) is never destroyed, so command tasks still running, or closures still posted to the
// main thread, may use it after this returns.
int run_application(int argc, char** argv, const LaunchOptions& options);

// Replaces the process with `executable`, started with no arguments, once the event loop has
// ended. Returns only when it cannot be started. Main thread.
void restart_as(const std::string& executable);

// Ends the process with `status` once `run` returned: standard output and error are flushed
// (the log is written unbuffered) and no destructor runs. Command tasks may still be running
// and using what the launch built, and unfinished tasks end with the process; destroying
// static objects under them would be a use after free. Main thread.
[[noreturn]] void end_process(int status);

} // namespace corvantile
