/*
 * Builds the View menu, acts on its clicks and keeps the inspector choice across launches. The
 * choice lives in two places, the web view's flag and a marker file: set-up copies the marker to
 * the flag, and a toggle sets the flag first, then stores what the view reports. A click travels
 * from its item id through menu_action_for to a reload or a toggle, whose result goes back to the
 * check mark.
 */
#include "shell/view_menu.hpp"

#include "config/commands.hpp"
#include "config/context.hpp"
#include "shell/launch_state.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace corvantile {

std::vector<MenuItemSpec> view_menu_items(bool inspector_checked) {
    return {
        MenuItemSpec{MenuItemSpec::Kind::plain, std::string(kReloadItemId), "Reload", "<Primary>r",
                     false},
        MenuItemSpec{MenuItemSpec::Kind::separator, "", "", "", false},
        MenuItemSpec{MenuItemSpec::Kind::check, std::string(kInspectorItemId),
                     "Allow Web Inspector", "", inspector_checked},
    };
}

MenuAction menu_action_for(std::string_view item_id) {
    if (item_id == kReloadItemId)
        return MenuAction::reload;
    if (item_id == kInspectorItemId)
        return MenuAction::toggle_inspector;
    return MenuAction::none;
}

std::optional<std::string> inspector_marker_path(const EnvLookup& env) {
    auto folder = app_data_folder(env);
    if (!folder)
        return std::nullopt;
    return *folder + "/web-inspector";
}

bool inspector_choice_saved(const std::optional<std::string>& marker) {
    if (!marker)
        return false;
    std::error_code ec;
    // With the error code passed in, a failed lookup gives false instead of throwing, so a marker
    // that cannot be examined counts as off.
    return std::filesystem::exists(*marker, ec);
}

Result<void> save_inspector_choice(const std::string& marker, bool on) {
    namespace fs = std::filesystem;
    if (!on) {
        if (::unlink(marker.c_str()) != 0 && errno != ENOENT)
            return make_error(std::strerror(errno));
        return {};
    }
    const fs::path parent = fs::path(marker).parent_path();
    // A bare file name has no parent folder, so there is nothing to create.
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        // The error code is tested rather than the return value, which is also false when the
        // folder already exists.
        if (ec)
            return make_error(ec.message());
    }
    // An existing marker is opened and emptied rather than refused, so saving "on" twice succeeds.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return make_error(std::strerror(errno));
    ::close(fd);
    return {};
}

bool set_inspectable(WebInspector& view, bool wish, const LogSink& log) {
    view.set_inspectable(wish);
    // The view's answer decides, not the wish: a view still inspectable after a wish of false also
    // gives true.
    if (view.is_inspectable()) {
        log("inspector: the Web Inspector may open - right-click the page, Inspect Element "
            "(T-988)");
        return true;
    }
    if (wish)
        log("inspector: inspectable did NOT take (T-988)");
    return false;
}

bool toggle_inspector(WebInspector& view, const std::optional<std::string>& marker, bool wish,
                      const LogSink& log) {
    const bool now = set_inspectable(view, wish, log);
    if (marker) {
        // Stores the state reached, not the wish: if the view refuses a wish of true, now is false
        // and the marker is removed. A failed save is only logged, and the view keeps its new
        // state.
        auto saved = save_inspector_choice(*marker, now);
        if (!saved)
            log("inspector: could not save the choice, it lasts until quit: " + saved.error());
    }
    return now;
}

namespace {

MenuItem::Kind platform_kind(MenuItemSpec::Kind kind) {
    switch (kind) {
    case MenuItemSpec::Kind::separator:
        return MenuItem::Kind::Separator;
    case MenuItemSpec::Kind::check:
        return MenuItem::Kind::Check;
    case MenuItemSpec::Kind::plain:
        break;
    }
    return MenuItem::Kind::Plain;
}

} // namespace

void restore_inspector_choice(platform::App& app) {
    // Sets the flag without writing the marker, so a view that refuses here does not erase the
    // saved choice.
    if (inspector_choice_saved(inspector_marker_path()))
        set_inspectable(app.web_inspector(kMainWindowLabel), true, app_log_sink());
}

Result<void> install_view_menu(platform::App& app, const MainPage& page) {
    std::vector<MenuItem> items;
    for (const auto& spec : view_menu_items(inspector_choice_saved(inspector_marker_path()))) {
        MenuItem item;
        item.kind = platform_kind(spec.kind);
        item.id = spec.id;
        item.title = spec.title;
        item.accelerator = spec.accelerator;
        item.checked = spec.checked;
        items.push_back(std::move(item));
    }
    return app.menu().set_view_menu(
        std::string(kViewMenuTitle), std::move(items),
        [&app, &page](const std::string& id, bool checked) {
            // Looked up at each click rather than captured, since the window may be gone while the
            // menu remains; the click then does nothing.
            auto* window = app.window(kMainWindowLabel);
            if (!window)
                return;
            switch (menu_action_for(id)) {
            case MenuAction::reload:
                // The guard is asked by a script, which needs a loaded page:
                // one that is still loading, or whose web process ended, is
                // reloaded by the view.
                if (page.page_ready)
                    window->evaluate_script(std::string(kReloadGuardScript));
                else
                    window->reload();
                break;
            case MenuAction::toggle_inspector: {
                const bool now = toggle_inspector(app.web_inspector(kMainWindowLabel),
                                                  inspector_marker_path(), checked, app_log_sink());
                // The item arrives with the state the click asked for, so it is corrected only on
                // a mismatch: checked true with now false clears the mark again.
                if (now != checked)
                    app.menu().set_item_checked(id, now);
                break;
            }
            case MenuAction::none:
                break;
            }
        });
}

} // namespace corvantile
