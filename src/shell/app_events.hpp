#pragma once

#include "platform/app.hpp"

#include <string>
#include <vector>

namespace corvantile {

struct LaunchState;
struct MainPage;

// The event loop's application events: exit (asked for, then done) tells the lifecycle's
// observers; ready restores the saved launcher icon; reopen shows the window when none is
// visible. Main thread.
void handle_run_event(LaunchState& state, platform::App& app, const platform::AppEvent& event);

// A second launch of the application: show, unminimize and focus the window `main`.
void focus_main_window(platform::App& app);

// Addresses the application was asked to open: the sign-in callback goes to the main window
// (run as a script in a ready page, else loaded) and brings it forward; anything else is
// ignored. Main thread.
void open_deep_links(platform::App& app, const MainPage& page,
                     const std::vector<std::string>& urls);

// Registers handle_window_event as the main window's event listener.
void watch_main_window(LaunchState& state, platform::App& app, platform::Window& window);

// The main window's events: a close hides it, destruction tells the lifecycle's observers, a
// resize refreshes the inset property, focus checks for updates when due. Main thread.
void handle_window_event(LaunchState& state, platform::App& app, platform::WindowEventKind event);

} // namespace corvantile
