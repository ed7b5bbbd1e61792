#pragma once

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/task.hpp"
#include "commands/subsystem.hpp"
#include "platform/app.hpp"
#include "push/push.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvantile {

// A notification click that arrived while no page could take it.
struct PendingClick {
    std::string destination;
    UptimeClock::time_point parked;
};

// How long a parked click stays worth replaying (exactly 60 s still counts).
inline constexpr std::chrono::seconds kClickReplayWindow{60};

// Whether a click parked at `parked` is still replayed at `now`.
bool click_replayable(UptimeClock::time_point parked, UptimeClock::time_point now);

// The slot of at most one parked click, behind its own lock. Any thread.
class PendingClickSlot {
public:
    // Parks a click, replacing any earlier one.
    void park_notification_click(std::string destination,
                                 UptimeClock::time_point now = UptimeClock::now());

    // Empties the slot and, when the click in it is still replayable at `now`, calls
    // `replay` with its destination while the slot's lock is held (so a click parked
    // meanwhile waits for the replay and is not lost).
    template <class Replay> void take(UptimeClock::time_point now, Replay replay) {
        std::lock_guard lock(m_mutex);
        if (auto click = std::exchange(m_click, std::nullopt))
            if (click_replayable(click->parked, now))
                replay(click->destination);
    }

    bool holds_click() const;

private:
    mutable std::mutex m_mutex;
    std::optional<PendingClick> m_click;
};

// One notification as a caller posts it.
struct NotificationPost {
    std::string title;
    // Empty: no body.
    std::string body;
    // A path that passed is_app_path; none: the notification opens nothing.
    std::optional<std::string> destination;
    // PNG bytes that passed decode_face_picture; none: no picture.
    std::optional<std::vector<unsigned char>> picture;
};

// Desktop notifications as the rest of the application sees them. The base class is the build
// without notifications: nothing is routed, posted or replayed and no address is a
// destination. The parked-click slot and its clock are the same in every build: the page-load
// handling empties the slot. The page's commands are NotificationCommands'
// (notifications_commands.hpp), served in every build.
class Notifications : public Subsystem {
public:
    ~Notifications() override;

    // Set-up, first among its steps: the notification route, the application and page flag
    // the click handler uses, and the authorization it reports to `push`. Main thread.
    virtual void install_notification_route(platform::App& app, Push& push,
                                            const std::atomic<bool>& page_ready);
    // Posts one notification on the route chosen at set-up; failures are logged. Any thread.
    virtual void post_notification(NotificationPost post);
    // Hands a clicked notification's destination to the page. Main thread.
    virtual void replay_notification_click(platform::Window& window,
                                           const std::string& destination);
    // Whether a notification destination is a path on the application's origin. Any thread.
    virtual bool is_app_path(std::string_view destination) const;
    // The notification service's answer when notifications go through the service that
    // carries clicks; none otherwise. After set-up's notification route.
    virtual std::optional<NotificationAuthorization> notification_settings() const;

    PendingClickSlot& pending_click_slot() { return m_pending_click_slot; }

    // The clock parked clicks are timed by. Any thread.
    UptimeClock::time_point now() const { return m_clock(); }
    // A test's clock; before set-up.
    void set_uptime_clock(Clock clock) { m_clock = std::move(clock); }

private:
    PendingClickSlot m_pending_click_slot;
    Clock m_clock = uptime_now;
};

// The script that hands `destination` to the page: its open hook when it has one, else the
// pending slot it reads when its code starts. The destination is a JSON string literal, the
// same text in both places.
std::string notification_click_script(const std::string& destination);

// Notifications on this desktop, through the application's notifier. When the notification
// server offers actions, a notification carries its picture and its destination, and a click
// (its default action) brings the window forward and hands the destination to the page, or
// parks it until the page has loaded. Otherwise notifications show title and body only. The
// route is chosen once, when the server first answers; nothing waits for the server.
class DesktopNotifications : public Notifications {
public:
    // `post` runs work on the main thread (the framework's, or a test's queue).
    explicit DesktopNotifications(LogSink log = app_log_sink(),
                                  MainThreadPoster post = post_to_main);

    void install_notification_route(platform::App& app, Push& push,
                                    const std::atomic<bool>& page_ready) override;
    void post_notification(NotificationPost post) override;
    void replay_notification_click(platform::Window& window,
                                   const std::string& destination) override;
    bool is_app_path(std::string_view destination) const override;

    // A click on a notification that carried `destination`. Main thread.
    void on_notification_click(const std::optional<std::string>& destination,
                               const std::optional<std::string>& activation_token);

    // How many posts wait for the server to say what it offers; more are dropped (logged).
    static constexpr std::size_t kMaxWaitingPosts = 16;

private:
    enum class Route { undecided, with_clicks, title_and_body };

    void choose_route(const NotificationServer& server);
    void show(NotificationPost post);

    LogSink m_log;
    MainThreadPoster m_post;
    // Written once by set-up on the main thread, before any notification; read on the main
    // thread.
    platform::App* m_app = nullptr;
    const std::atomic<bool>* m_page_ready = nullptr;
    // Main thread only: decided once, when the server answers set-up's question (or does not
    // within its time limit).
    Route m_route = Route::undecided;
    std::vector<NotificationPost> m_waiting;
};

} // namespace corvantile
