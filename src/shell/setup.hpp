#pragma once

#include "base/result.hpp"
#include "platform/app.hpp"

namespace corvantile {

struct LaunchState;

// The one-time set-up, run by the framework on the main thread when the event loop is ready,
// before the ready event. Its steps run in a fixed order, each a named call on a subsystem or
// the shell; an error stops the process with "Failed to setup app: <error>".
Result<void> setup_app(LaunchState& state, platform::App& app);

} // namespace corvantile
