/*
 * Looks for an update, announces it to the page and installs it on request. Each check or install
 * runs as a task handed to settings.spawn and builds its own client and updater; what it finds
 * goes into the shared State, and work on the window or application goes through post_to_main. The
 * tasks hold State by shared pointer, so it may outlive AppUpdates, but they hold the application
 * by reference, so that must outlive them.
 */
#include "updates/app_updates.hpp"

#include "base/json.hpp"
#include "platform/https_client.hpp"
#include "updates/updater.hpp"

#include <thread>

namespace corvantile {

namespace {

constexpr std::string_view kMainWindow = "main";

} // namespace

// A true answer also claims the interval: the time is stored at once, so a check that then fails
// still counts. Test and store share one lock, so two threads cannot both pass on the same old
// time.
bool CheckThrottle::due() {
    std::lock_guard lock(m_mutex);
    const auto now = m_clock();
    // The first call has no stored time and passes. Elapsed time is cut to whole seconds, so 59.9
    // s counts as 59.
    if (m_last && std::chrono::duration_cast<std::chrono::seconds>(now - *m_last) < kInterval)
        return false;
    m_last = now;
    return true;
}

std::string update_announcement_script(const std::string& version) {
    // JSON encoding quotes and escapes the version, so it stays one string literal in the script.
    // The script sets the global before it dispatches the event, so a listener can already read
    // it.
    const std::string literal = to_compact(Json(version));
    return "window.__CORVANTILE_UPDATE__ = { version: " + literal +
           " }; window.dispatchEvent(new CustomEvent('corvantile:update-available', { detail: { "
           "version: " +
           literal + " } }));";
}

namespace {

// Members are destroyed in reverse order, so the updater, which is made from *client, goes first.
// Keep the client declared above it.
struct Built {
    std::unique_ptr<HttpsClient> client;
    std::unique_ptr<Updater> updater;
};

} // namespace

struct AppUpdates::State {
    explicit State(UpdatesSettings s) : settings(std::move(s)), throttle(settings.clock) {}

    // Empty when the key does not parse, no install layout is found or no client is made; a check
    // or install then ends quietly.
    std::optional<Built> build_updater() const {
        const auto key = parse_minisign_public_key(settings.public_key);
        if (!key)
            return std::nullopt;
        // No user installation (a package's, a build folder's): no updater, and nothing asked
        // of the update host.
        auto layout = detect_install_layout(settings.executable);
        if (!layout)
            return std::nullopt;
        HttpsClientSettings client_settings;
        client_settings.ca_file = settings.ca_file;
        client_settings.user_agent = settings.user_agent;
        Built built;
        if (settings.make_client)
            built.client = settings.make_client(std::move(client_settings));
        if (!built.client)
            return std::nullopt;
        built.updater = std::make_unique<Updater>(*built.client, settings.endpoint, *key,
                                                  settings.running, std::move(*layout));
        return built;
    }

    std::optional<std::string> pending() const {
        std::lock_guard lock(pending_mutex);
        return pending_version;
    }

    // Does nothing without a pending version or a main window. The version stays stored, so a
    // later call can announce it again.
    void announce(platform::App& app) const {
        const auto version = pending();
        if (!version)
            return;
        if (auto* window = app.window(kMainWindow))
            window->publish_script(update_announcement_script(*version));
    }

    static void run_check(const std::shared_ptr<State>& state, platform::App& app) {
        const auto built = state->build_updater();
        if (!built)
            return;
        const auto found = built->updater->check();
        // The first test catches a failed check, the second a check that found no update. Either
        // way an earlier pending version is kept.
        if (!found || !found->has_value())
            return;
        {
            std::lock_guard lock(state->pending_mutex);
            state->pending_version = (*found)->version_text;
        }
        // Posted after the version is stored, because announce reads it back from the state.
        state->settings.post_to_main([state, &app] { state->announce(app); });
    }

    // Checks again instead of using the pending version: that is only text, while
    // download_and_install takes the check's full result.
    static void run_install(const std::shared_ptr<State>& state, platform::App& app) {
        const auto built = state->build_updater();
        std::optional<std::string> executable;
        if (built)
            if (const auto found = built->updater->check(); found && found->has_value())
                if (auto installed = built->updater->download_and_install(**found))
                    executable = std::move(*installed);
        // A failed step leaves `executable` empty, and clearing the flag lets a later ping try
        // again. After a success the flag stays set, so no second install starts while the quit is
        // under way.
        if (!executable) {
            state->installing = false;
            return;
        }
        {
            // Stored before the quit is posted, so restart_executable() can give the path by the
            // time the application leaves.
            std::lock_guard lock(state->restart_mutex);
            state->restart = std::move(*executable);
        }
        // The ordinary way out (runs stopped, the call left), then the new executable starts.
        state->settings.post_to_main([&app] { app.quit(); });
    }

    // Must stay above throttle, whose initializer reads settings.clock: members are initialized in
    // the order they are declared.
    UpdatesSettings settings;
    CheckThrottle throttle;
    mutable std::mutex pending_mutex;
    std::optional<std::string> pending_version;
    // One install at a time: a second ping while one runs is dropped.
    std::atomic<bool> installing{false};
    mutable std::mutex restart_mutex;
    std::optional<std::string> restart;
};

AppUpdates::AppUpdates(UpdatesSettings settings)
    : m_state(std::make_shared<State>(std::move(settings))) {
    // The loop goes on while wait returns true, so this default, which sleeps and returns true,
    // never ends it.
    if (!m_state->settings.wait)
        m_state->settings.wait = [](std::chrono::seconds period) {
            std::this_thread::sleep_for(period);
            return true;
        };
}

AppUpdates::~AppUpdates() = default;

void AppUpdates::start_update_loop(platform::App& app) {
    m_state->settings.spawn("update checks", [state = m_state, &app] {
        // The first round comes before any wait. A round that is not yet due is skipped, and the
        // loop waits a full period before asking again.
        do {
            if (state->throttle.due())
                State::run_check(state, app);
        } while (state->settings.wait(kCheckPeriod));
    });
}

void AppUpdates::announce_update(platform::App& app) {
    m_state->announce(app);
}

bool AppUpdates::update_check_due() {
    return m_state->throttle.due();
}

// Does not ask the throttle; a caller that wants the interval kept asks update_check_due() first.
void AppUpdates::check_for_update(platform::App& app) {
    m_state->settings.spawn("update check",
                            [state = m_state, &app] { State::run_check(state, app); });
}

void AppUpdates::install_update(platform::App& app) {
    // Two pings would start two installs into the same folders; the second is dropped while
    // the first runs (after a failed one the page may ping again).
    if (m_state->installing.exchange(true))
        return;
    m_state->settings.spawn("update install",
                            [state = m_state, &app] { State::run_install(state, app); });
}

// Empty until an install has succeeded.
std::optional<std::string> AppUpdates::restart_executable() {
    std::lock_guard lock(m_state->restart_mutex);
    return m_state->restart;
}

std::optional<std::string> AppUpdates::pending_update() const {
    return m_state->pending();
}

} // namespace corvantile
