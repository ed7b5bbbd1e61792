#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace corvantile {

// Writes a file that only the user may read, for one run: whatever is at `path` is removed
// first (a missing file is fine), then the file is created new at 0600 (never through a file
// or link that appears at the path meanwhile: the creation fails instead), set to exactly 0600
// whatever the umask, and written whole. A file this call created and could not finish is
// removed again, so no partial copy of a token is left. The error is the system's sentence.
// Any thread; blocks on the disk.
Result<void> write_private_file(const std::string& path, std::string_view contents);

// Removes the file (or link) at `path`; the error is the system's sentence, a missing file
// included.
Result<void> remove_file_at(const std::string& path);

} // namespace corvantile
