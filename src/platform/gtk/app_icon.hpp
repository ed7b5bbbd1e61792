#pragma once

#include "platform/app_icon.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <functional>
#include <gtk/gtk.h>
#include <string>

namespace corvantile::platform::gtk {

// The icon of every window: the toolkit's default icon and each window's own. Main thread
// only.
class GtkAppIcon final : public corvantile::AppIcon {
public:
    // `packaged_name` is the installed icon's name (the application id); `on_changed` runs
    // after each change, for the windows to take the new icon.
    GtkAppIcon(std::string packaged_name, std::function<void()> on_changed)
        : m_packaged_name(std::move(packaged_name)), m_on_changed(std::move(on_changed)) {}
    void set_icon(const std::vector<unsigned char>* png) override;
    // The icon set; null for the packaged one.
    GdkPixbuf* pixbuf() const { return m_pixbuf.get(); }

private:
    std::string m_packaged_name;
    std::function<void()> m_on_changed;
    GObjectPtr<GdkPixbuf> m_pixbuf;
};

} // namespace corvantile::platform::gtk
