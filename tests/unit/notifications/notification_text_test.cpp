/*
 * Checks the text rules that notifications rely on, by feeding plain strings to three functions
 * without any platform behind them. The first decides whether a destination is a path inside the
 * app's origin, the second shortens text by characters, and the third turns base64 text into the
 * bytes of a PNG. The helpers build base64 inputs of an exact length or with one deliberate
 * defect, so that each refusal has a single cause.
 */
#include "notifications/notification_text.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

namespace corvantile {
namespace {

constexpr std::string_view kOrigin = "https://app.workspace.test";

TEST(IsAppPath, Destinations) {
    struct Case {
        std::string text;
        bool accepted;
    };
    // URL parsers read "//x" as another host, treat a backslash like a slash and remove tabs and
    // line breaks, so "/\t/x" would turn into "//x". The full address at the end is refused
    // although it is on kOrigin: only paths count. The NUL case passes its length of 4, since the
    // string would otherwise end at the NUL.
    const Case cases[] = {
        {"/a?b#c", true},
        {"/chat/42", true},
        {"/", true},
        {"/caf\u00e9", true},
        {"/a/../../b", true}, // dot segments stay on the origin
        {"", false},
        {"a", false},
        {"chat/42", false},
        {"//x", false},
        {"//x/y", false},
        {"/\\evil", false},
        {"/a\\b", false},
        {"/\t/x", false},
        {"/a\nb", false},
        {std::string("/a\0b", 4), false},
        {"/a\x7f", false},
        {"/a\u0085b", false},
        {"/a\u009f", false},
        {"/a\u00a0", true}, // the first character past the C1 controls
        {"/a\xff", false},  // not UTF-8
        {"https://app.workspace.test/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_app_path(c.text, kOrigin), c.accepted) << c.text;
}

TEST(IsAppPath, AnOriginWithAPortKeepsIt) {
    EXPECT_TRUE(is_app_path("/x", "http://127.0.0.1:8443"));
    EXPECT_TRUE(is_app_path("/x", "http://[::1]:8443"));
}

TEST(ShortenWithEllipsis, CutsAtCharactersNotBytes) {
    struct Case {
        std::string text;
        std::size_t n;
        std::string shown;
    };
    // One character short of the limit, so the next character is the last that fits, whatever its
    // size in bytes.
    const std::string e119(119, 'e');
    const std::string e239(239, 'e');
    // With two "é" the text has 121 characters in 123 bytes. The cut keeps 120 characters, which
    // are 121 bytes, and then adds the ellipsis. Counting bytes would split the first "é" in half.
    const Case cases[] = {
        {std::string(120, 't'), 120, std::string(120, 't')},
        {std::string(121, 't'), 120, std::string(120, 't') + "\u2026"},
        {std::string(240, 'b'), 240, std::string(240, 'b')},
        {std::string(241, 'b'), 240, std::string(240, 'b') + "\u2026"},
        // "é" is one character of two bytes.
        {e119 + "\u00e9", 120, e119 + "\u00e9"},
        {e119 + "\u00e9\u00e9", 120, e119 + "\u00e9\u2026"},
        {e239 + "\U0001F600", 240, e239 + "\U0001F600"},
        {"", 120, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shorten_with_ellipsis(c.text, c.n), c.shown) << c.text.size();
}

std::string base64(const std::vector<unsigned char>& bytes) {
    // The length macro includes the closing NUL that libsodium writes, and the resize below
    // removes it again: nine bytes need a buffer of 13 and give 12 characters.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

const std::vector<unsigned char> kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// PNG-signed bytes whose base64 text is exactly `chars` long (a multiple of 4).
std::string png_text_of_length(std::size_t chars) {
    std::vector<unsigned char> bytes = kSignature;
    // Four characters carry three bytes, so 699,052 characters need 524,289 bytes. `chars` must be
    // at least 12, or the resize would cut into the signature.
    bytes.resize(chars / 4 * 3, 0);
    return base64(bytes);
}

TEST(FacePicture, Limits) {
    const std::string one_pixel =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhg"
        "GAWjR9awAAAABJRU5ErkJggg==";
    std::vector<unsigned char> nine = kSignature;
    nine.push_back(0);
    // After nine bytes, 0xFB 0xFF is "+/8=": both characters outside the URL alphabet.
    std::vector<unsigned char> eleven = nine;
    eleven.insert(eleven.end(), {0xFB, 0xFF});
    const std::string plus_slash = base64(eleven);
    std::string url_alphabet = plus_slash;
    for (char& c : url_alphabet)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    // The last character before "=" carries two bits that must be zero; "8" -> "9" sets one.
    std::string non_canonical = plus_slash;
    // Guards the edit below, which relies on the position of the "8". It stands for 60, binary
    // 111100, and "9" for 61, binary 111101, so only a padding bit changes.
    ASSERT_EQ(non_canonical.substr(non_canonical.size() - 2), "8=");
    non_canonical[non_canonical.size() - 2] = '9';
    struct Case {
        std::string name;
        std::string text;
        bool decoded;
    };
    // The limit applies to the text: 699,052 characters pass, and 699,056, the next length that is
    // valid base64, is refused although its content is good. The signature alone is refused too;
    // at least one byte must follow it.
    const Case cases[] = {
        {"a one-pixel PNG", one_pixel, true},
        {"699,052 characters", png_text_of_length(699'052), true},
        {"699,053 characters", png_text_of_length(699'052) + "A", false},
        {"699,056 characters of good base64", png_text_of_length(699'056), false},
        {"unpadded", one_pixel.substr(0, one_pixel.size() - 2), false},
        {"with a line break", one_pixel.substr(0, 20) + "\n" + one_pixel.substr(20), false},
        {"with a space", " " + one_pixel, false},
        {"the + and / characters", plus_slash, true},
        {"base64url", url_alphabet, false},
        {"non-canonical padding bits", non_canonical, false},
        {"a JPEG", base64({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46}), false},
        {"exactly the 8 signature bytes", base64(kSignature), false},
        {"the signature and one byte", base64(nine), true},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto picture = decode_face_picture(c.text);
        EXPECT_EQ(picture.has_value(), c.decoded) << c.name;
    }
    // The table checks only whether something was decoded. This checks the bytes, and that the
    // signature stays part of them.
    auto decoded = decode_face_picture(base64(nine));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, nine);
}

} // namespace
} // namespace corvantile
