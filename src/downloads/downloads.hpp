#pragma once

#include "base/log.hpp"
#include "commands/subsystem.hpp"
#include "platform/app.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace corvantile {

// Downloads as the rest of the application sees them. The base class is the build without
// download handling: every download goes on to the destination the web view proposes.
class Downloads : public Subsystem {
public:
    ~Downloads() override;
    // Takes the application's facilities. Set-up, main thread.
    void attach(platform::App&) override {}
    // A download started or finished; whether it may go on (Started; it may change the
    // destination). Main thread.
    virtual bool handle_download(platform::DownloadEvent& event);
};

// The download policy of the main window: files that run when opened only from the
// application's own origin; saved files marked with where they came from and announced.
class DownloadPolicy final : public Downloads {
public:
    DownloadPolicy(std::string app_origin, LogSink log)
        : m_app_origin(std::move(app_origin)), m_log(std::move(log)) {}
    void attach(platform::App& app) override { m_files = &app.download_files(); }
    bool handle_download(platform::DownloadEvent& event) override;
    // How many allowed downloads have not finished. Any thread.
    std::size_t active_count() const;

private:
    struct Entry {
        std::string destination;
        std::string origin;
    };
    bool started(const platform::DownloadEvent& event);
    void finished(const platform::DownloadEvent& event);

    std::string m_app_origin;
    LogSink m_log;
    DownloadFiles* m_files = nullptr; // from attach on
    mutable std::mutex m_mutex;
    // Keyed by the download, not its address: two downloads of one address are two entries.
    std::map<std::uint64_t, Entry> m_active;
};

// What a saved file is marked with: the application as the agent, a web download as the
// type.
inline constexpr std::string_view kDownloadAgent = "Corvantile";
inline constexpr std::string_view kDownloadType = "LSQuarantineTypeWebDownload";

} // namespace corvantile
