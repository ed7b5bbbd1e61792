/*
 * Puts the navigation policy between the main window's web view and the application. Each handler
 * turns the platform's request into the policy's input, asks for a decision, carries out its
 * effects and hands back a verdict the platform understands. All of them share the Attached
 * object, which holds the policy's context and the subsystems the effects reach. It exists only
 * after attach; until then the verdicts come from the base class, and link clicks and new windows
 * are ignored.
 */
#include "shell/main_window_navigation.hpp"

#include "base/log.hpp"
#include "base/task.hpp"
#include "config/commands.hpp"
#include "navigation/navigation_policy.hpp"
#include "navigation/open_outside.hpp"
#include "navigation/ping.hpp"
#include "navigation/theme.hpp"
#include "shell/launch_state.hpp"

namespace corvantile {

namespace {

// Only cancel stops a load; every other policy verdict lets it go on.
platform::NavigationVerdict to_platform(PolicyVerdict verdict) {
    return verdict == PolicyVerdict::cancel ? platform::NavigationVerdict::Cancel
                                            : platform::NavigationVerdict::Allow;
}

} // namespace

// What navigation acts on for the life of the application; made at attach.
struct MainWindowNavigation::Attached {
    // Takes plain pointers to the subsystems as they are now, so one replaced after attach would
    // leave these dangling.
    Attached(platform::App& a, const Subsystems& subsystems)
        : app(a), now_playing(subsystems.now_playing.get()), updates(subsystems.updates.get()),
          notifications(subsystems.notifications.get()) {
        context = default_navigation_context();
        // The policy asks the notifications subsystem which paths belong to the application, so
        // both keep one rule for it.
        context.is_app_path = [notifications =
                                   subsystems.notifications.get()](std::string_view path) {
            return notifications->is_app_path(path);
        };
    }
    // Made anew for each decision. It holds addresses of the application's own objects and owns
    // none of them.
    NavigationEffects effects() {
        NavigationEffects e;
        e.opener = &app.opener();
        e.pings.badge = &app.badge();
        e.pings.theme = &app.theme(kMainWindowLabel);
        e.pings.window = &app.window_control(kMainWindowLabel);
        e.pings.now_playing = now_playing;
        e.pings.install_update = [updates = updates, &a = app] { updates->install_update(a); };
        e.pings.post_notification = [n = notifications](const NotifyPing& ping) {
            // An empty destination is passed on as no destination, so the receiver need not tell
            // an empty string from a missing one.
            n->post_notification(
                {ping.title, ping.body,
                 ping.destination.empty() ? std::nullopt : std::optional(ping.destination),
                 std::nullopt});
        };
        e.pings.log = app_log_sink();
        e.log = app_log_sink();
        return e;
    }
    // No main window gives no page, which the policy receives as an empty optional.
    std::optional<std::string> current_page() const {
        if (auto* w = app.window(kMainWindowLabel))
            return w->url();
        return std::nullopt;
    }
    platform::App& app;
    NavigationContext context;
    NowPlaying* now_playing;
    Updates* updates;
    Notifications* notifications;
};

MainWindowNavigation::MainWindowNavigation(const Subsystems& subsystems)
    : m_subsystems(subsystems) {}

MainWindowNavigation::~MainWindowNavigation() = default;

void MainWindowNavigation::attach(platform::App& app) {
    // Attaching again replaces the object, and with it whatever a task posted by
    // handle_top_request still points to.
    m_attached = std::make_unique<Attached>(app, m_subsystems);
}

platform::NavigationVerdict
MainWindowNavigation::handle_navigation(const platform::NavigationRequest& request) {
    if (!m_attached)
        return Navigation::handle_navigation(request);
    NavigationAttempt decision_input;
    decision_input.uri = request.url;
    // A frame the platform cannot place stays unknown and is not counted as either kind, leaving
    // that case to the policy.
    decision_input.main_frame = request.frame == platform::FrameKind::Main  ? MainFrame::yes
                                : request.frame == platform::FrameKind::Sub ? MainFrame::no
                                                                            : MainFrame::unknown;
    decision_input.current_page = m_attached->current_page();
    const auto decision = decide_navigation(decision_input, m_attached->context);
    // The effects run before the verdict is returned, so the platform learns whether to cancel
    // only after they are done.
    carry_out(decision, m_attached->effects());
    return to_platform(decision.verdict);
}

platform::NavigationVerdict
MainWindowNavigation::handle_response(const platform::ResponseRequest& response) {
    if (!m_attached)
        return Navigation::handle_response(response);
    const auto decision = decide_response(response.url, response.main_frame, m_attached->context);
    carry_out(decision, m_attached->effects());
    return decision.verdict == ResponseVerdict::cancel ? platform::NavigationVerdict::Cancel
                                                       : platform::NavigationVerdict::Allow;
}

platform::NavigationVerdict
MainWindowNavigation::handle_top_request(const platform::TopRequest& request) {
    if (!m_attached)
        return Navigation::handle_top_request(request);
    auto decision = decide_top_request(request.url, m_attached->context);
    // Read before the decision is moved into the posted task below.
    const auto verdict = to_platform(decision.verdict);
    // Opening outside starts a program and takes a moment: the window stops the load first,
    // so that the answer cannot commit over the page in between.
    if (decision.open_outside)
        post_to_main([attached = m_attached.get(), decision = std::move(decision)] {
            carry_out(decision, attached->effects());
        });
    return verdict;
}

platform::NavigationVerdict
MainWindowNavigation::handle_load_failure(const platform::TopLoadFailure& failure) {
    if (!m_attached)
        return Navigation::handle_load_failure(failure);
    const auto decision = decide_load_failure(
        LoadFailure{failure.url, failure.interrupted, failure.stopped}, m_attached->context);
    carry_out(decision, m_attached->effects());
    // Cancel here means that the page on show is kept in place of the platform's own handling of
    // the failed load.
    return decision.keep_page ? platform::NavigationVerdict::Cancel
                              : platform::NavigationVerdict::Allow;
}

void MainWindowNavigation::handle_link_click(const platform::LinkClick& click) {
    if (!m_attached)
        return;
    carry_out(decide_link_click(click.url, m_attached->current_page(), m_attached->context),
              m_attached->effects());
}

void MainWindowNavigation::handle_new_window(const platform::NewWindowRequest& request) {
    if (!m_attached)
        return;
    // An address the policy does not send outside is dropped without a log line from here.
    if (auto url = new_window_opens_outside(request.url))
        open_outside(*url, m_attached->app.opener(), app_log_sink());
}

} // namespace corvantile
