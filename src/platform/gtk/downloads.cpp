#include "platform/gtk/downloads.hpp"

#include "platform/gtk/signal.hpp"

#include <memory>

namespace corvantile::platform::gtk {

namespace {

std::string url_of(WebKitDownload* download) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    return uri ? uri : "";
}

} // namespace

void watch_download(WebKitDownload* download, std::function<bool(DownloadEvent&)> hook) {
    connect<gboolean(WebKitDownload*, const char*)>(
        download, "decide-destination", [hook](WebKitDownload* d, const char* suggested) {
            const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
            std::string proposed = std::string(folder ? folder : g_get_home_dir()) + "/" +
                                   (suggested ? suggested : "download");
            DownloadEvent event{DownloadEvent::Kind::Started, url_of(d), proposed, false};
            if (!hook(event)) {
                webkit_download_cancel(d);
                return gboolean(TRUE);
            }
            g_autofree char* uri = g_filename_to_uri(event.destination.c_str(), nullptr, nullptr);
            if (uri)
                webkit_download_set_destination(d, uri);
            return gboolean(TRUE);
        });
    // "finished" follows "failed" too: the failure is remembered until then.
    auto failed = std::make_shared<bool>(false);
    connect<void(WebKitDownload*, GError*)>(download, "failed",
                                            [failed](WebKitDownload*, GError*) { *failed = true; });
    connect<void(WebKitDownload*)>(download, "finished", [hook, failed](WebKitDownload* d) {
        const char* destination = webkit_download_get_destination(d);
        g_autofree char* path =
            destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
        DownloadEvent event{DownloadEvent::Kind::Finished, url_of(d), path ? path : "", !*failed};
        hook(event);
    });
}

} // namespace corvantile::platform::gtk
