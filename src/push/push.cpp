#include "push/push.hpp"

#include "config/commands.hpp"

namespace corvantile {

Push::~Push() = default;
void Push::request_push_permission(platform::App&, std::optional<NotificationAuthorization>) {}
void Push::publish_push_state(platform::Window&) {}
void Push::notification_authorization_granted() {}

DesktopPush::DesktopPush(LogSink log, MainThreadPoster post)
    : m_log(std::move(log)), m_post(std::move(post)) {}

void DesktopPush::request_push_permission(platform::App& app,
                                          std::optional<NotificationAuthorization> settings) {
    m_app = &app;
    if (!settings) {
        m_log("push: unbundled process, remote notifications stay off");
        return;
    }
    apply(SettingsAnswered{*settings});
}

void DesktopPush::notification_authorization_granted() {
    apply(AuthorizationGranted{});
}

PushState DesktopPush::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

void DesktopPush::publish_push_state(platform::Window& window) {
    window.evaluate_script(push_state_script(state(), kPushEnvironment));
}

void DesktopPush::apply(const PushEvent& event) {
    PushStep step;
    {
        std::lock_guard lock(m_mutex);
        step = apply_push_event(m_state, event, kPushEnvironment);
        m_state = step.state;
    }
    if (step.log)
        m_log(*step.log);
    if (step.republish)
        republish_push_state();
    if (step.register_remote)
        register_remote_notifications_on_main();
}

void DesktopPush::republish_push_state() {
    if (!m_app.load())
        return;
    // Scripts go into the page on the main thread only.
    m_post([this] {
        if (auto* window = m_app.load()->window(kMainWindowLabel))
            publish_push_state(*window);
    });
}

void DesktopPush::register_remote_notifications_on_main() {
    m_post([this] { apply(RegistrationFailed{std::string(kNoPushService)}); });
}

} // namespace corvantile
