#pragma once

#include "base/result.hpp"
#include "platform/download_files.hpp"

#include <string>

namespace corvantile {

// The extended attributes a saved download carries: the freedesktop origin attribute (the
// origin only, so no path or query of the address leaves in the file's metadata) and the
// agent and type under the application's own name.
inline constexpr const char* kOriginUrlAttribute = "user.xdg.origin.url";
inline constexpr const char* kAgentAttribute = "user.com.corvantile.desktop.agent";
inline constexpr const char* kTypeAttribute = "user.com.corvantile.desktop.type";

// Sets those attributes on the file at `path` without following a link there. The error is
// the first refusal (ENOTSUP where the file system keeps no user attributes). Any thread.
Result<void> write_download_marks(const std::string& path, const DownloadMark& mark);

} // namespace corvantile
