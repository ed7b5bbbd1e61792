#pragma once

namespace corvantile {

// Readies the agent side at launch: git children get the login shell's environment, and the
// login shell is captured on a thread of its own so the first run or probe does not wait for
// it. Main thread, once, during set-up.
void start_local_agent();

} // namespace corvantile
