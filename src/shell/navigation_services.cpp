/*
 * Fills the shell's table of navigation hooks: requests, responses, new windows, link clicks,
 * failed loads, deep links, the start theme, the web inspector and the View menu. The hooks
 * capture nothing and take the application as an argument at each call, so they can be registered
 * before one exists. Those that need the policy share one NavigationShell, made on first use, and
 * follow one path: build the input, decide, carry out the effects, return the verdict. Deep links
 * and Reload also depend on whether the page has finished loading.
 */
#include "shell/navigation_services.hpp"

#include "base/task.hpp"
#include "config/app_url.hpp"
#include "config/commands.hpp"
#include "navigation/deep_link.hpp"
#include "navigation/log_sink.hpp"
#include "navigation/navigation_policy.hpp"
#include "navigation/open_outside.hpp"
#include "navigation/ping.hpp"
#include "navigation/theme.hpp"
#include "navigation/view_menu.hpp"
#include "shell/app_events.hpp"
#include "shell/page_load.hpp"

namespace corvantile {

namespace {

// What navigation needs for the life of the application; made at set-up.
struct NavigationShell {
    explicit NavigationShell(platform::App& a) : app(a) {
        context = default_navigation_context();
        // Notification destinations are the page services' rule; until they exist, no
        // address is one.
        context.is_app_path = [](std::string_view) { return false; };
    }
    // Made anew for each decision from the application's current objects. Only the opener, badge,
    // theme, window and logs are set; the other ping targets stay as NavigationEffects makes them.
    NavigationEffects effects() {
        NavigationEffects e;
        e.opener = &app.opener();
        e.pings.badge = &app.badge();
        e.pings.theme = &app.theme(kMainWindowLabel);
        e.pings.window = &app.window_control(kMainWindowLabel);
        e.pings.log = shell_log_sink();
        e.log = shell_log_sink();
        return e;
    }
    platform::App& app;
    NavigationContext context;
};

// Owned by navigation_for, which makes it and deletes it only when a different application asks;
// otherwise it lasts until the process ends.
NavigationShell* g_navigation = nullptr;

NavigationShell& navigation_for(platform::App& app) {
    // One application per process; made on the main thread at its first use in set-up.
    if (!g_navigation || &g_navigation->app != &app) {
        // References handed out earlier die here, so a caller must not keep one beyond its own
        // call.
        delete g_navigation;
        g_navigation = new NavigationShell(app);
    }
    return *g_navigation;
}

// Anything but cancel lets the load go on.
platform::NavigationVerdict to_platform(NavigationVerdict verdict) {
    return verdict == NavigationVerdict::cancel ? platform::NavigationVerdict::Cancel
                                                : platform::NavigationVerdict::Allow;
}

} // namespace

void register_navigation_services(ShellServices& services) {
    services.handle_navigation = [](platform::App& app, const std::string&,
                                    const platform::NavigationRequest& request) {
        auto& nav = navigation_for(app);
        NavigationRequest decision_input;
        decision_input.uri = request.url;
        // A frame that is neither main nor sub is reported as unknown, so the policy can treat it
        // as its own case.
        decision_input.main_frame = request.frame == platform::FrameKind::Main ? MainFrame::yes
                                    : request.frame == platform::FrameKind::Sub
                                        ? MainFrame::no
                                        : MainFrame::unknown;
        // Without a main window the current page is left unset.
        if (auto* w = app.window(kMainWindowLabel))
            decision_input.current_page = w->url();
        const auto decision = decide_navigation(decision_input, nav.context);
        // Effects come before the verdict, so they are done by the time the platform acts on it.
        carry_out(decision, nav.effects());
        return to_platform(decision.verdict);
    };
    services.handle_response = [](platform::App& app, const platform::ResponseRequest& response) {
        auto& nav = navigation_for(app);
        const auto decision = decide_response(response.url, response.main_frame, nav.context);
        carry_out(decision, nav.effects());
        return decision.verdict == ResponseVerdict::cancel ? platform::NavigationVerdict::Cancel
                                                           : platform::NavigationVerdict::Allow;
    };
    services.handle_new_window = [](platform::App& app, const platform::NewWindowRequest& r) {
        // No address back means nothing is opened outside, and the request ends here.
        if (auto url = new_window_opens_outside(r.url))
            open_outside(*url, app.opener(), shell_log_sink());
    };
    services.handle_top_request = [](platform::App& app, const platform::TopRequest& request) {
        auto& nav = navigation_for(app);
        auto decision = decide_top_request(request.url, nav.context);
        // Taken out first, because the decision itself is moved into the posted task.
        const auto verdict = to_platform(decision.verdict);
        // Opening outside starts a program and takes a moment: the window stops the load
        // first, so that the answer cannot commit over the page in between.
        if (decision.open_outside)
            post_to_main([&app, decision = std::move(decision)] {
                // The shell is looked up again when the task runs, not captured, so the task
                // cannot hold one that was replaced meanwhile. The application is captured by
                // reference and must still exist then.
                carry_out(decision, navigation_for(app).effects());
            });
        return verdict;
    };
    services.handle_load_failure = [](platform::App& app, const platform::TopLoadFailure& failure) {
        auto& nav = navigation_for(app);
        const auto decision = decide_load_failure(
            LoadFailure{failure.url, failure.interrupted, failure.stopped}, nav.context);
        carry_out(decision, nav.effects());
        // Cancelling keeps the page on show; allowing leaves the failure to the platform.
        return decision.keep_page ? platform::NavigationVerdict::Cancel
                                  : platform::NavigationVerdict::Allow;
    };
    services.handle_link_click = [](platform::App& app, const platform::LinkClick& click) {
        auto& nav = navigation_for(app);
        std::optional<std::string> current_page;
        if (auto* w = app.window(kMainWindowLabel))
            current_page = w->url();
        // A click has no verdict to return, so the decision's effects are all that comes of it.
        carry_out(decide_link_click(click.url, current_page, nav.context), nav.effects());
    };
    services.handle_deep_links = [](platform::App& app, const std::vector<std::string>& urls) {
        // The callback page lives where the window's own address does.
        auto action = decide_deep_link(urls, app_url().origin());
        // Links that give no action leave the window as it is, without even bringing it to the
        // front.
        if (!action)
            return;
        auto* w = app.window(kMainWindowLabel);
        if (!w)
            return;
        // A link that started the application arrives while its first document is still
        // loading, where a script would be lost with the document it ran in: load the
        // callback page instead.
        if (page_ready().load())
            w->evaluate_script(action->script);
        else
            w->load_url(action->target);
        // Reached by both ways of delivering the link, so the window comes forward whether the
        // page ran a script or is being loaded.
        focus_main_window(app);
    };
    services.web_view = [](platform::App& app, platform::Window&, const std::string&) {
        // Called for its side effect: the shared shell is made here, during set-up, before
        // navigation asks for it.
        navigation_for(app);
        // This only ever switches inspection on; with no saved choice the web view keeps its own
        // setting.
        if (inspector_choice_saved(inspector_marker_path()))
            set_inspectable(app.web_inspector(kMainWindowLabel), true, shell_log_sink());
    };
    services.apply_light_theme = [](platform::App& app) {
        app.theme(kMainWindowLabel).apply_theme(start_theme());
    };
    services.view_menu = [](platform::App& app) -> Result<void> {
        std::vector<MenuItem> items;
        // The saved inspector choice is read once, as the menu is built; later changes reach the
        // check mark through the callback below.
        for (const auto& spec : view_menu_items(inspector_choice_saved(inspector_marker_path()))) {
            MenuItem item;
            // The navigation code's item kinds are mapped one by one to the platform's, and an
            // unlisted kind becomes a plain item.
            item.kind = spec.kind == MenuItemSpec::Kind::separator ? MenuItem::Kind::Separator
                        : spec.kind == MenuItemSpec::Kind::check   ? MenuItem::Kind::Check
                                                                   : MenuItem::Kind::Plain;
            item.id = spec.id;
            item.title = spec.title;
            item.accelerator = spec.accelerator;
            item.checked = spec.checked;
            items.push_back(std::move(item));
        }
        return app.menu().set_view_menu(
            std::string(kViewMenuTitle), std::move(items),
            [&app](const std::string& id, bool checked) {
                // Looked up at each choice, since the window may be gone while the menu remains.
                // The callback holds the application by reference, so the application must outlive
                // the menu.
                auto* window = app.window(kMainWindowLabel);
                if (!window)
                    return;
                switch (menu_action_for(id)) {
                case MenuAction::reload:
                    // The guard is asked by a script, which needs a loaded page: one that is
                    // still loading, or whose web process ended, is reloaded by the view.
                    if (page_ready())
                        window->evaluate_script(std::string(kReloadGuardScript));
                    else
                        window->reload();
                    break;
                case MenuAction::toggle_inspector: {
                    // checked is the state the user asked for, and the returned value is the one
                    // now in force.
                    const bool now =
                        toggle_inspector(app.web_inspector(kMainWindowLabel),
                                         inspector_marker_path(), checked, shell_log_sink());
                    // If the user ticks the item and the inspector stays off, checked is true and
                    // now is false, so the tick is taken away again. When they agree the menu is
                    // left alone.
                    if (now != checked)
                        app.menu().set_item_checked(id, now);
                    break;
                }
                // An id with no action of its own is ignored.
                case MenuAction::none:
                    break;
                }
            });
    };
}

} // namespace corvantile
