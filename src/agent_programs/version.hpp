#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvantile {

// A program's version; compares by major, then minor, then patch.
struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    auto operator<=>(const Version&) const = default;
};

// The version at the start of a program's version text: the first white-space-separated word
// split at "."; its first three pieces must be unsigned 32-bit decimal numbers (one leading
// "+" allowed), further pieces are ignored. "2.1.223 (Claude Code)" gives 2.1.223; "2.1",
// "v2.1.0" and "2.1.0-beta" give none.
std::optional<Version> parse_version(std::string_view text);

// The version a program printed for "--version": the first word of the first line that reads
// as a version once everything up to its last "/" and then one leading "v" are dropped and
// everything from the first "-" or "+" is cut ("codex-cli 0.134.2" gives 0.134.2, "tool
// v2.1.223-beta (x)" gives 2.1.223, "omp/18.2.3" gives 18.2.3). Later lines are not read.
std::optional<Version> scan_version(std::string_view text);

} // namespace corvantile
