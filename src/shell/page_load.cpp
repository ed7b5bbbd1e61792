/*
 * Reacts when the main web view's document starts, finishes or loses its process. The page_ready
 * flag ties these together: a Finished event sets it, and a Started event or an ended process
 * clears it. A lost process leads to a fresh load of the application's address, if the recovery
 * interval allows one, and that load sets the flag again once it finishes.
 */
#include "shell/page_load.hpp"

#include "base/log.hpp"
#include "config/app_url.hpp"
#include "shell/launch_state.hpp"
#include "shell/main_window.hpp"

namespace corvantile {

bool WebProcessRecovery::reload_at(UptimeClock::time_point now) {
    // With the default 10 seconds, ends at 0, 4 and 11 seconds give reload, no reload, reload. A
    // refused end leaves m_last_reload alone, so repeated ends cannot put off the next reload.
    if (m_last_reload && now - *m_last_reload < m_interval)
        return false;
    m_last_reload = now;
    return true;
}

std::string web_process_ended_line(platform::WebProcessEnd reason) {
    const char* text = "crashed";
    switch (reason) {
    case platform::WebProcessEnd::Crashed:
        break;
    case platform::WebProcessEnd::ExceededMemoryLimit:
        text = "out of memory";
        break;
    case platform::WebProcessEnd::TerminatedByApi:
        text = "terminated";
        break;
    }
    return std::string("navigation: web process ended (") + text + ")";
}

void handle_web_process_ended(platform::Window& window, MainPage& page, const LogSink& log,
                              platform::WebProcessEnd reason, UptimeClock::time_point now) {
    log(web_process_ended_line(reason));
    page.page_ready = false;
    if (page.web_process.reload_at(now))
        window.load_url(app_url().to_string());
}

void handle_page_load(LaunchState& state, platform::App& app, platform::Window& window,
                      const platform::PageLoadEvent& event, UptimeClock::time_point now) {
    using Kind = platform::PageLoadEvent::Kind;
    auto& subsystems = state.subsystems;
    // Updated before the observers are notified or the window is used, so both already find the
    // new state.
    state.main_page.page_ready = event.kind == Kind::Finished;
    if (event.kind == Kind::Started) {
        state.lifecycle.notify(LifecycleEvent::new_document);
        return;
    }
    state.log("main document loaded");
    set_titlebar_inset_css(window, true, state.main_page);
    subsystems.updates->announce_update(app);
    subsystems.notifications->pending_click_slot().take(now, [&](const std::string& destination) {
        subsystems.notifications->replay_notification_click(window, destination);
    });
    subsystems.push->publish_push_state(window);
}

} // namespace corvantile
