#include "platform/gtk/app_icon.hpp"

#include <algorithm>

namespace corvantile::platform::gtk {

namespace {

// Icons larger than this are scaled down while they decode, so a page cannot make the
// process hold a huge picture.
constexpr int kIconMaxSide = 1024;
// A picture with more pixels than this is not decoded at all: its few compressed bytes
// (within the icon file's size limit) would unpack into gigabytes before any scaling.
constexpr long long kIconMaxPixels = 4096LL * 4096;

void limit_size(GdkPixbufLoader* loader, int width, int height, gpointer) {
    if (static_cast<long long>(width) * height > kIconMaxPixels) {
        // A size of zero makes the loader give up with an error.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    const int side = std::max(width, height);
    if (side > kIconMaxSide)
        gdk_pixbuf_loader_set_size(loader, std::max(1, width * kIconMaxSide / side),
                                   std::max(1, height * kIconMaxSide / side));
}

GObjectPtr<GdkPixbuf> decode_icon(const std::vector<unsigned char>& png) {
    auto loader =
        GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader)
        return {};
    // Static handler without data: nothing to disconnect, the loader dies here.
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(limit_size), nullptr);
    const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr);
    // Closed in any case: a loader dropped open complains.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    if (!written || !closed)
        return {};
    return GObjectPtr<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

} // namespace

void GtkAppIcon::set_icon(const std::vector<unsigned char>* png) {
    GObjectPtr<GdkPixbuf> decoded;
    if (png) {
        decoded = decode_icon(*png);
        if (!decoded)
            return;
    }
    m_pixbuf = std::move(decoded);
    if (m_pixbuf) {
        gtk_window_set_default_icon(m_pixbuf.get());
    } else {
        gtk_window_set_default_icon_list(nullptr);
        gtk_window_set_default_icon_name(m_packaged_name.c_str());
    }
    if (m_on_changed)
        m_on_changed();
}

} // namespace corvantile::platform::gtk
