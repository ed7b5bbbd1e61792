#include "platform/linux/png_picture.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace corvantile::platform::linux_desktop {

namespace {

struct Prepared {
    const PictureLimits* limits;
    std::optional<std::string> refused;
};

// Called once the PNG header is read, before any pixel is decoded. A size of 0x0 makes the
// decoder stop with an error, so a picture over the cap never gets its pixel buffer.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto& prepared = *static_cast<Prepared*>(data);
    const auto& limits = *prepared.limits;
    if (width <= 0 || height <= 0 || width > limits.max_side || height > limits.max_side ||
        long(width) * long(height) > limits.max_pixels) {
        prepared.refused = "the picture is " + std::to_string(width) + "x" +
                           std::to_string(height) + " pixels, more than a notification takes";
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    const int side = std::max(width, height);
    if (side > limits.shown_side) {
        const double scale = double(limits.shown_side) / side;
        gdk_pixbuf_loader_set_size(loader, std::max(1, int(width * scale + 0.5)),
                                   std::max(1, int(height * scale + 0.5)));
    }
}

} // namespace

Result<PixbufPtr> decode_png_picture(std::span<const unsigned char> png,
                                     const PictureLimits& limits) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (!loader)
        return make_error(error ? error->message : "no PNG decoder");
    Prepared prepared{&limits, std::nullopt};
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &prepared);
    const bool written = gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error);
    // Closing is needed in every case (an unclosed loader complains when it is freed); its
    // error only matters when the writes went through.
    g_autoptr(GError) close_error = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader, &close_error);
    g_signal_handlers_disconnect_by_data(loader, &prepared);
    if (prepared.refused)
        return make_error(*prepared.refused);
    if (!written)
        return make_error(error ? error->message : "the picture does not decode");
    if (!closed)
        return make_error(close_error ? close_error->message : "the picture does not decode");
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pixbuf)
        return make_error("the picture does not decode");
    return PixbufPtr(GDK_PIXBUF(g_object_ref(pixbuf)));
}

} // namespace corvantile::platform::linux_desktop
