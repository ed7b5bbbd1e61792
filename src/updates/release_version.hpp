#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// A release number "major.minor.patch": three decimal numbers, each without a sign or a
// leading zero and below 2^32. Nothing else is a version: no pre-release or build suffix, no
// "v" prefix. The text also names a folder of the install layout, so a version can never
// carry a separator or "..".
struct ReleaseVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    // Compares numerically, major first: 1.10.0 is newer than 1.9.9.
    friend auto operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
    std::string to_string() const;
};

// None when `text` is not a version as above.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

} // namespace corvantile
