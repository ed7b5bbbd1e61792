#pragma once

#include "base/log.hpp"
#include "base/task.hpp"
#include "commands/subsystem.hpp"
#include "platform/app.hpp"
#include "push/push_state.hpp"

#include <atomic>
#include <mutex>
#include <optional>

namespace corvantile {

// Push notifications as the rest of the application sees them. The base class is the build
// without push: no permission is asked and no state is published.
class Push : public Subsystem {
public:
    ~Push() override;
    // Set-up: asks for the push permission. `settings` is the notification service's answer
    // when notifications go through the service that carries clicks; none otherwise (push
    // then stays off).
    virtual void request_push_permission(platform::App& app,
                                         std::optional<NotificationAuthorization> settings);
    // Tells a freshly loaded page the push state. Main thread.
    virtual void publish_push_state(platform::Window& window);
    // The notification service authorised notifications (set-up's notification route). Main
    // thread.
    virtual void notification_authorization_granted();
};

// Push on this desktop: there is no push service to register with. The state is kept and
// published as everywhere, but nobody is asked for a permission and nothing registers, so the
// page sees the start state ("unknown", no token); the log says once that push stays off.
class DesktopPush : public Push {
public:
    explicit DesktopPush(LogSink log = app_log_sink());

    void request_push_permission(platform::App& app,
                                 std::optional<NotificationAuthorization> settings) override;
    void publish_push_state(platform::Window& window) override;
    void notification_authorization_granted() override;

    // A copy of the state. Any thread.
    PushState state() const;

private:
    LogSink m_log;
    mutable std::mutex m_mutex;
    PushState m_state;
};

} // namespace corvantile
