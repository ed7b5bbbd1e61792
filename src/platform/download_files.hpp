#pragma once

#include "base/result.hpp"

#include <optional>
#include <string>

namespace corvantile {

// What a saved file is marked with: who saved it, how, and (when known) the origin it came
// from. The origin is a web origin only, never a whole address.
struct DownloadMark {
    std::string agent;
    std::string type;
    std::optional<std::string> origin_url;
};

// The desktop's side of a finished download. Main thread only.
class DownloadFiles {
public:
    virtual ~DownloadFiles() = default;
    // Marks the saved file at `path` as downloaded. The error is a sentence for the log (the
    // file system refused the marks, the path holds a NUL byte, ...).
    virtual Result<void> mark_downloaded(const std::string& path, const DownloadMark& mark) = 0;
    // Tells the desktop that a download finished (its recent files).
    virtual void announce_finished(const std::string& path) = 0;
};

} // namespace corvantile
