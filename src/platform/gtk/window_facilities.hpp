#pragma once

#include "platform/gtk/desktop_services.hpp"
#include "platform/gtk/main_window.hpp"

#include <functional>

namespace corvantile::platform::gtk {

// Finds the window a facility acts on at the moment it acts; null while there is none.
using WindowFinder = std::function<GtkMainWindow*()>;

// A window's theme. Following the system reads the portal's colour scheme at each change.
// Main thread only.
class GtkWindowTheme final : public corvantile::ThemeControl {
public:
    GtkWindowTheme(WindowFinder find, const PortalColorScheme& portal)
        : m_find(std::move(find)), m_portal(portal) {}
    void apply_theme(const ThemeSettings& settings) override;
    // The portal's colour scheme changed.
    void system_scheme_changed();

private:
    void apply();

    WindowFinder m_find;
    const PortalColorScheme& m_portal;
    ThemeSettings m_current;
};

// Whether the developer tools may attach to a window's web view. Without a window nothing
// changes and nothing is inspectable. Main thread only.
class GtkWebInspector final : public corvantile::WebInspector {
public:
    explicit GtkWebInspector(WindowFinder find) : m_find(std::move(find)) {}
    void set_inspectable(bool inspectable) override;
    bool is_inspectable() const override;

private:
    WindowFinder m_find;
};

} // namespace corvantile::platform::gtk
