#include "shell/setup.hpp"

#include "base/log.hpp"
#include "config/app_url.hpp"
#include "config/commands.hpp"
#include "shell/app_events.hpp"
#include "shell/launch_state.hpp"
#include "shell/main_window.hpp"
#include "shell/page_load.hpp"
#include "shell/view_menu.hpp"

namespace corvantile {

namespace {

// The main window's web-view hooks: each hands its question to the subsystem that answers it.
// Everything they use belongs to the launch and outlives the window.
platform::WebViewHooks main_window_hooks(LaunchState& state, platform::App& app) {
    auto& subsystems = state.subsystems;
    auto& navigation = *subsystems.navigation;
    platform::WebViewHooks hooks;
    hooks.navigation = [&navigation](const platform::NavigationRequest& request) {
        return navigation.handle_navigation(request);
    };
    hooks.response = [&navigation](const platform::ResponseRequest& response) {
        return navigation.handle_response(response);
    };
    hooks.top_request = [&navigation](const platform::TopRequest& request) {
        return navigation.handle_top_request(request);
    };
    hooks.load_failed = [&navigation](const platform::TopLoadFailure& failure) {
        return navigation.handle_load_failure(failure);
    };
    hooks.link_click = [&navigation](const platform::LinkClick& click) {
        navigation.handle_link_click(click);
    };
    hooks.new_window = [&navigation](const platform::NewWindowRequest& request) {
        navigation.handle_new_window(request);
    };
    hooks.download = [&downloads = *subsystems.downloads](platform::DownloadEvent& event) {
        return downloads.handle_download(event);
    };
    hooks.page_load = [&state, &app](const platform::PageLoadEvent& event) {
        if (auto* window = app.window(kMainWindowLabel))
            handle_page_load(state, app, *window, event, state.subsystems.notifications->now());
    };
    hooks.web_process_ended = [&state, &app](platform::WebProcessEnd reason) {
        if (auto* window = app.window(kMainWindowLabel))
            handle_web_process_ended(*window, state.main_page, state.log, reason);
    };
    return hooks;
}

Result<platform::Window*> open_main_window(LaunchState& state, platform::App& app,
                                           const Url& address) {
    // Each subsystem takes the application: the navigation decisions act on it from the
    // window's first load on.
    for (Subsystem* subsystem : state.subsystems.all())
        subsystem->attach(app);
    return app.create_window(
        main_window_spec(address, state.main_page.titlebar_inset, main_window_hooks(state, app)));
}

} // namespace

void start_main_window(LaunchState& state, platform::App& app) {
    // A window that cannot be built now is tried again, and its failure reported, at its
    // place in set-up.
    (void)open_main_window(state, app, app_url());
}

Result<void> setup_app(LaunchState& state, platform::App& app) {
    auto& subsystems = state.subsystems;
    const Url address = app_url();
    state.app_on_main.attach(&app);
    state.dialogs.attach(app.dialogs());

    subsystems.notifications->install_notification_route(app, *subsystems.push,
                                                         state.main_page.page_ready);
    subsystems.remote_access->restore_remote_access(app);
    // Nothing waits for the sweep of an earlier launch's run files.
    state.spawn("stale run files",
                [&runs = *subsystems.agent_runs] { runs.remove_stale_run_files(); });
    subsystems.push->request_push_permission(app,
                                             subsystems.notifications->notification_settings());

    // The window may be loading already (start_main_window); if not, it is made here.
    platform::Window* window = app.window(kMainWindowLabel);
    if (!window) {
        auto made = open_main_window(state, app, address);
        if (!made)
            return make_error(made.error());
        window = *made;
    }
    state.log("main window created");
    // Every step before the main window has run: the page's calls go through from here on.
    state.page_calls.open();

    restore_inspector_choice(app);
    apply_light_theme(app);
    if (auto menu = install_view_menu(app, state.main_page); !menu)
        return menu;
    subsystems.now_playing->start_now_playing(app);
    watch_main_window(state, app, *window);
    // Deep links need no listener of their own: the framework hands every address it is asked
    // to open to the launch's open handler from its start.
    subsystems.updates->start_update_loop(app);
    return {};
}

} // namespace corvantile
