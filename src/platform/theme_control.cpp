/*
 * Reduces the appearance setting to one dark-or-light answer; an empty portal value compares
 * unequal to 1, so it gives light.
 */
#include "platform/theme_control.hpp"

namespace corvantile {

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
