#pragma once

#include "base/result.hpp"
#include "platform/app.hpp"

namespace corvantile {

struct LaunchState;

// The one-time set-up, run by the framework on the main thread when the event loop is ready,
// before the ready event. Its steps run in a fixed order, each a named call on a subsystem or
// the shell; an error stops the process with "Failed to setup app: <error>".
Result<void> setup_app(LaunchState& state, platform::App& app);

// The engine's work first: builds the main window, whose web view starts loading the
// application at once, before set-up runs its slower steps (files, D-Bus). The window's page
// load handling and navigation decisions work from its first load on; the page's calls wait in
// the launch's gate until set-up has run every step before the main window. Main thread, right
// before setup_app; a window that cannot be built is left to set-up's own window step.
void start_main_window(LaunchState& state, platform::App& app);

} // namespace corvantile
