#pragma once

#include "shell/services.hpp"

namespace corvantile {

// Plugs navigation, pings, links outside, deep links, the theme, the View menu and the Web
// Inspector into the shell. Start-up only.
void register_navigation_services(ShellServices& services);

} // namespace corvantile
