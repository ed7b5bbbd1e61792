#pragma once

#include "shell/dispatcher.hpp"

namespace corvantile {

// Registers the body of every own command this build has. Each subsystem adds its commands
// here as it lands. Start-up only.
void register_commands(Dispatcher& dispatcher);

} // namespace corvantile
