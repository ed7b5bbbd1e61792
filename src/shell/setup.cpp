#include "shell/setup.hpp"

#include "base/log.hpp"
#include "base/task.hpp"
#include "config/app_url.hpp"
#include "config/commands.hpp"
#include "shell/main_window.hpp"
#include "shell/page_load.hpp"

namespace corvantile {

Result<void> setup_app(ShellContext& shell, platform::App& app) {
    auto& services = shell.services;

    // 1. The address and its host: the navigation hook and the web-view step get copies.
    const Url address = app_url();
    const std::string host = address.host();

    // 2-3. The notification route (and the application handle its click handler uses).
    if (services.notification_route)
        services.notification_route(app);

    // 4. The remote-access state of the previous launch.
    if (services.remote_access)
        services.remote_access(app);

    // 5. Run files an earlier launch left behind, on a thread of its own.
    if (services.remove_stale_run_files)
        spawn_detached("stale run files", services.remove_stale_run_files);

    // 6. Push permission.
    if (services.push_permission)
        services.push_permission(app);

    // 7. The main window with its web view, scripts and hooks.
    platform::WebViewHooks hooks;
    if (services.handle_navigation)
        hooks.navigation = [&app, host, navigate = services.handle_navigation](
                               const platform::NavigationRequest& request) {
            return navigate(app, host, request);
        };
    if (services.handle_response)
        hooks.response = [&app, respond = services.handle_response](
                             const platform::ResponseRequest& response) {
            return respond(app, response);
        };
    if (services.handle_top_request)
        hooks.top_request = [&app, decide = services.handle_top_request](
                                const platform::TopRequest& request) {
            return decide(app, request);
        };
    if (services.handle_load_failure)
        hooks.load_failed = [&app, decide = services.handle_load_failure](
                                const platform::TopLoadFailure& failure) {
            return decide(app, failure);
        };
    if (services.handle_link_click)
        hooks.link_click = [&app, open = services.handle_link_click](
                               const platform::LinkClick& click) { open(app, click); };
    if (services.handle_new_window)
        hooks.new_window = [&app, open = services.handle_new_window](
                               const platform::NewWindowRequest& request) { open(app, request); };
    hooks.download = services.handle_download;
    hooks.page_load = [&shell, &app](const platform::PageLoadEvent& event) {
        if (auto* window = app.window(kMainWindowLabel))
            handle_page_load(app, *window, shell.services, shell.local_agent, event);
    };
    hooks.web_process_ended = [&shell, &app](platform::WebProcessEnd reason) {
        if (auto* window = app.window(kMainWindowLabel))
            handle_web_process_ended(*window, shell.web_process, reason);
    };
    auto window = app.create_window(main_window_spec(address, titlebar_inset(), std::move(hooks)));
    if (!window)
        return make_error(window.error());

    // 8.
    write_shell_log("main window created");

    // 9. The saved Web Inspector choice and the frame-aware navigation delegate.
    if (services.web_view)
        services.web_view(app, **window, host);

    // 10. The light theme.
    if (services.apply_light_theme)
        services.apply_light_theme(app);

    // 11-13. The View menu and its action handler.
    if (services.view_menu) {
        auto menu = services.view_menu(app);
        if (!menu)
            return menu;
    }

    // 14. The now-playing poller.
    if (services.start_now_playing)
        services.start_now_playing(app);

    // 15. The window-event handler.
    watch_main_window(shell, app, **window);

    // 16. The deep-link listener.
    if (services.listen_deep_links)
        services.listen_deep_links(app);

    // 17. The update-check loop.
    if (services.start_update_loop)
        services.start_update_loop(app);

    return {};
}

} // namespace corvantile
