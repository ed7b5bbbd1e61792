#pragma once

namespace corvantile {

// Makes every git child run in the login shell's environment. Start-up, once, before the
// first git call.
void install_git_login_env();

} // namespace corvantile
