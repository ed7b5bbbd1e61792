#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace corvantile {

// `count` bytes written as 2 x `count` lowercase hex digits.
std::string hex_digits(const unsigned char* bytes, std::size_t count);

// `bytes` bytes from the system's random source, written as 2 x `bytes` lowercase hex digits;
// an error when the source fails. Any thread.
Result<std::string> random_hex(std::size_t bytes);

// Whether two secrets are equal, in a time that depends on their length only (a length is no
// secret).
bool same_secret(std::string_view a, std::string_view b);

} // namespace corvantile
