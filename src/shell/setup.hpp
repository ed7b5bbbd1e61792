#pragma once

#include "platform/app.hpp"
#include "shell/app_events.hpp"

namespace corvantile {

// The one-time set-up, run by the framework on the main thread when the event loop is
// ready, before the ready event. Its steps run in a fixed order; an error stops the process
// with "Failed to setup app: <error>". Steps of subsystems this build does not have are
// skipped in their places (see ShellServices).
Result<void> setup_app(ShellContext& shell, platform::App& app);

} // namespace corvantile
