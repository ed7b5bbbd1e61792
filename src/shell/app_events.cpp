#include "shell/app_events.hpp"

#include "base/task.hpp"
#include "config/commands.hpp"
#include "config/context.hpp"
#include "shell/main_window.hpp"
#include "shell/page_load.hpp"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace corvantile {

namespace {

void stop_what_runs(ShellContext& shell, const std::string& reason) {
    if (shell.services.kill_runs_on_shutdown)
        shell.services.kill_runs_on_shutdown(shell.local_agent);
    leave_huddle(shell.services, reason);
}

platform::Window* main_window(platform::App& app) {
    return app.window(kMainWindowLabel);
}

} // namespace

void handle_run_event(ShellContext& shell, platform::App& app, const platform::AppEvent& event) {
    using Kind = platform::AppEventKind;
    switch (event.kind) {
    case Kind::Exit:
    case Kind::ExitRequested:
        stop_what_runs(shell, "exit");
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

void watch_main_window(ShellContext& shell, platform::App& app, platform::Window& window) {
    window.set_event_listener([&shell, &app](platform::WindowEventKind event) {
        handle_window_event(shell, app, event);
    });
}

void handle_window_event(ShellContext& shell, platform::App& app, platform::WindowEventKind event) {
    using Kind = platform::WindowEventKind;
    switch (event) {
    case Kind::Resized:
        if (auto* window = main_window(app))
            set_titlebar_inset_css(*window, false);
        break;
    case Kind::CloseRequested:
        // The window, its web view and the page stay alive; only quitting ends them.
        if (auto* window = main_window(app))
            window->hide();
        break;
    case Kind::Destroyed:
        stop_what_runs(shell, "window destroyed");
        break;
    case Kind::FocusGained:
        if (shell.services.update_check_due && shell.services.check_for_update &&
            shell.services.update_check_due())
            shell.services.check_for_update(app);
        break;
    case Kind::Moved:
    case Kind::FocusLost:
        break;
    }
}

std::optional<std::string> app_icon_path() {
    auto folder = app_data_folder();
    if (!folder)
        return std::nullopt;
    return *folder + "/app-icon.png";
}

bool app_icon_acceptable(const std::vector<unsigned char>& bytes) {
    static constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47,
                                                       0x0D, 0x0A, 0x1A, 0x0A};
    return bytes.size() >= 9 && bytes.size() <= kAppIconMaxBytes &&
           std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes.begin());
}

void restore_app_icon(platform::App& app, const std::optional<std::string>& path) {
    if (!path)
        return;
    std::ifstream file(*path, std::ios::binary);
    if (!file)
        return;
    // One byte beyond the limit is enough to know the file is too large.
    std::vector<unsigned char> bytes(kAppIconMaxBytes + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    if (file.bad())
        return;
    bytes.resize(std::size_t(file.gcount()));
    if (app_icon_acceptable(bytes))
        app.icon().set_icon(&bytes);
    else
        ::unlink(path->c_str());
}

} // namespace corvantile
