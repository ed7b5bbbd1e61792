#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace corvantile {

// Replaces the file at `path` with `contents` without ever leaving a half-written file: a
// sibling "<path>.tmp" is created exclusively at 0600 (never through a link), written, synced,
// renamed over the target, and the folder synced. Callers hold their own save lock from the
// snapshot to this call. Any thread; blocks on the disk.
Result<void> write_state_file(const std::string& path, std::string_view contents);

} // namespace corvantile
