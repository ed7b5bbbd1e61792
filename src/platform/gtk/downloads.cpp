#include "platform/gtk/downloads.hpp"

#include "platform/download_destination.hpp"
#include "platform/download_marks.hpp"
#include "platform/gtk/signal.hpp"

#include <gtk/gtk.h>
#include <memory>
#include <optional>

namespace corvantile::platform::gtk {

namespace {

std::string url_of(WebKitDownload* download) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    return uri ? uri : "";
}

std::string response_url_of(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    return uri ? uri : "";
}

// What one download keeps between its signals.
struct Watch {
    std::function<bool(DownloadEvent&)> hook;
    std::uint64_t id = 0;
    std::optional<DownloadReservation> reservation;
    bool refused = false;
    bool failed = false;
};

} // namespace

std::string download_folder() {
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return folder;
    const char* home = g_get_home_dir();
    if (home && *home)
        return std::string(home) + "/Downloads";
    g_autofree char* current = g_get_current_dir();
    return current;
}

void watch_download(WebKitDownload* download, std::uint64_t id,
                    std::function<bool(DownloadEvent&)> hook) {
    auto watch = std::make_shared<Watch>();
    watch->hook = std::move(hook);
    watch->id = id;
    connect<gboolean(WebKitDownload*, const char*)>(
        download, "decide-destination", [watch](WebKitDownload* d, const char* suggested) {
            auto reserved = reserve_download_file(download_folder(),
                                                  safe_download_name(suggested ? suggested : ""));
            if (!reserved) {
                g_message("download: %s", reserved.error().c_str());
                watch->refused = true;
                webkit_download_cancel(d);
                return gboolean(TRUE);
            }
            watch->reservation = *reserved;
            DownloadEvent event{DownloadEvent::Kind::Started,
                                url_of(d),
                                reserved->path,
                                false,
                                watch->id,
                                response_url_of(d)};
            g_autofree char* uri = g_filename_to_uri(event.destination.c_str(), nullptr, nullptr);
            if (!watch->hook(event) || !uri) {
                watch->refused = true;
                webkit_download_cancel(d);
                release_download_file(*watch->reservation);
                return gboolean(TRUE);
            }
            // The hook kept the reserved file: the engine writes over the empty file this
            // download made for itself, and nothing else.
            if (event.destination == reserved->path) {
                webkit_download_set_allow_overwrite(d, TRUE);
            } else {
                release_download_file(*watch->reservation);
                watch->reservation.reset();
            }
            g_autofree char* chosen =
                g_filename_to_uri(event.destination.c_str(), nullptr, nullptr);
            if (chosen)
                webkit_download_set_destination(d, chosen);
            return gboolean(TRUE);
        });
    // "finished" follows "failed" too: the failure is remembered until then.
    connect<void(WebKitDownload*, GError*)>(
        download, "failed", [watch](WebKitDownload*, GError*) { watch->failed = true; });
    connect<void(WebKitDownload*)>(download, "finished", [watch](WebKitDownload* d) {
        if (watch->refused)
            return;
        if (watch->failed && watch->reservation)
            release_download_file(*watch->reservation);
        const char* destination = webkit_download_get_destination(d);
        g_autofree char* path =
            destination ? g_filename_from_uri(destination, nullptr, nullptr) : nullptr;
        DownloadEvent event{DownloadEvent::Kind::Finished,
                            url_of(d),
                            path ? path : "",
                            !watch->failed,
                            watch->id,
                            {}};
        watch->hook(event);
    });
}

Result<void> GtkDownloadFiles::mark_downloaded(const std::string& path, const DownloadMark& mark) {
    return write_download_marks(path, mark);
}

void GtkDownloadFiles::announce_finished(const std::string& path) {
    g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri)
        gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri);
}

void GtkWebsiteData::clear_caches(std::function<void()> done) {
    auto* pending = new std::function<void()>(std::move(done));
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(m_context);
    const auto types = WebKitWebsiteDataTypes(
        WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE |
        WEBKIT_WEBSITE_DATA_DOM_CACHE | WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE);
    // A time span of 0 clears data of any age.
    webkit_website_data_manager_clear(
        manager, types, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void()>> callback(
                static_cast<std::function<void()>*>(data));
            guard_main([&] {
                g_autoptr(GError) error = nullptr;
                if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                             result, &error) &&
                    *callback)
                    (*callback)();
            });
        },
        pending);
}

} // namespace corvantile::platform::gtk
