#pragma once

#include <functional>

namespace corvantile::platform::gtk {

// Runs a body called from the GLib main loop. A fatal failure there cannot unwind through the
// toolkit's C frames: it is reported like any panic and the process ends with status 101.
void guard_main(const std::function<void()>& body) noexcept;

// Installs the poster through which other threads run closures on the main loop.
void install_main_thread_poster();

} // namespace corvantile::platform::gtk
