#include "shell/page_load.hpp"

#include "base/log.hpp"
#include "base/task.hpp"
#include "config/app_url.hpp"
#include "shell/main_window.hpp"

namespace corvantile {

bool click_replayable(UptimeClock::time_point parked, UptimeClock::time_point now) {
    return now - parked <= kClickReplayWindow;
}

std::atomic<bool>& page_ready() {
    static std::atomic<bool> ready{false};
    return ready;
}

PendingClickSlot& pending_click_slot() {
    static PendingClickSlot slot;
    return slot;
}

void park_notification_click(std::string destination, UptimeClock::time_point now) {
    auto& slot = pending_click_slot();
    std::lock_guard lock(slot.mutex);
    slot.click = PendingClick{std::move(destination), now};
}

void leave_huddle(const ShellServices& services, const std::string& reason) {
    if (!services.close_huddle_session)
        return;
    spawn_detached("leave huddle",
                   [close = services.close_huddle_session, reason] { close(reason); });
}

bool WebProcessRecovery::reload_at(UptimeClock::time_point now) {
    if (m_last_reload && now - *m_last_reload < kWebProcessReloadInterval)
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

void handle_web_process_ended(platform::Window& window, WebProcessRecovery& recovery,
                              platform::WebProcessEnd reason, UptimeClock::time_point now) {
    write_shell_log(web_process_ended_line(reason));
    page_ready() = false;
    if (recovery.reload_at(now))
        window.load_url(app_url().to_string());
}

void handle_page_load(platform::App& app, platform::Window& window, const ShellServices& services,
                      LocalAgentState& local_agent, const platform::PageLoadEvent& event,
                      UptimeClock::time_point now) {
    using Kind = platform::PageLoadEvent::Kind;
    page_ready() = event.kind == Kind::Finished;
    if (event.kind == Kind::Started) {
        if (services.kill_runs_on_shutdown)
            services.kill_runs_on_shutdown(local_agent);
        leave_huddle(services, "new document");
        return;
    }
    write_shell_log("main document loaded");
    set_titlebar_inset_css(window, true);
    if (services.announce_update)
        services.announce_update(app);
    {
        auto& slot = pending_click_slot();
        std::lock_guard lock(slot.mutex);
        if (auto click = std::exchange(slot.click, std::nullopt)) {
            if (click_replayable(click->parked, now) && services.replay_notification_click)
                services.replay_notification_click(window, click->destination);
        }
    }
    if (services.publish_push_state)
        services.publish_push_state(window);
}

} // namespace corvantile
