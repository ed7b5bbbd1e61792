#include "platform/toolkit_theme.hpp"

namespace corvantile::platform {

std::optional<std::string> theme_without_dark_variant(std::string_view gtk_theme) {
    // The toolkit reads "<name>:<variant>", splitting at the last colon.
    const auto colon = gtk_theme.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || gtk_theme.substr(colon + 1) != "dark")
        return std::nullopt;
    return std::string(gtk_theme.substr(0, colon));
}

} // namespace corvantile::platform
