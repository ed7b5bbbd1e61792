#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <memory>
#include <span>

namespace corvantile::platform::linux_desktop {

// How large a notification picture may be. A small PNG can declare an image of any size, and
// decoding it would take that much memory: the declared size is checked before any pixel is
// decoded, and a larger picture is refused. One within the cap is scaled down to what a
// notification shows, so the server gets no more than `shown_side` squared pixels.
struct PictureLimits {
    int max_side = 4096;
    long max_pixels = 2048L * 2048L;
    int shown_side = 256;
};

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// Decodes PNG bytes under `limits`, keeping the aspect ratio when scaling down. Errors:
// "the picture is <w>x<h> pixels, more than a notification takes", or the decoder's sentence.
Result<PixbufPtr> decode_png_picture(std::span<const unsigned char> png,
                                     const PictureLimits& limits = {});

} // namespace corvantile::platform::linux_desktop
