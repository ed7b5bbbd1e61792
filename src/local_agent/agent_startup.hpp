#pragma once

namespace corvantile {

// Makes every git child run in the login shell's environment. Start-up, once, before the
// first git call.
void install_git_login_env();

// Deletes the run files an earlier launch left behind. Set-up runs it once, on a thread of its
// own that nothing waits for.
void remove_stale_run_files();

} // namespace corvantile
