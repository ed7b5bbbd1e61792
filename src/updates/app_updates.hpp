#pragma once

#include "base/clock.hpp"
#include "base/task.hpp"
#include "platform/https_client.hpp"
#include "updates/release_version.hpp"
#include "updates/updates.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvantile {

// At most one accepted check per half hour, shared by the periodic loop and window focus.
// Any thread: the test and the setting happen under one lock, so two callers never both get
// true within the half hour.
class CheckThrottle {
public:
    static constexpr std::chrono::seconds kInterval{1800};
    explicit CheckThrottle(Clock clock) : m_clock(std::move(clock)) {}
    // True, and the time remembered, when no check was accepted yet or the last one was at
    // least 1,800 whole seconds ago.
    bool due();

private:
    Clock m_clock;
    std::mutex m_mutex;
    std::optional<UptimeClock::time_point> m_last;
};

// The script that tells the page about `version`: window.__CORVANTILE_UPDATE__ and the
// event corvantile:update-available, the version inserted as a JSON string literal.
std::string update_announcement_script(const std::string& version);

// Everything an AppUpdates needs from outside, so that a test can point it at its own server,
// key, certificate authority, installation and clock.
struct UpdatesSettings {
    // The manifest's https address (…/latest.json).
    std::string endpoint;
    // The minisign public key, in any form parse_minisign_public_key reads.
    std::string public_key;
    // The certificates trusted for the update host; empty: the system's.
    std::string ca_file;
    // The running executable; the installation around it is the one updated.
    std::string executable;
    ReleaseVersion running;
    std::string user_agent;
    // Makes the https client of this build (the composition root hands in the backend's);
    // empty: no client, so no updater.
    std::function<std::unique_ptr<HttpsClient>(HttpsClientSettings)> make_client;
    Clock clock = uptime_now;
    TaskSpawner spawn = spawn_detached;
    MainThreadPoster post_to_main = corvantile::post_to_main;
    // Waits between periodic checks; false ends the loop (the application's never does).
    std::function<bool(std::chrono::seconds)> wait;
};

// The updater of a build that has one: a check at start-up and every six hours, and on window
// focus when due; the version found held and announced to every page that loads; the page's
// ping installs it and restarts. Every failure ends its task silently: the next check tries
// again.
class AppUpdates : public Updates {
public:
    static constexpr std::chrono::seconds kCheckPeriod{21600};

    explicit AppUpdates(UpdatesSettings settings);
    ~AppUpdates() override;

    void start_update_loop(platform::App& app) override;
    void announce_update(platform::App& app) override;
    bool update_check_due() override;
    void check_for_update(platform::App& app) override;
    void install_update(platform::App& app) override;
    std::optional<std::string> restart_executable() override;

    // The version the last check that found an update found. Any thread.
    std::optional<std::string> pending_update() const;

private:
    // Everything the tasks use: they hold it, so a task still running (the loop sleeps for
    // hours) never outlives what it reads.
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace corvantile
