#pragma once

#include <functional>
#include <memory>

namespace corvantile {

class Dispatcher;
struct LaunchState;
struct Subsystems;
namespace platform {
class App;
class Framework;
} // namespace platform

// Starts the application: panic hook, launch line, context, window, event loop. Main thread;
// returns only when the event loop ends. (It needs the framework and the backends of the build.)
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

} // namespace corvantile
