/*
 * Checks that a theme name is returned without its variant only when it ends in exactly ":dark"
 * with something before it. Just that ending is removed, so "odd:name:dark" gives "odd:name";
 * other input gives none.
 */
#include "platform/toolkit_theme.hpp"

#include <gtest/gtest.h>

namespace corvantile::platform {
namespace {

TEST(ToolkitTheme, OnlyADarkVariantIsTakenOverByTheApplication) {
    struct Case {
        const char* gtk_theme;
        std::optional<std::string> theme;
    };
    const Case cases[] = {
        {"Adwaita:dark", "Adwaita"},    {"Yaru-blue:dark", "Yaru-blue"},
        {"odd:name:dark", "odd:name"},  {"Adwaita", std::nullopt},
        {"Adwaita:", std::nullopt},     {"HighContrast:inverse", std::nullopt},
        {"Adwaita:Dark", std::nullopt}, // the toolkit knows no such variant
        {":dark", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(theme_without_dark_variant(c.gtk_theme), c.theme) << c.gtk_theme;
}

} // namespace
} // namespace corvantile::platform
