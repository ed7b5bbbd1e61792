#pragma once

#include "platform/app.hpp"
#include "platform/page_call.hpp"

#include <string_view>

namespace corvantile {

// The framework's window commands ("window|toggle_maximize", "window|start_drag"): the page's
// title bar acts on the main window through them. They are answered here and never reach the
// dispatcher. False for any other command (nothing is answered); otherwise the window acts and
// the call is answered with null, or with "window not found" when there is no application or
// no main window. Main thread.
bool handle_window_command(platform::App* app, std::string_view command, Responder& respond);

} // namespace corvantile
