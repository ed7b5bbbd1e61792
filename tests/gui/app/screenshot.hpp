#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvantile::gui_test {

// A picture of the X screen as RGB pixels.
struct Screen {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // width * height * 3

    std::uint32_t pixel(int x, int y) const; // 0xRRGGBB
};

// Reads the screen that Xvfb mirrors into `xwd_path` (its -fbdir file).
std::optional<Screen> read_xwd_screen(const std::string& xwd_path);

// Writes the screen as a PNG file.
bool write_png(const Screen& screen, const std::string& path);

} // namespace corvantile::gui_test
