#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// How much of a title and of a body a notification shows, in characters.
inline constexpr std::size_t kTitleChars = 120;
inline constexpr std::size_t kBodyChars = 240;

// `text` when it has at most `n` characters (Unicode scalar values); else its first `n`
// characters and "…", n + 1 in all. `text` is valid UTF-8.
std::string shorten_with_ellipsis(std::string_view text, std::size_t n);

// Whether `text` may be a notification's destination: a path (with optional query and
// fragment) that, resolved against the application's address, stays on `app_origin`. No
// network-path reference ("//host"), no backslash, no control character (C0, DEL, C1): each
// of those is read differently by some URL parser on the way to the page.
bool is_app_path(std::string_view text, std::string_view app_origin);

// The longest picture text taken, in bytes (base64 of 512 KiB and a little more).
inline constexpr std::size_t kFacePictureMaxText = 699'052;

// The PNG bytes of a face picture the page sent as standard base64 (padding required and
// canonical, no white space); none when the text is too long, does not decode, or is not a
// PNG of more than its 8 signature bytes.
std::optional<std::vector<unsigned char>> decode_face_picture(std::string_view text);

} // namespace corvantile
