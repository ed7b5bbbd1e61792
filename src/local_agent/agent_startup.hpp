#pragma once

namespace corvantile {

// Makes every git child run in the login shell's environment. Start-up, once, before the
// first git call.
void install_git_login_env();

// install_git_login_env, and the login shell captured on a thread of its own so the first run
// or probe does not wait for it. Main thread, once, during set-up.
void start_local_agent();

} // namespace corvantile
