#include "downloads/downloads.hpp"

#include "downloads/download_policy.hpp"

#include <optional>

namespace corvantile {

Downloads::~Downloads() = default;
bool Downloads::handle_download(platform::DownloadEvent&) {
    return true;
}

bool DownloadPolicy::handle_download(platform::DownloadEvent& event) {
    if (event.kind == platform::DownloadEvent::Kind::Started)
        return started(event);
    finished(event);
    return true;
}

bool DownloadPolicy::started(const platform::DownloadEvent& event) {
    auto verdict = decide_download(event.url, event.response_url, event.destination, m_app_origin);
    m_log(verdict.log_line);
    if (!verdict.allow)
        return false;
    std::lock_guard lock(m_mutex);
    m_active[event.id] = Entry{event.destination, std::move(verdict.origin)};
    return true;
}

void DownloadPolicy::finished(const platform::DownloadEvent& event) {
    std::optional<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_active.find(event.id); it != m_active.end()) {
            entry = std::move(it->second);
            m_active.erase(it);
        }
    }
    // The file saved is the one marked and announced: the window layer names it in the event
    // (it may have had to save under a fresh name when the reserved one was replaced during
    // the download); the recorded destination stands in only when the event names none.
    const std::string path = !event.destination.empty() ? event.destination
                             : entry                    ? entry->destination
                                                        : "";
    m_log(std::string("download: ") + (event.success ? "saved" : "failed") + " (T-2313)");
    if (!event.success || path.empty() || !m_files)
        return;
    DownloadMark mark{std::string(kDownloadAgent), std::string(kDownloadType),
                      entry ? marked_origin(entry->origin) : std::nullopt};
    if (!m_files->mark_downloaded(path, mark))
        m_log("download: could not mark the file as downloaded (P-1188 DESKTOP-5)");
    if (path.find('\0') == std::string::npos)
        m_files->announce_finished(path);
}

std::size_t DownloadPolicy::active_count() const {
    std::lock_guard lock(m_mutex);
    return m_active.size();
}

} // namespace corvantile
