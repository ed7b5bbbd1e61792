#include "platform/gtk/downloads.hpp"

#include "platform/download_destination.hpp"
#include "platform/download_marks.hpp"
#include "platform/gtk/signal.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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
    std::string destination; // where the finished file goes
    std::string staging;     // where the engine writes it
    bool refused = false;
    bool failed = false;
};

// A hidden file of its own beside the destination for the engine to write into. The engine
// marks a finished file with its whole address (user.xdg.origin.url) from another thread, at
// a time of its own; the file is moved to its name only once the engine reported the end,
// so that mark lands, if at all, before the move, and the marks made after it are the ones
// the file keeps.
std::optional<std::string> make_staging_file(const std::string& folder) {
    std::string pattern = folder + "/.corvantile-download-XXXXXX";
    const int fd = g_mkstemp_full(pattern.data(), O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    ::close(fd);
    return pattern;
}

// Moves the finished file to its name: over the reserved empty file while that is still the
// one reserved, else to the next free name. The final path, or none.
std::optional<std::string> move_into_place(const Watch& watch) {
    std::string target = watch.destination;
    if (watch.reservation && watch.reservation->path == target) {
        struct stat info {};
        const bool ours = ::lstat(target.c_str(), &info) == 0 &&
                          info.st_dev == watch.reservation->device &&
                          info.st_ino == watch.reservation->inode && info.st_size == 0;
        if (!ours) {
            const auto slash = target.rfind('/');
            auto fresh = reserve_download_file(target.substr(0, slash), target.substr(slash + 1));
            if (!fresh)
                return std::nullopt;
            target = fresh->path;
        }
    }
    if (::rename(watch.staging.c_str(), target.c_str()) != 0)
        return std::nullopt;
    return target;
}

} // namespace

std::string download_folder() {
    const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const char* home = g_get_home_dir();
    g_autofree char* current = g_get_current_dir();
    return choose_download_folder(desktop ? std::optional<std::string>(desktop) : std::nullopt,
                                  home ? std::optional<std::string>(home) : std::nullopt, current);
}

void watch_download(WebKitDownload* download, std::uint64_t id,
                    std::function<bool(DownloadEvent&)> hook) {
    auto watch = std::make_shared<Watch>();
    watch->hook = std::move(hook);
    watch->id = id;
    connect<gboolean(WebKitDownload*, const char*)>(
        download, "decide-destination", [watch](WebKitDownload* d, const char* suggested) {
            const std::string folder = download_folder();
            auto reserved =
                reserve_download_file(folder, safe_download_name(suggested ? suggested : ""));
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
            auto staging = watch->hook(event) ? make_staging_file(folder) : std::nullopt;
            g_autofree char* uri =
                staging ? g_filename_to_uri(staging->c_str(), nullptr, nullptr) : nullptr;
            if (!uri) {
                watch->refused = true;
                webkit_download_cancel(d);
                release_download_file(*watch->reservation);
                if (staging)
                    ::unlink(staging->c_str());
                return gboolean(TRUE);
            }
            watch->destination = event.destination;
            watch->staging = *staging;
            // The engine writes over the empty file this download made for itself, and
            // nothing else.
            webkit_download_set_allow_overwrite(d, TRUE);
            webkit_download_set_destination(d, uri);
            return gboolean(TRUE);
        });
    // "finished" follows "failed" too: the failure is remembered until then.
    connect<void(WebKitDownload*, GError*)>(
        download, "failed", [watch](WebKitDownload*, GError*) { watch->failed = true; });
    connect<void(WebKitDownload*)>(download, "finished", [watch](WebKitDownload* d) {
        if (watch->refused)
            return;
        std::optional<std::string> path;
        if (!watch->failed)
            path = move_into_place(*watch);
        if (!path) {
            watch->failed = true;
            ::unlink(watch->staging.c_str());
            if (watch->reservation)
                release_download_file(*watch->reservation);
        }
        DownloadEvent event{DownloadEvent::Kind::Finished,
                            url_of(d),
                            path.value_or(""),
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
