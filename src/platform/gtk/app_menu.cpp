/*
 * Turns a list of menu items into two linked things: an action on the application for each item,
 * and a menu model whose entries name those actions. Choosing an entry or pressing its accelerator
 * activates the action, which reports the item's id and check state to one callback. Each menu
 * built here ends with a Quit entry that only names its action; `install_quit_action` must have
 * registered it on the same application for the entry to work.
 */
#include "platform/gtk/app_menu.hpp"

#include "platform/gtk/signal.hpp"

namespace corvantile::platform::gtk {

namespace {

// The standard Quit: at the end of the title bar's menu and on Ctrl+Q, through the same exit
// as a termination signal.
constexpr const char* kQuitAction = "quit";
constexpr const char* kQuitAccelerator = "<Primary>q";

} // namespace

Result<void> GtkAppMenu::set_view_menu(std::string title, std::vector<MenuItem> items,
                                       std::function<void(const std::string&, bool)> on_activate) {
    auto handler =
        std::make_shared<std::function<void(const std::string&, bool)>>(std::move(on_activate));
    auto menu = GObjectPtr<GMenu>::adopt(g_menu_new());
    auto section = GObjectPtr<GMenu>::adopt(g_menu_new());
    // Empty sections are dropped, so leading, doubled or trailing separators leave no trace: A,
    // separator, separator, B gives the sections [A] and [B], then [Quit].
    auto close_section = [&] {
        if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) > 0)
            g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
        section = GObjectPtr<GMenu>::adopt(g_menu_new());
    };
    for (const auto& item : items) {
        if (item.kind == MenuItem::Kind::Separator) {
            close_section();
            continue;
        }
        if (item.id.empty() || !g_action_name_is_valid(item.id.c_str()))
            return make_error("menu item id `" + item.id + "` is not an action name");
        // Action names are unique within the application, so an item with this id would replace
        // the real Quit.
        if (item.id == kQuitAction)
            return make_error("menu item id `" + item.id + "` is the framework's own");
        auto action = GObjectPtr<GSimpleAction>::adopt(
            item.kind == MenuItem::Kind::Check
                ? g_simple_action_new_stateful(item.id.c_str(), nullptr,
                                               g_variant_new_boolean(item.checked))
                : g_simple_action_new(item.id.c_str(), nullptr));
        connect<void(GSimpleAction*, GVariant*)>(
            action.get(), "activate", [handler, id = item.id](GSimpleAction* a, GVariant*) {
                bool checked = false;
                // Null for a plain item, which therefore reports false. An unchecked check item is
                // set to true first and then reports true, so a `set_item_checked` call from the
                // handler has the last word.
                g_autoptr(GVariant) state = g_action_get_state(G_ACTION(a));
                if (state) {
                    // A check item turns over when activated; the handler may set it back.
                    checked = !g_variant_get_boolean(state);
                    g_simple_action_set_state(a, g_variant_new_boolean(checked));
                }
                if (*handler)
                    (*handler)(id, checked);
            });
        // A later menu's action of the same name replaces this one, and with it its handler.
        g_action_map_add_action(G_ACTION_MAP(m_app), G_ACTION(action.get()));
        const std::string detailed = "app." + item.id;
        g_menu_append(section.get(), item.title.c_str(), detailed.c_str());
        if (!item.accelerator.empty()) {
            const char* accels[] = {item.accelerator.c_str(), nullptr};
            gtk_application_set_accels_for_action(m_app, detailed.c_str(), accels);
        }
    }
    close_section();
    g_menu_append(section.get(), "Quit", (std::string("app.") + kQuitAction).c_str());
    close_section();
    // Reached only once every item was accepted: a refused list leaves the current menu and title
    // in place.
    m_menu = std::move(menu);
    m_title = std::move(title);
    if (m_on_changed)
        m_on_changed();
    return {};
}

// Changes the state without activating the action, so the menu's callback does not run. Unknown
// ids and plain items, which have no state, are ignored.
void GtkAppMenu::set_item_checked(const std::string& id, bool checked) {
    GAction* action = g_action_map_lookup_action(G_ACTION_MAP(m_app), id.c_str());
    if (action && G_IS_SIMPLE_ACTION(action) && g_action_get_state_type(action))
        g_simple_action_set_state(G_SIMPLE_ACTION(action), g_variant_new_boolean(checked));
}

// `quit` is called unchecked, so it must not be empty.
void install_quit_action(GtkApplication* app, std::function<void()> quit) {
    auto action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(kQuitAction, nullptr));
    connect<void(GSimpleAction*, GVariant*)>(
        action.get(), "activate", [quit = std::move(quit)](GSimpleAction*, GVariant*) { quit(); });
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action.get()));
    const char* accels[] = {kQuitAccelerator, nullptr};
    gtk_application_set_accels_for_action(app, (std::string("app.") + kQuitAction).c_str(), accels);
}

} // namespace corvantile::platform::gtk
