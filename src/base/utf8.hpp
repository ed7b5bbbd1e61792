#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvantile::utf8 {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_valid(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD (paths and outside bytes shown as
// text).
std::string lossy(std::string_view text);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a character
// boundary. `text` must be valid UTF-8.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

// The prefix holding the first `max_chars` Unicode scalar values.
std::string_view cut_chars(std::string_view text, std::size_t max_chars);

// Number of Unicode scalar values in valid UTF-8 text.
std::size_t count_chars(std::string_view text);

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without leading and trailing Unicode White_Space.
std::string_view trim(std::string_view text);

// Decodes the scalar value at `pos` (valid UTF-8) and advances `pos` past it.
char32_t decode_at(std::string_view text, std::size_t& pos);

void append(std::string& out, char32_t c);

// `text` made safe to quote whole inside a sentence that may travel as a C string: every
// backslash doubled and every control character (U+0000 to U+001F and U+007F) written as
// \u00XX. Other bytes are kept as they are.
std::string escape_controls(std::string_view text);

} // namespace corvantile::utf8
