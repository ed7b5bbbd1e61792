#pragma once

#include <cstdint>
#include <string_view>

namespace corvantile {

// SipHash-1-3 (one compression round per 8-byte word, three finalisation rounds) of `bytes`
// under the 128-bit key (k0, k1). Run worktrees are filed under this hash of their
// repository's path with both keys zero, so the folder names stay the same from one launch,
// and one installation, to the next. Not a secret-keyed use: nothing here resists an attacker
// who picks the input.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

} // namespace corvantile
