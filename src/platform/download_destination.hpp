#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace corvantile {

// The name a download is saved under, from the name the server suggests: its base name (the
// text after the last "/"), or "download" when that is empty, "." or "..", holds a NUL or
// another control character, or is longer than a file name may be (255 bytes).
std::string safe_download_name(std::string_view suggested);

// The name for the `n`th try of `name`: the name itself for 0, else with " (n)" inserted
// before its first dot, or at its end when it has none. A leading dot does not count: the
// counter never gives a name an extension it did not have (".EXE" numbers as ".EXE (1)",
// never " (1).EXE"), so a name judged before numbering is the name saved. A numbered name too
// long for a file name numbers "download" instead.
std::string numbered_download_name(std::string_view name, unsigned n);

// The folder downloads go to, from the desktop's download folder (none when it names none),
// the home folder (none when unknown) and the current folder: the desktop's folder, unless
// it is not absolute or is the home folder itself (xdg-user-dirs points the download folder
// at the home folder once ~/Downloads was deleted, and a download named ".bashrc" must never
// land there); else Downloads in the home folder; else the current folder.
std::string choose_download_folder(const std::optional<std::string>& desktop_folder,
                                   const std::optional<std::string>& home,
                                   const std::string& current);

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
// missing, the folder itself private to the user: 0700), exclusively: a file that exists, or a link
// there, is never opened. The error says why no file could be made.
Result<DownloadReservation> reserve_download_file(const std::string& folder, std::string_view name);

// Removes the reserved file when it is still the one created and still empty (a download
// that was refused or failed); anything else there is left alone.
void release_download_file(const DownloadReservation& reservation);

} // namespace corvantile
