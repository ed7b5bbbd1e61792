#pragma once

#include "local_agent/local_agent_state.hpp"
#include "platform/app.hpp"
#include "shell/page_load.hpp"
#include "shell/services.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvantile {

// What the application's event handlers need for the whole launch. Owned by `run`, which
// hands each subsystem's state to the commands and hooks that use it.
struct ShellContext {
    ShellServices services;
    LocalAgentState local_agent;
    WebProcessRecovery web_process;
};

// The event loop's application events: exit stops runs and the call; ready restores the
// saved launcher icon; reopen shows the window when none is visible. Main thread.
void handle_run_event(ShellContext& shell, platform::App& app, const platform::AppEvent& event);

// A second launch of the application: show, unminimize and focus the window `main`.
void focus_main_window(platform::App& app);

// Registers handle_window_event as the main window's event listener.
void watch_main_window(ShellContext& shell, platform::App& app, platform::Window& window);

// The main window's events: a close hides it, destruction stops runs and the call, a resize
// refreshes the inset property, focus checks for updates when due. Main thread.
void handle_window_event(ShellContext& shell, platform::App& app, platform::WindowEventKind event);

// The page-chosen launcher icon file: `app-icon.png` in the application data folder.
std::optional<std::string> app_icon_path();

// The largest icon file that is applied.
inline constexpr std::size_t kAppIconMaxBytes = 4'194'304;

// Whether the bytes of the icon file may be applied: 9 bytes to kAppIconMaxBytes starting
// with the PNG signature. Other contents are deleted.
bool app_icon_acceptable(const std::vector<unsigned char>& bytes);

// Restores the saved launcher icon at ready; a file that fails the check is deleted.
void restore_app_icon(platform::App& app, const std::optional<std::string>& path);

} // namespace corvantile
