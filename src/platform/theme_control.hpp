#pragma once

#include <cstdint>
#include <optional>

namespace corvantile {

// Which appearance the window asks the toolkit for.
enum class Appearance { light, dark, follow_system };

// sRGB with alpha 1.
struct Rgb {
    double red = 0, green = 0, blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct ThemeSettings {
    Appearance appearance = Appearance::light;
    // Painted behind the web view; follows the page's theme even when the appearance follows
    // the system.
    Rgb background;
    friend bool operator==(const ThemeSettings&, const ThemeSettings&) = default;
};

// A window's appearance and background. Following the system keeps following the desktop's
// changes until another appearance is applied. Main thread only.
class ThemeControl {
public:
    virtual ~ThemeControl() = default;
    virtual void apply_theme(const ThemeSettings& settings) = 0;
};

// Whether the toolkit should prefer its dark variant. Following the system reads the desktop
// portal's "org.freedesktop.appearance" "color-scheme" value (1 prefers dark, 2 prefers light,
// 0 has no preference); no preference or no portal answer means light. Pure.
bool prefer_dark(Appearance appearance, std::optional<std::uint32_t> portal_color_scheme);

} // namespace corvantile
