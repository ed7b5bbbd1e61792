#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvantile::platform {

// GTK_THEME may name a theme's dark variant ("Adwaita:dark"). The toolkit then uses that
// variant whatever the application prefers, and the web view reports a dark colour scheme to
// the page, so the window could never be light. For such a value: the theme's name alone
// ("Adwaita"), which the application uses instead, choosing the variant itself. None for any
// other value (no variant, another variant, or no theme name), which is left as it is. Pure.
std::optional<std::string> theme_without_dark_variant(std::string_view gtk_theme);

} // namespace corvantile::platform
