#include "shell/app_events.hpp"

#include "app_icon/app_icon.hpp"
#include "config/app_url.hpp"
#include "config/commands.hpp"
#include "navigation/deep_link.hpp"
#include "shell/launch_state.hpp"
#include "shell/main_window.hpp"

namespace corvantile {

namespace {

platform::Window* main_window(platform::App& app) {
    return app.window(kMainWindowLabel);
}

} // namespace

void handle_run_event(LaunchState& state, platform::App& app, const platform::AppEvent& event) {
    using Kind = platform::AppEventKind;
    switch (event.kind) {
    case Kind::Exit:
    case Kind::ExitRequested:
        state.lifecycle.notify(LifecycleEvent::exit);
        break;
    case Kind::Ready:
        restore_app_icon(app, app_icon_path());
        break;
    case Kind::Reopen:
        if (!event.has_visible_windows) {
            if (auto* window = main_window(app)) {
                window->show();
                window->set_focus();
            }
        }
        break;
    }
}

void focus_main_window(platform::App& app) {
    auto* window = main_window(app);
    if (!window)
        return;
    window->show();
    window->unminimize();
    window->set_focus();
}

void open_deep_links(platform::App& app, const MainPage& page,
                     const std::vector<std::string>& urls) {
    // The callback page lives where the window's own address does.
    auto action = decide_deep_link(urls, app_url().origin());
    if (!action)
        return;
    auto* window = main_window(app);
    if (!window)
        return;
    // A link that started the application arrives while its first document is still loading,
    // where a script would be lost with the document it ran in: load the callback page instead.
    if (page.page_ready)
        window->evaluate_script(action->script);
    else
        window->load_url(action->target);
    focus_main_window(app);
}

void watch_main_window(LaunchState& state, platform::App& app, platform::Window& window) {
    window.set_event_listener([&state, &app](platform::WindowEventKind event) {
        handle_window_event(state, app, event);
    });
}

void handle_window_event(LaunchState& state, platform::App& app, platform::WindowEventKind event) {
    using Kind = platform::WindowEventKind;
    switch (event) {
    case Kind::Resized:
        if (auto* window = main_window(app))
            set_titlebar_inset_css(*window, false, state.main_page);
        break;
    case Kind::CloseRequested:
        // The window, its web view and the page stay alive; only quitting ends them.
        if (auto* window = main_window(app))
            window->hide();
        break;
    case Kind::Destroyed:
        state.lifecycle.notify(LifecycleEvent::window_destroyed);
        break;
    case Kind::FocusGained:
        if (state.subsystems.updates->update_check_due())
            state.subsystems.updates->check_for_update(app);
        break;
    case Kind::Moved:
    case Kind::FocusLost:
        break;
    }
}

} // namespace corvantile
