#include "notifications/notifications.hpp"

namespace corvantile {

bool click_replayable(UptimeClock::time_point parked, UptimeClock::time_point now) {
    return now - parked <= kClickReplayWindow;
}

void PendingClickSlot::park_notification_click(std::string destination,
                                               UptimeClock::time_point now) {
    std::lock_guard lock(m_mutex);
    m_click = PendingClick{std::move(destination), now};
}

bool PendingClickSlot::holds_click() const {
    std::lock_guard lock(m_mutex);
    return m_click.has_value();
}

Notifications::~Notifications() = default;

void Notifications::install_notification_route(platform::App&) {}

void Notifications::replay_notification_click(platform::Window&, const std::string&) {}

bool Notifications::is_app_path(std::string_view) const {
    return false;
}

} // namespace corvantile
