#include "push/push.hpp"

namespace corvantile {

Push::~Push() = default;
void Push::request_push_permission(platform::App&, std::optional<NotificationAuthorization>) {}
void Push::publish_push_state(platform::Window&) {}
void Push::notification_authorization_granted() {}

DesktopPush::DesktopPush(LogSink log) : m_log(std::move(log)) {}

void DesktopPush::request_push_permission(platform::App&,
                                          std::optional<NotificationAuthorization>) {
    // Nothing is asked and nothing registers: the state stays at its start ("unknown", no
    // token), as wherever push is off.
    m_log("push: this desktop has no push notification service, remote notifications stay off");
}

void DesktopPush::notification_authorization_granted() {}

PushState DesktopPush::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

void DesktopPush::publish_push_state(platform::Window& window) {
    window.publish_script(push_state_script(state(), kPushEnvironment));
}

} // namespace corvantile
