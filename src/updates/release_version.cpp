/*
 * Converts between version text and three numbers, accepting a single spelling for each version,
 * so text that parses prints back unchanged.
 */
#include "updates/release_version.hpp"

#include <charconv>

namespace corvantile {

namespace {

// One number of a version: digits only, no leading zero unless it is the number 0.
std::optional<std::uint32_t> parse_number(std::string_view text) {
    // The empty case covers missing parts: "1..2" hands an empty minor here.
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports a range error instead of wrapping, so "4294967296" gives none.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string ReleaseVersion::to_string() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
    const auto first = text.find('.');
    if (first == std::string_view::npos)
        return std::nullopt;
    const auto second = text.find('.', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto major = parse_number(text.substr(0, first));
    const auto minor = parse_number(text.substr(first + 1, second - first - 1));
    const auto patch = parse_number(text.substr(second + 1));
    if (!major || !minor || !patch)
        return std::nullopt;
    return ReleaseVersion{*major, *minor, *patch};
}

} // namespace corvantile
