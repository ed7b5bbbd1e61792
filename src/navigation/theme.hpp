#pragma once

#include "platform/theme_control.hpp"

namespace corvantile {

// The window background of each theme (18, 18, 21 of 255 for dark; white for light).
inline constexpr Rgb kDarkBackground{18.0 / 255.0, 18.0 / 255.0, 21.0 / 255.0};
inline constexpr Rgb kLightBackground{1.0, 1.0, 1.0};

// What apply_theme asks of the window: the appearance (following the system when asked) and the
// background of the dark or light theme, which follows `dark` even when the appearance follows
// the system.
ThemeSettings theme_settings(bool dark, bool follow_system);

// The light theme that set-up applies before the page says anything.
inline ThemeSettings start_theme() {
    return theme_settings(false, false);
}

} // namespace corvantile
