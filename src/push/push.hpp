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

// Push on this desktop: the state is kept and published as everywhere, but there is no push
// service to register with, so every registration fails with a sentence and the page never
// gets a token.
class DesktopPush : public Push {
public:
    // `post` runs work on the main thread (the framework's, or a test's queue).
    explicit DesktopPush(LogSink log = app_log_sink(), MainThreadPoster post = post_to_main);

    void request_push_permission(platform::App& app,
                                 std::optional<NotificationAuthorization> settings) override;
    void publish_push_state(platform::Window& window) override;
    void notification_authorization_granted() override;

    // A copy of the state. Any thread.
    PushState state() const;

private:
    // Applies one event under the state's lock, then logs, republishes and asks for
    // registration with the lock released.
    void apply(const PushEvent& event);
    void republish_push_state();
    void register_remote_notifications_on_main();

    LogSink m_log;
    MainThreadPoster m_post;
    mutable std::mutex m_mutex;
    PushState m_state;
    // Filled by set-up's push step; until then nothing is republished.
    std::atomic<platform::App*> m_app{nullptr};
};

} // namespace corvantile
