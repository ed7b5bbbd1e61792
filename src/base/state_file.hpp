#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace corvantile {

// The most a state file of the application is read up to: far above what the application
// writes (the largest, remote-access.json, stays under 200 KiB), small enough that a stray
// huge file costs a moment, not the main thread's minutes and gigabytes.
inline constexpr std::size_t kStateFileMaxBytes = 4u * 1024 * 1024;

// What reading a file the application keeps found.
enum class StateFileRead {
    Found,     // the whole file is in the text
    Missing,   // nothing at the name
    TooLarge,  // a regular file larger than the bound; the text holds nothing
    Unreadable // anything else: a link, a FIFO, a folder, a device, a read error
};

// Reads the file at `path` whole, at most `max_bytes`. It is opened without following a link
// at its name and without blocking (a FIFO there answers at once), and judged by the opened
// descriptor: only a regular file is read. `permissions`, when given, gets the permission bits
// of a file found. Any thread; blocks on the disk only.
StateFileRead read_state_file(const std::string& path, std::string& text,
                              std::size_t max_bytes = kStateFileMaxBytes,
                              unsigned* permissions = nullptr);

// Replaces the file at `path` with `contents` without ever leaving a half-written file: a
// sibling temporary file with a random name of its own ("<name>.<12 hex digits>.tmp") is
// created exclusively at 0600 (never through a link), written, synced, renamed over the
// target, and the folder synced. Each writer has its own temporary file, so writers in two
// processes never remove or rename each other's half-written bytes; the last rename wins. A
// temporary file left by a crash is removed by a later successful write once it is an hour
// old. The error is the system's own text. Callers hold their own save lock from the snapshot
// to this call. Any thread; blocks on the disk.
Result<void> write_state_file(const std::string& path, std::string_view contents);

// Before a save replaces the file at `path`: when something is there that cannot be read as
// a state file, or whose text `understood` refuses, it is moved to "<path>.bak" (over an
// older copy), so that a file the application could not understand is never lost to the
// save. Nothing there, or a file understood: nothing is done. The error is the system's own
// text; the caller then must not save. Any thread.
Result<void> keep_unreadable_state_file(const std::string& path,
                                        const std::function<bool(std::string_view)>& understood);

} // namespace corvantile
