#pragma once

#include "base/json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// Small helpers shared by the places where the page names a folder, where a folder dialog
// answers, and where a text shown to people is cut. None holds state. Any thread.

// True for a path that must never be shared or used as a workspace: the root and the empty
// path, and the system's own folders and everything inside them. The test is made on the
// path's text, with ASCII letters folded to small ones, so callers pass canonical paths:
// "/usr/x" and "/USR" are system paths, "/usrx" and "/home/me/usr" are not. Besides the
// folders of the system itself ("/usr", "/etc", "/var", "/proc", ...) it covers the
// per-machine runtime and library folders of Linux ("/tmp", "/run", "/lib*", "/snap"), and a
// Windows system folder wherever it appears. Two places inside them stay usable, as the
// places the user's own files lie: removable disks mounted under "/run/media" (the mount
// folder of Fedora, Arch and openSUSE desktops; "/media" and "/mnt" are no system folders),
// and `home`, the user's canonical home folder, wherever it lies (ostree-based desktops keep
// homes in "/var/home"), with everything inside it. A home of fewer than two components
// ("/", "/usr") makes no exception.
bool is_system_path(std::string_view path, const std::optional<std::string>& home = std::nullopt);

// The user's home folder for is_system_path: HOME with its links resolved; none when HOME is
// unset, empty or does not resolve. Any thread.
std::optional<std::string> canonical_home();

// What a folder dialog's answer becomes for the page: the path as text (bytes that are not
// UTF-8 replaced by U+FFFD), or null when no folder was chosen.
Json picked_path_answer(const std::optional<std::string>& path);

// Appends at most `count` characters (Unicode scalar values, never cut inside one) of
// `source` to `out`. Bytes of `source` that are not UTF-8 are first replaced by U+FFFD.
void take_chars(std::string& out, std::string_view source, std::size_t count);

} // namespace corvantile
