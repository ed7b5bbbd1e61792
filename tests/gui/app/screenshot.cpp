/*
 * Turns an X window dump into tightly packed RGB pixels, and such pixels into a PNG with zlib
 * doing the compression and checksums. The reader checks the header before it touches any pixel
 * and drops row padding as it copies; the pixel lookup and the PNG writer both depend on that
 * layout of three bytes a pixel with no gaps. Failure comes back as an empty optional or false.
 */
#include "screenshot.hpp"

#include <cstring>
#include <fstream>
#include <iterator>
#include <zlib.h>

namespace corvantile::gui_test {

std::uint32_t Screen::pixel(int x, int y) const {
    // x and y must lie within the screen. With a width of 640, pixel (2, 1) starts at byte (640 +
    // 2) * 3 = 1926.
    const std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    return (std::uint32_t(rgb[at]) << 16) | (std::uint32_t(rgb[at + 1]) << 8) | rgb[at + 2];
}

std::optional<Screen> read_xwd_screen(const std::string& xwd_path) {
    std::ifstream file(xwd_path, std::ios::binary);
    std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
    if (data.size() < 100)
        return std::nullopt;
    // The header is 25 32-bit fields; Xvfb writes them in its own byte order.
    auto field = [&](int index, bool big) {
        const std::uint8_t* p = data.data() + index * 4;
        return big ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                      std::uint32_t(p[2]) << 8 | p[3])
                   : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 |
                      std::uint32_t(p[1]) << 8 | p[0]);
    };
    // The version also reveals the byte order: 7 read the wrong way round is 0x07000000, so at
    // most one reading matches, and a file where neither does is refused.
    const bool big = field(1, true) == 7; // file version
    if (!big && field(1, false) != 7)
        return std::nullopt;
    const std::uint32_t header_size = field(0, big);
    const std::uint32_t width = field(4, big), height = field(5, big);
    const std::uint32_t bits_per_pixel = field(11, big), bytes_per_line = field(12, big);
    const std::uint32_t ncolors = field(19, big);
    const bool lsb_pixels = field(7, big) == 0;
    if (bits_per_pixel != 32 || width == 0 || height == 0)
        return std::nullopt;
    // The pixels follow the header and a colour table of 12 bytes an entry: a 160-byte header and
    // 256 colours put them at 160 + 3072 = 3232.
    const std::size_t pixels_at = header_size + std::size_t(ncolors) * 12;
    if (data.size() < pixels_at + std::size_t(bytes_per_line) * height)
        return std::nullopt;
    Screen screen;
    screen.width = int(width);
    screen.height = int(height);
    screen.rgb.resize(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are stepped by the file's own stride, which can exceed width * 4.
        const std::uint8_t* row = data.data() + pixels_at + std::size_t(y) * bytes_per_line;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * 4;
            std::uint8_t* out = &screen.rgb[(std::size_t(y) * width + x) * 3];
            if (lsb_pixels) { // B G R X
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
            } else { // X R G B
                out[0] = p[1];
                out[1] = p[2];
                out[2] = p[3];
            }
        }
    }
    return screen;
}

namespace {
void put_u32(std::string& out, std::uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

void put_chunk(std::string& out, const char* type, const std::string& body) {
    put_u32(out, std::uint32_t(body.size()));
    // The checksum covers the type and the body but not the length, so these two are joined first.
    std::string typed = std::string(type, 4) + body;
    out += typed;
    put_u32(out, std::uint32_t(
                     crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size()))));
}
} // namespace

bool write_png(const Screen& screen, const std::string& path) {
    std::string raw;
    raw.reserve(screen.rgb.size() + std::size_t(screen.height));
    for (int y = 0; y < screen.height; ++y) {
        raw += '\0'; // no filter
        raw.append(reinterpret_cast<const char*>(&screen.rgb[std::size_t(y) * screen.width * 3]),
                   std::size_t(screen.width) * 3);
    }
    // This starts as the worst-case size; compress2 replaces it with the real one, and the resize
    // below keeps unused zero bytes out of the image data.
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6) != Z_OK)
        return false;
    packed.resize(packed_size);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put_u32(header, std::uint32_t(screen.width));
    put_u32(header, std::uint32_t(screen.height));
    // The explicit length keeps the zero bytes, which would otherwise end the string after two.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    std::ofstream file(path, std::ios::binary);
    file.write(png.data(), std::streamsize(png.size()));
    return bool(file);
}

} // namespace corvantile::gui_test
