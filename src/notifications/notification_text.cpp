/*
 * Trims the text of a notification and checks its destination and picture. The functions keep no
 * state, and the two checks refuse bad input instead of repairing it.
 */
#include "notifications/notification_text.hpp"

#include "base/base64.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <array>

namespace corvantile {

std::string shorten_with_ellipsis(std::string_view text, std::size_t n) {
    const std::string_view kept = utf8::cut_chars(text, n);
    // Equal byte sizes mean nothing was cut. With n = 3, "abc" comes back unchanged and "abcd"
    // becomes "abc…".
    if (kept.size() == text.size())
        return std::string(text);
    return std::string(kept) + "\u2026";
}

bool is_app_path(std::string_view text, std::string_view app_origin) {
    if (text.empty() || text.front() != '/' || text.starts_with("//"))
        return false;
    // Validity is settled before the loop below, which decodes character by character and relies
    // on decode_at to move pos forward.
    if (text.find('\\') != std::string_view::npos || !utf8::is_valid(text))
        return false;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = utf8::decode_at(text, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return false;
    }
    // A path-absolute reference keeps the base's scheme and authority, so resolving it is
    // putting it after the origin; the parse then settles what the page would reach.
    auto resolved = Url::parse(std::string(app_origin) + std::string(text));
    return resolved && resolved->origin() == app_origin;
}

std::optional<std::vector<unsigned char>> decode_face_picture(std::string_view text) {
    static constexpr std::array<unsigned char, 8> kPngSignature{0x89, 0x50, 0x4E, 0x47,
                                                                0x0D, 0x0A, 0x1A, 0x0A};
    // Checked before decoding, so oversized text costs no decoding work.
    if (text.size() > kFacePictureMaxText)
        return std::nullopt;
    auto decoded = decode_base64_strict(text);
    if (!decoded)
        return std::nullopt;
    std::vector<unsigned char>& bytes = *decoded;
    // The size test has to come first: it keeps std::equal from reading past the end of a short
    // picture.
    if (bytes.size() <= kPngSignature.size() ||
        !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()))
        return std::nullopt;
    return decoded;
}

} // namespace corvantile
