#pragma once

#include "platform/app.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace corvantile {

// The page-chosen launcher icon file: `app-icon.png` in the application data folder.
std::optional<std::string> app_icon_path();

// The largest icon file that is applied.
inline constexpr std::size_t kAppIconMaxBytes = 4'194'304;

// Whether the bytes of the icon file may be applied: 9 bytes to kAppIconMaxBytes starting
// with the PNG signature. Other contents are deleted.
bool app_icon_acceptable(const std::vector<unsigned char>& bytes);

// Restores the saved launcher icon at ready; a file that fails the check is deleted. Main
// thread.
void restore_app_icon(platform::App& app, const std::optional<std::string>& path);

} // namespace corvantile
