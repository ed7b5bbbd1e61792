#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvantile {

class Dispatcher;
struct ShellContext;
struct ShellServices;
namespace platform {
class App;
}

// "launch v<version> -> <address text> (titlebar inset <n>px)": the first line of every
// launch.
std::string launch_line(std::string_view address_text, std::uint32_t inset);

// Starts the application: panic hook, launch line, context, window, event loop. Main thread;
// returns only when the event loop ends. (run.cpp: it needs the framework of the build.)
int run(int argc, char** argv);

// What a test adds to a launch in its own process: command bodies, services, and a driver
// that gets the application once it is ready.
struct LaunchOptions {
    std::function<void(Dispatcher&)> add_commands;
    std::function<void(ShellServices&)> services;
    std::function<void(platform::App&, ShellContext&)> on_ready;
};

// `run` with a test's additions. Once per process.
int run_application(int argc, char** argv, const LaunchOptions& options);

} // namespace corvantile
