#include "base/base64.hpp"

#include <sodium.h>

namespace corvantile {

namespace {

// libsodium stops at the first character outside the alphabet and, without an end pointer,
// still reports success: the end pointer must have reached the end of the text.
std::optional<std::vector<unsigned char>> decode_whole(std::string_view text, int variant) {
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, variant) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

} // namespace

std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text) {
    return decode_whole(text, sodium_base64_VARIANT_ORIGINAL);
}

std::optional<std::vector<unsigned char>> decode_base64url_strict(std::string_view text) {
    return decode_whole(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

} // namespace corvantile
