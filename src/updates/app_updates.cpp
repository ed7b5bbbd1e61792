#include "updates/app_updates.hpp"

#include "base/json.hpp"
#include "platform/https_client.hpp"
#include "updates/updater.hpp"

#include <thread>

namespace corvantile {

namespace {

constexpr std::string_view kMainWindow = "main";

} // namespace

bool CheckThrottle::due() {
    std::lock_guard lock(m_mutex);
    const auto now = m_clock();
    if (m_last && std::chrono::duration_cast<std::chrono::seconds>(now - *m_last) < kInterval)
        return false;
    m_last = now;
    return true;
}

std::string update_announcement_script(const std::string& version) {
    const std::string literal = to_compact(Json(version));
    return "window.__CORVANTILE_UPDATE__ = { version: " + literal +
           " }; window.dispatchEvent(new CustomEvent('corvantile:update-available', { detail: { "
           "version: " +
           literal + " } }));";
}

struct AppUpdates::Built {
    std::unique_ptr<HttpsClient> client;
    std::unique_ptr<Updater> updater;
};

AppUpdates::AppUpdates(UpdatesSettings settings)
    : m_settings(std::move(settings)), m_throttle(m_settings.clock) {
    if (!m_settings.wait)
        m_settings.wait = [](std::chrono::seconds period) {
            std::this_thread::sleep_for(period);
            return true;
        };
}

AppUpdates::~AppUpdates() = default;

std::optional<AppUpdates::Built> AppUpdates::build_updater() const {
    const auto key = parse_minisign_public_key(m_settings.public_key);
    if (!key)
        return std::nullopt;
    // No user installation (a package's, a build folder's): no updater, and nothing asked of
    // the update host.
    auto layout = detect_install_layout(m_settings.executable);
    if (!layout)
        return std::nullopt;
    HttpsClientSettings client_settings;
    client_settings.ca_file = m_settings.ca_file;
    client_settings.user_agent = m_settings.user_agent;
    Built built;
    built.client = make_https_client(std::move(client_settings));
    if (!built.client)
        return std::nullopt;
    built.updater = std::make_unique<Updater>(*built.client, m_settings.endpoint, *key,
                                              m_settings.running, std::move(*layout));
    return built;
}

void AppUpdates::start_update_loop(platform::App& app) {
    m_settings.spawn("update checks", [this, &app] {
        do {
            if (update_check_due())
                run_check(app);
        } while (m_settings.wait(kCheckPeriod));
    });
}

void AppUpdates::announce_update(platform::App& app) {
    const auto version = pending_update();
    if (!version)
        return;
    if (auto* window = app.window(kMainWindow))
        window->evaluate_script(update_announcement_script(*version));
}

bool AppUpdates::update_check_due() {
    return m_throttle.due();
}

void AppUpdates::check_for_update(platform::App& app) {
    m_settings.spawn("update check", [this, &app] { run_check(app); });
}

void AppUpdates::run_check(platform::App& app) {
    const auto built = build_updater();
    if (!built)
        return;
    const auto found = built->updater->check();
    if (!found || !found->has_value())
        return;
    {
        std::lock_guard lock(m_pending_mutex);
        m_pending = (*found)->version_text;
    }
    m_settings.post_to_main([this, &app] { announce_update(app); });
}

void AppUpdates::install_update(platform::App& app) {
    // Two pings would start two installs into the same folders; the second is dropped while
    // the first runs (after a failed one the page may ping again).
    if (m_installing.exchange(true))
        return;
    m_settings.spawn("update install", [this, &app] { run_install(app); });
}

void AppUpdates::run_install(platform::App& app) {
    const auto built = build_updater();
    std::optional<std::string> executable;
    if (built)
        if (const auto found = built->updater->check(); found && found->has_value())
            if (auto installed = built->updater->download_and_install(**found))
                executable = std::move(*installed);
    if (!executable) {
        m_installing = false;
        return;
    }
    {
        std::lock_guard lock(m_restart_mutex);
        m_restart = std::move(*executable);
    }
    // The ordinary way out (runs stopped, the call left), then the new executable starts.
    m_settings.post_to_main([&app] { app.quit(); });
}

std::optional<std::string> AppUpdates::restart_executable() {
    std::lock_guard lock(m_restart_mutex);
    return m_restart;
}

std::optional<std::string> AppUpdates::pending_update() const {
    std::lock_guard lock(m_pending_mutex);
    return m_pending;
}

} // namespace corvantile
