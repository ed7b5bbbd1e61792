#pragma once

namespace corvantile {

// What the process relies on before anything else runs: descriptors 0, 1 and 2 open (on
// /dev/null when they were closed, so no later file lands on them), SIGPIPE ignored so a
// write to a vanished reader fails with EPIPE instead of ending the process, SIGCHLD at its
// default so children's exit statuses can be read whatever the launcher left, and the main
// thread named "main". Aborts when one of these cannot be done. Main thread, first thing.
void prepare_process();

} // namespace corvantile
