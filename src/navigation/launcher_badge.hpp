#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvantile {

// The launcher entry that the badge belongs to: the installed .desktop file's id.
inline constexpr std::string_view kLauncherEntryAppUri =
    "application://com.corvantile.desktop.desktop";

// The properties of one com.canonical.Unity.LauncherEntry "Update" signal.
struct LauncherEntryUpdate {
    std::int64_t count = 0;     // "count" (x)
    bool count_visible = false; // "count-visible" (b)
    friend bool operator==(const LauncherEntryUpdate&, const LauncherEntryUpdate&) = default;
};

// A count shows it; none hides the number (count 0).
inline LauncherEntryUpdate launcher_entry_update(std::optional<std::int64_t> count) {
    return count ? LauncherEntryUpdate{*count, true} : LauncherEntryUpdate{0, false};
}

} // namespace corvantile
