/*
 * Posts desktop notifications and brings clicks on them back to the page. A post is shortened on
 * the calling thread and handed to the main thread, where show() queues it until choose_route has
 * run, then sends it in the form that route allows. A click goes to the page when the window
 * exists and the page is flagged ready; otherwise its destination is parked in the base class's
 * slot. install_notification_route has to come first, because show() drops posts while there is no
 * application pointer.
 */
#include "notifications/notifications.hpp"

#include "base/json.hpp"
#include "config/app_url.hpp"
#include "config/commands.hpp"
#include "config/context.hpp"
#include "notifications/notification_text.hpp"

namespace corvantile {

bool click_replayable(UptimeClock::time_point parked, UptimeClock::time_point now) {
    return now - parked <= kClickReplayWindow;
}

void PendingClickSlot::park_notification_click(std::string destination,
                                               UptimeClock::time_point now) {
    std::lock_guard lock(m_mutex);
    m_click = PendingClick{std::move(destination), now};
}

// The answer can be out of date once the lock is released; take() is the way to test and empty the
// slot in one step.
bool PendingClickSlot::holds_click() const {
    std::lock_guard lock(m_mutex);
    return m_click.has_value();
}

Notifications::~Notifications() = default;

void Notifications::install_notification_route(platform::App&, Push&, const std::atomic<bool>&) {}

void Notifications::post_notification(NotificationPost) {}

void Notifications::replay_notification_click(platform::Window&, const std::string&) {}

bool Notifications::is_app_path(std::string_view) const {
    return false;
}

std::optional<NotificationAuthorization> Notifications::notification_settings() const {
    return std::nullopt;
}

std::string notification_click_script(const std::string& destination) {
    // Dumping as JSON escapes quotes and backslashes, so the destination stays one string literal
    // inside the script. The replace handler substitutes U+FFFD for invalid UTF-8, where the
    // default handler would throw.
    const std::string json = Json(destination).dump(-1, ' ', false, Json::error_handler_t::replace);
    return "window.__CORVANTILE_NOTIFY_OPEN__ ? window.__CORVANTILE_NOTIFY_OPEN__(" + json +
           ") : (window.__CORVANTILE_NOTIFY_PENDING__ = " + json + ");";
}

DesktopNotifications::DesktopNotifications(LogSink log, MainThreadPoster post)
    : m_log(std::move(log)), m_post(std::move(post)) {}

void DesktopNotifications::install_notification_route(platform::App& app, Push&,
                                                      const std::atomic<bool>& page_ready) {
    // Only pointers are kept, so the application and the flag must outlive their use here. They
    // are set before start() so that an answer finds them in place: choose_route flushes the queue
    // through show(), which drops posts without m_app.
    m_app = &app;
    m_page_ready = &page_ready;
    const std::string identifier(kAppIdentifier);
    // The server answers later (or never): the window goes on meanwhile, and what is posted
    // before the route is known waits for it.
    app.notifier().start(identifier, [this, identifier](Result<NotificationServer> server) {
        if (!server)
            m_log("notify: could not claim " + identifier + ": " + server.error());
        // A failed claim is passed on as a default-constructed server, so a route is still chosen
        // and queued posts do not wait on.
        choose_route(server ? *server : NotificationServer{});
    });
}

void DesktopNotifications::choose_route(const NotificationServer& server) {
    // A server that offers actions brings clicks back, so notifications carry their picture
    // and destination.
    if (server.answers && server.actions) {
        m_route = Route::with_clicks;
        m_log("notify: posting through the desktop notification server, which offers actions "
              "(a click opens the notification's page)");
    } else {
        m_route = Route::title_and_body;
        m_log(server.answers ? "notify: the desktop notification server offers no actions, "
                               "posting title and body only (no deep links)"
                             : "notify: no desktop notification server answered, posting title "
                               "and body only (no deep links)");
    }
    // m_route must be set by now, or show() would put each post back in the queue. The exchange
    // empties the member first, so the loop walks a list that show() cannot change.
    for (auto& post : std::exchange(m_waiting, {}))
        show(std::move(post));
}

bool DesktopNotifications::is_app_path(std::string_view destination) const {
    // The qualification is needed: inside the class the plain name finds this one-argument member
    // and hides the free function.
    return corvantile::is_app_path(destination, app_origin());
}

void DesktopNotifications::post_notification(NotificationPost post) {
    post.title = shorten_with_ellipsis(post.title, kTitleChars);
    post.body = shorten_with_ellipsis(post.body, kBodyChars);
    // The notifier is the main thread's; callers are command tasks, pings and run threads.
    m_post([this, post = std::move(post)]() mutable { show(std::move(post)); });
}

void DesktopNotifications::show(NotificationPost post) {
    if (!m_app)
        return;
    if (m_route == Route::undecided) {
        // With 16 posts waiting, the new one is dropped and the earlier ones keep their places.
        if (m_waiting.size() >= kMaxWaitingPosts) {
            m_log("notify: post failed: the notification server has not said what it offers "
                  "yet");
            return;
        }
        m_waiting.push_back(std::move(post));
        return;
    }
    NotificationRequest request;
    request.title = std::move(post.title);
    request.body = std::move(post.body);
    if (m_route == Route::title_and_body) {
        // Title and body only: without actions no click would come back.
        m_app->notifier().show(std::move(request), [log = m_log](std::string error) {
            log("notify: send failed (title and body only): " + error);
        });
        return;
    }
    if (post.picture)
        request.png = std::move(*post.picture);
    // The destination travels in the callback and not in the request, so a click needs no lookup
    // of its post. The callback captures this, which must outlive clicks on the notification.
    request.on_click = [this, destination =
                                  std::move(post.destination)](std::optional<std::string> token) {
        on_notification_click(destination, token);
    };
    auto shown = m_app->notifier().show(std::move(request), [log = m_log](std::string error) {
        log("notify: post failed: " + error);
    });
    if (shown.picture_refused)
        m_log("notify: picture not attached: " + *shown.picture_refused);
}

void DesktopNotifications::on_notification_click(
    const std::optional<std::string>& destination,
    const std::optional<std::string>& activation_token) {
    if (!destination || destination->empty()) {
        m_log("notify: click carried no destination");
        return;
    }
    if (!m_app)
        return;
    // Without a window there is nothing to bring forward, so the click is only parked.
    auto* window = m_app->window(kMainWindowLabel);
    if (!window) {
        m_log("notify: no webview yet, parking the destination");
        pending_click_slot().park_notification_click(*destination, now());
        return;
    }
    // The token is handed over before the calls that show and focus the window, so the window
    // already has it when they run.
    if (activation_token)
        window->set_activation_token(*activation_token);
    window->show();
    window->unminimize();
    window->set_focus();
    // The window has come forward by this point whether or not the page is ready. A missing flag
    // counts as not ready.
    if (m_page_ready && m_page_ready->load()) {
        m_log("notify: handed to the page");
        replay_notification_click(*window, *destination);
        return;
    }
    m_log("notify: page not ready, parking the destination");
    // Timed with the object's own now(), not the slot's default argument, so a clock set through
    // set_uptime_clock also governs the replay window. The slot holds one click, so a second click
    // before the page is ready replaces the first.
    pending_click_slot().park_notification_click(*destination, now());
}

void DesktopNotifications::replay_notification_click(platform::Window& window,
                                                     const std::string& destination) {
    window.evaluate_script(notification_click_script(destination));
}

} // namespace corvantile
