#pragma once

#include "base/log.hpp"
#include "base/result.hpp"
#include "platform/app.hpp"
#include "platform/web_inspector.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

inline constexpr std::string_view kViewMenuTitle = "View";
inline constexpr std::string_view kReloadItemId = "reload";
inline constexpr std::string_view kInspectorItemId = "web-inspector";

struct MenuItemSpec {
    enum class Kind { plain, separator, check };
    Kind kind = Kind::plain;
    std::string id;    // empty for a separator
    std::string title; // empty for a separator
    // In GTK's accelerator syntax; empty for none.
    std::string accelerator;
    bool checked = false; // check items only
    friend bool operator==(const MenuItemSpec&, const MenuItemSpec&) = default;
};

// The View submenu: "Reload" (Ctrl+R), a separator, the "Allow Web Inspector" check item
// (checked when the choice was saved).
std::vector<MenuItemSpec> view_menu_items(bool inspector_checked);

enum class MenuAction { none, reload, toggle_inspector };

// The item ids, compared exactly.
MenuAction menu_action_for(std::string_view item_id);

// Evaluated in the main web view by Reload: a page that sets the guard handles the reload
// itself.
inline constexpr std::string_view kReloadGuardScript =
    "if (window.__CORVANTILE_RELOAD_GUARD__) { window.dispatchEvent(new "
    "CustomEvent('corvantile:menu-reload')); } else { window.location.reload(); }";

// The marker file whose existence keeps the inspector choice across launches: "web-inspector"
// in the application data folder; none when that folder cannot be had (the choice then lasts
// until quit).
std::optional<std::string> inspector_marker_path(const EnvLookup& env = process_env);

// Whether the saved choice is on: the marker exists (its contents are never read).
bool inspector_choice_saved(const std::optional<std::string>& marker);

// On: creates the folder and writes the marker as an empty file. Off: removes it; a marker
// that is already gone is fine.
Result<void> save_inspector_choice(const std::string& marker, bool on);

// Sets the web view's flag and reads it back; logs the outcome when turning it on. Returns
// whether the view is now inspectable. Main thread.
bool set_inspectable(WebInspector& view, bool wish, const LogSink& log);

// The toggle: applies the wish to the web view and keeps the resulting state in the marker.
// Returns the web view's state, which the check item must then show. Main thread.
bool toggle_inspector(WebInspector& view, const std::optional<std::string>& marker, bool wish,
                      const LogSink& log);

struct MainPage;

// Set-up: makes the main web view inspectable when that choice was saved.
void restore_inspector_choice(platform::App& app);

// Set-up: the View menu and what its items do. Reload asks the page's guard only while `page`
// is ready (a page still loading, or whose web process ended, is reloaded by the view); the
// inspector item toggles and keeps the choice. `page` outlives the application.
Result<void> install_view_menu(platform::App& app, const MainPage& page);

} // namespace corvantile
