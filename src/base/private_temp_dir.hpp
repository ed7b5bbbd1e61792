#pragma once

#include "base/log.hpp"
#include "base/result.hpp"

#include <string>
#include <sys/types.h>

namespace corvantile {

// The desktop's private folder for per-run files: "$XDG_RUNTIME_DIR/corvantile" when
// XDG_RUNTIME_DIR names an absolute folder that is this user's own (not a link, and not open
// to everyone's writes without the sticky bit), else
// "<tmp_root>/corvantile-<uid>". Pure: only the choice, nothing is touched but a stat.
std::string private_temp_dir_path(const EnvLookup& env, uid_t uid,
                                  const std::string& tmp_root = "/tmp");

// Makes sure `path` is a private folder of `uid`: created at 0700 when missing; an existing
// one must be a real folder (not a link) owned by `uid`, and is narrowed to 0700 when it is
// open to others. Answers the path, or a sentence saying why it cannot be used.
Result<std::string> ensure_private_dir(const std::string& path, uid_t uid);

// The private folder of this process's user, created when missing: the choice above, falling
// back to the /tmp folder when the runtime one cannot be made private. Any thread.
Result<std::string> private_temp_dir();

} // namespace corvantile
