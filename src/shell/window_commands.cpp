/*
 * Carries out two window commands: false leaves respond untouched for other commands, true means
 * it was called once.
 */
#include "shell/window_commands.hpp"

#include "config/commands.hpp"

namespace corvantile {

bool handle_window_command(platform::App* app, std::string_view command, Responder& respond) {
    if (command != kWindowToggleMaximize && command != kWindowStartDrag)
        return false;
    // The application is null before set-up and after the event loop, which answers like a missing
    // window.
    platform::Window* window = app ? app->window(kMainWindowLabel) : nullptr;
    if (!window) {
        respond(make_error("window not found"));
        return true;
    }
    if (command == kWindowToggleMaximize)
        window->toggle_maximize();
    else
        window->start_drag();
    respond(OrderedJson(nullptr));
    return true;
}

} // namespace corvantile
