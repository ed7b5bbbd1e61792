/*
 * Encodes small PNG pictures in memory with gdk-pixbuf, passes them to decode_png_picture, and
 * checks either the size of the decoded picture or the sentence it is refused with. Pictures
 * within the caps are really encoded at their full size. Those over the caps are a 1x1 PNG with a
 * rewritten header, so the tests themselves never need the memory that the header claims.
 */
#include "platform/linux/png_picture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace corvantile::platform::linux_desktop {
namespace {

std::vector<unsigned char> png_of(int width, int height) {
    PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, width, height));
    // gdk_pixbuf_new leaves the pixels uninitialised, so they are filled before encoding; the
    // colour is given as RGBA.
    gdk_pixbuf_fill(pixbuf.get(), 0xff00ffff);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr));
    // Copied before g_free, because the buffer belongs to GLib's allocator and the vector cannot
    // take it over.
    std::vector<unsigned char> bytes(buffer, buffer + size);
    g_free(buffer);
    return bytes;
}

std::uint32_t crc32(const unsigned char* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // With the low bit set, 0 - 1 wraps to a mask of all ones and the polynomial is mixed in;
        // with it clear the mask is 0 and the value is just shifted.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores numbers with the highest byte first: 2049 (0x801) becomes 00 00 08 01.
void put32(unsigned char* at, std::uint32_t value) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

// A small real PNG whose header claims another size (its checksum made right): what a page
// sends to make the decoder take that much memory.
std::vector<unsigned char> png_claiming(std::uint32_t width, std::uint32_t height) {
    auto bytes = png_of(1, 1);
    // Signature (8), IHDR length (4) and type (4), then width and height.
    put32(&bytes[16], width);
    put32(&bytes[20], height);
    // The checksum covers the chunk type and its 13 data bytes, 17 from offset 12, and is stored
    // right after them at 29.
    put32(&bytes[29], crc32(&bytes[12], 17));
    return bytes;
}

TEST(PngPicture, SizeCapAndScaling) {
    struct Case {
        const char* name;
        std::vector<unsigned char> png;
        int width, height; // 0: refused
        std::string error;
    };
    const std::string over = " pixels, more than a notification takes";
    // 600x300 shrinks by its longer side: 300 * 256 / 600 = 128. 2048x2048 is still accepted and
    // one more column is not, while 4097x1 has few pixels and is refused for its side alone.
    const Case cases[] = {
        {"small", png_of(64, 40), 64, 40, ""},
        {"larger than shown", png_of(600, 300), 256, 128, ""},
        {"the pixel cap", png_of(2048, 2048), 256, 256, ""},
        {"over the pixel cap", png_claiming(2049, 2048), 0, 0, "the picture is 2049x2048" + over},
        {"over the side cap", png_claiming(4097, 1), 0, 0, "the picture is 4097x1" + over},
        {"a bomb", png_claiming(30000, 30000), 0, 0, "the picture is 30000x30000" + over},
    };
    for (const auto& c : cases) {
        auto picture = decode_png_picture(c.png);
        if (c.width == 0) {
            ASSERT_FALSE(picture) << c.name;
            EXPECT_EQ(picture.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(picture) << c.name << ": " << picture.error();
        EXPECT_EQ(gdk_pixbuf_get_width(picture->get()), c.width) << c.name;
        EXPECT_EQ(gdk_pixbuf_get_height(picture->get()), c.height) << c.name;
    }
}

TEST(PngPicture, NotAPngIsRefused) {
    const std::vector<unsigned char> jpeg{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46};
    EXPECT_FALSE(decode_png_picture(jpeg));
    auto truncated = png_of(8, 8);
    // Half a file still begins with a valid PNG signature, so this refusal has to come from the
    // missing data.
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(decode_png_picture(truncated));
}

} // namespace
} // namespace corvantile::platform::linux_desktop
