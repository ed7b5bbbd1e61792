#pragma once

#include "platform/app_menu.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <functional>
#include <gtk/gtk.h>
#include <memory>
#include <string>

namespace corvantile::platform::gtk {

// The "View" menu as application actions ("app.<id>") and one menu model that every window's
// title bar shows. Main thread only.
class GtkAppMenu final : public corvantile::AppMenu {
public:
    // `on_changed` runs after each new menu, for the windows to show it.
    GtkAppMenu(GtkApplication* app, std::function<void()> on_changed)
        : m_app(app), m_on_changed(std::move(on_changed)) {}

    Result<void> set_view_menu(std::string title, std::vector<MenuItem> items,
                               std::function<void(const std::string&, bool)> on_activate) override;
    void set_item_checked(const std::string& id, bool checked) override;

    // The current menu; null before the first one.
    GMenuModel* model() const { return m_menu ? G_MENU_MODEL(m_menu.get()) : nullptr; }
    const std::string& title() const { return m_title; }

private:
    GtkApplication* m_app; // the application owns this menu
    std::function<void()> m_on_changed;
    GObjectPtr<GMenu> m_menu;
    std::string m_title;
};

// The standard Quit: the "app.quit" action that ends every menu, and Ctrl+Q. Both run `quit`.
void install_quit_action(GtkApplication* app, std::function<void()> quit);

} // namespace corvantile::platform::gtk
