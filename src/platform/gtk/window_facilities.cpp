/*
 * Finds the window anew for each action and passes theme and inspection settings on to it. The
 * last theme is kept for when the portal's scheme changes.
 */
#include "platform/gtk/window_facilities.hpp"

namespace corvantile::platform::gtk {

void GtkWindowTheme::apply_theme(const ThemeSettings& settings) {
    // Kept even while there is no window, so a later scheme change can still apply it.
    m_current = settings;
    apply();
}

void GtkWindowTheme::system_scheme_changed() {
    if (m_current.appearance == Appearance::follow_system)
        apply();
}

void GtkWindowTheme::apply() {
    if (auto* window = m_find())
        window->set_appearance(prefer_dark(m_current.appearance, m_portal.value()),
                               m_current.background);
}

void GtkWebInspector::set_inspectable(bool inspectable) {
    if (auto* window = m_find())
        window->set_inspectable(inspectable);
}

bool GtkWebInspector::is_inspectable() const {
    auto* window = m_find();
    return window && window->is_inspectable();
}

} // namespace corvantile::platform::gtk
