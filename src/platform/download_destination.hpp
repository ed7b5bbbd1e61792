#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace corvantile {

// The name a download is saved under, from the name the server suggests: its base name (the
// text after the last "/"), or "download" when that is empty, "." or "..", holds a NUL or
// another control character, or is longer than a file name may be (255 bytes).
std::string safe_download_name(std::string_view suggested);

// The name for the `n`th try of `name`: the name itself for 0, else with " (n)" inserted
// before its first dot, or at its end when it has none. A numbered name too long for a file
// name numbers "download" instead.
std::string numbered_download_name(std::string_view name, unsigned n);

// How many numbered names a download tries before it gives up.
inline constexpr unsigned kDownloadNameTries = 10'000;

// A file created for a download before the engine writes it, so that no other file is ever
// written over: the path, and the identity of the file created there.
struct DownloadReservation {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Creates the first free numbered name of `name` in `folder` (made with its parents when
// missing), exclusively: a file that exists, or a link there, is never opened. The error says
// why no file could be made.
Result<DownloadReservation> reserve_download_file(const std::string& folder, std::string_view name);

// Removes the reserved file when it is still the one created and still empty (a download
// that was refused or failed); anything else there is left alone.
void release_download_file(const DownloadReservation& reservation);

} // namespace corvantile
