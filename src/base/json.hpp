#pragma once

#include "base/result.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvantile {

// Free values: objects keep their members in ascending byte order of the names.
using Json = nlohmann::json;
// Records with declared fields: members keep the order in which they were set.
using OrderedJson = nlohmann::ordered_json;

// Compact text; never throws, even on strings that are not valid UTF-8 (bad bytes become
// U+FFFD).
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

// Two-space indented text, for the small state files.
std::string to_pretty(const Json& value);
std::string to_pretty(const OrderedJson& value);

// Strict parsing of page and peer input: one JSON text, nothing after it but white space, no
// object with the same key twice, valid UTF-8 with no lone surrogates. The error sentence
// says what is wrong.
Result<Json> parse_strict(std::string_view text);

} // namespace corvantile
