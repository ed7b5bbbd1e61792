#pragma once

#include "base/result.hpp"

#include <cstddef>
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

// The deepest nesting of arrays and objects a parsed value may have. Copying, comparing and
// writing a value recurse once per level, so a value nested as deep as outside input likes
// (a one-line agent message of 100,000 brackets) would overflow the stack of whichever thread
// touches it. Every text that comes from outside is refused past this depth before it is
// parsed; no value the application uses nests deeper.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether `text` opens more than `limit` arrays and objects inside one another (brackets
// inside strings do not count). A linear scan, no parse.
bool nests_deeper_than(std::string_view text, std::size_t limit);

// Strict parsing of page and peer input: one JSON text, nothing after it but white space, no
// object with the same key twice, valid UTF-8 with no lone surrogates, at most kMaxJsonDepth
// levels deep. The error sentence says what is wrong.
Result<Json> parse_strict(std::string_view text);

// Lenient parsing of a program's output and files of other programs: a later member of the
// same name replaces an earlier one. A discarded value (is_discarded()) when the text is not
// JSON or nests deeper than kMaxJsonDepth.
Json parse_lenient(std::string_view text);

} // namespace corvantile
