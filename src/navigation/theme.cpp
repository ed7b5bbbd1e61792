/*
 * Chooses appearance and background independently: theme_settings(true, true) follows the system's
 * appearance yet still gets the dark background.
 */
#include "navigation/theme.hpp"

namespace corvantile {

ThemeSettings theme_settings(bool dark, bool follow_system) {
    ThemeSettings settings;
    settings.appearance =
        follow_system ? Appearance::follow_system : (dark ? Appearance::dark : Appearance::light);
    settings.background = dark ? kDarkBackground : kLightBackground;
    return settings;
}

} // namespace corvantile
