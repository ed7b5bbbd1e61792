#pragma once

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

// The main window's appearance and background. Main thread only.
class ThemeControl {
public:
    virtual ~ThemeControl() = default;
    virtual void apply_theme(const ThemeSettings& settings) = 0;
};

} // namespace corvantile
