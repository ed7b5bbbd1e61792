#pragma once

#include "base/log.hpp"
#include "platform/window_control.hpp"

#include <optional>
#include <string_view>

namespace corvantile {

enum class WindowAction { close, minimize, maximize_toggle };

// "/close", "/minimize" and "/maximize", exactly; any other path is none.
std::optional<WindowAction> window_action_from_path(std::string_view path);

// The path an action came from, for the failure line.
std::string_view window_action_path(WindowAction action);

// Carries out a window ping on the main window: close (which hides it), minimize, or maximize
// when not maximized (or when that cannot be told) and restore when maximized. A failure logs
// "window <path> failed: <error>". Main thread.
void window_control(WindowAction action, WindowControl& window, const LogSink& log);

} // namespace corvantile
