#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace corvantile {

// Strict standard base64 as the page sends it: the padded original alphabet only, nothing
// skipped (white space is a refusal), and no set bits after the last byte, so one byte string
// has exactly one text. None for anything else.
std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text);

// Strict base64url without padding, as signed orders and their key are written: the URL-safe
// alphabet only, no "=", nothing skipped, and no set bits after the last byte. None for
// anything else.
std::optional<std::vector<unsigned char>> decode_base64url_strict(std::string_view text);

} // namespace corvantile
