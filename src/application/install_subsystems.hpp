#pragma once

#include "shell/launch_state.hpp"

namespace corvantile {

// The composition root: puts in the subsystems this build has, each made with the backends
// of this build (the room client, the https client, the D-Bus facilities) and joined to the
// others it works with. Start-up only.
void install_subsystems(Subsystems& subsystems);

} // namespace corvantile
