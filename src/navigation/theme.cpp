#include "navigation/theme.hpp"

namespace corvantile {

ThemeSettings theme_settings(bool dark, bool follow_system) {
    ThemeSettings settings;
    settings.appearance =
        follow_system ? Appearance::follow_system : (dark ? Appearance::dark : Appearance::light);
    settings.background = dark ? kDarkBackground : kLightBackground;
    return settings;
}

bool prefer_dark(Appearance appearance, std::optional<std::uint32_t> portal_color_scheme) {
    switch (appearance) {
    case Appearance::dark:
        return true;
    case Appearance::light:
        return false;
    case Appearance::follow_system:
        return portal_color_scheme == 1u;
    }
    return false;
}

} // namespace corvantile
