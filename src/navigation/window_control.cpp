/*
 * Maps window ping paths to actions and back, and carries an action out on a window, logging a
 * failed result under its path. The two mappings mirror each other, so a new action needs a case
 * in both and in the switch of window_control.
 */
#include "navigation/window_control.hpp"

#include <string>

namespace corvantile {

std::optional<WindowAction> window_action_from_path(std::string_view path) {
    if (path == "/close")
        return WindowAction::close;
    if (path == "/minimize")
        return WindowAction::minimize;
    if (path == "/maximize")
        return WindowAction::maximize_toggle;
    return std::nullopt;
}

std::string_view window_action_path(WindowAction action) {
    switch (action) {
    case WindowAction::close:
        return "/close";
    case WindowAction::minimize:
        return "/minimize";
    case WindowAction::maximize_toggle:
        return "/maximize";
    }
    // Reached only by a value that is none of the enumerators.
    return "";
}

void window_control(WindowAction action, WindowControl& window, const LogSink& log) {
    Result<void> outcome;
    switch (action) {
    case WindowAction::close:
        outcome = window.close();
        break;
    case WindowAction::minimize:
        outcome = window.minimize();
        break;
    case WindowAction::maximize_toggle: {
        // A window whose state cannot be read is treated as not maximized.
        auto maximized = window.is_maximized();
        // An error from is_maximized is not logged itself; only the result of the call chosen here
        // reaches the failure line.
        outcome = (maximized && *maximized) ? window.unmaximize() : window.maximize();
        break;
    }
    }
    if (!outcome)
        log("window " + std::string(window_action_path(action)) + " failed: " + outcome.error());
}

} // namespace corvantile
