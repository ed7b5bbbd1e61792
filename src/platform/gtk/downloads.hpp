#pragma once

#include "platform/app.hpp"

#include <webkit2/webkit2.h>

namespace corvantile::platform::gtk {

// Follows one download of a web view through its hook: Started when the engine asks where to
// put it (the hook may change the destination, or refuse and so cancel the download), then
// Finished with the final path and whether it succeeded. Main thread only.
void watch_download(WebKitDownload* download, std::function<bool(DownloadEvent&)> hook);

} // namespace corvantile::platform::gtk
