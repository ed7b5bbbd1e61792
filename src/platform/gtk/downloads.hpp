#pragma once

#include "platform/app.hpp"
#include "platform/download_files.hpp"
#include "platform/website_data.hpp"

#include <cstdint>
#include <webkit2/webkit2.h>

namespace corvantile::platform::gtk {

// Follows one download of a web view through its hook, as download `id`: Started when the
// engine asks where to put it, with a file already created exclusively under the server's
// suggested name (made safe) in the desktop's download folder, so no other file is ever
// written over; the hook may refuse, which cancels the download and removes that empty file.
// The engine writes into a hidden file beside it, moved over the reserved one once the engine
// reported the end. Then Finished with the final path and whether it succeeded; a failed
// download leaves no file. A refused download reports no Finished. Main thread only.
void watch_download(WebKitDownload* download, std::uint64_t id,
                    std::function<bool(DownloadEvent&)> hook);

// The folder downloads go to: the desktop's download folder unless that is the home folder
// itself, else Downloads in the home folder, else the current folder (choose_download_folder).
std::string download_folder();

// Marks saved files with extended attributes and adds them to the recent files.
class GtkDownloadFiles final : public corvantile::DownloadFiles {
public:
    Result<void> mark_downloaded(const std::string& path, const DownloadMark& mark) override;
    void announce_finished(const std::string& path) override;
};

// The website data of the application's web context, which all its web views share.
class GtkWebsiteData final : public corvantile::WebsiteData {
public:
    explicit GtkWebsiteData(WebKitWebContext* context) : m_context(context) {}
    void clear_caches(std::function<void()> done) override;

private:
    WebKitWebContext* m_context; // the default context, which lives as long as the process
};

} // namespace corvantile::platform::gtk
