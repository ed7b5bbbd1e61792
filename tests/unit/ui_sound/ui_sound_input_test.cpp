/*
 * Pins down the checks on what a page sends: the id, the base64 sample text and the gain. Ids and
 * samples are refused with an exact message, while a gain is never refused but brought into range.
 * The two helpers build sample text the way a page would, from floats to little-endian bytes to
 * padded base64, so cases can be written as sample values. The size limits are tested right at
 * their edges.
 */
#include "ui_sound/ui_sound_input.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sodium.h>
#include <string>
#include <vector>

namespace corvantile {
namespace {

std::string base64(const std::vector<unsigned char>& bytes) {
    // The encoded length from libsodium counts the terminating zero it writes, so the string needs
    // room for it: 8 bytes give 12 symbols and a size of 13 until the pop below.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back(); // the terminating zero
    return text;
}

std::vector<unsigned char> f32_bytes(const std::vector<float>& samples) {
    std::vector<unsigned char> bytes;
    for (float s : samples) {
        // Shifting the bits out lowest byte first gives little-endian order on any host: 1.0f is
        // 0x3f800000 and becomes 00 00 80 3f.
        const auto bits = std::bit_cast<std::uint32_t>(s);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<unsigned char>(bits >> shift));
    }
    return bytes;
}

TEST(UiSoundId, LengthIsCountedInBytes) {
    struct Case {
        std::string id;
        bool ok;
    };
    // Lengths from 1 to 64 bytes pass. The two-byte cases would come out differently if characters
    // were counted, as 33 of them is well under 64.
    const Case cases[] = {
        {"", false},
        {"a", true},
        {std::string(64, 'x'), true},
        {std::string(65, 'x'), false},
        // 32 two-byte characters are 64 bytes; one more character is 66.
        {[] {
             std::string s;
             for (int i = 0; i < 32; ++i)
                 s += "\xc3\xa9";
             return s;
         }(),
         true},
        {[] {
             std::string s;
             for (int i = 0; i < 33; ++i)
                 s += "\xc3\xa9";
             return s;
         }(),
         false},
    };
    for (const auto& c : cases) {
        auto checked = check_ui_sound_id(c.id);
        EXPECT_EQ(checked.ok(), c.ok) << c.id.size() << " bytes";
        if (!checked) {
            EXPECT_EQ(checked.error(), "bad ui sound id");
        }
    }
}

TEST(UiSoundPcm, SamplesAreLittleEndianFloats) {
    // Spelled out by hand rather than built with f32_bytes, so a byte-order mistake in the helper
    // can't hide one in the decoder.
    const std::vector<unsigned char> bytes = {0x00, 0x00, 0x80, 0x3f,  // 1.0
                                              0x00, 0x00, 0x00, 0xbf}; // -0.5
    auto samples = decode_ui_sound_pcm(base64(bytes));
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_EQ(*samples, (std::vector<float>{1.0f, -0.5f}));
}

TEST(UiSoundPcm, RefusalsInTheOrderTheyAreChecked) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        std::string pcm;
        std::string error; // empty: accepted
    };
    const std::string one_frame = base64(f32_bytes({0.25f, -0.25f}));
    // Several cases break two rules and show which is checked first. The text with white space is
    // 9 long, a bad length too, yet the byte is reported; the oversized text also has a bad
    // length, yet its size is reported. In the non-canonical case 11 symbols carry 66 bits for 8
    // bytes, so two bits are spare, and the final B sets one of them.
    const Case cases[] = {
        {"empty", "", "ui sound of 0 bytes refused"},
        {"one frame", one_frame, ""},
        {"half a frame", base64(f32_bytes({0.25f})), "ui sound is not whole stereo f32 frames"},
        {"twelve bytes", base64(f32_bytes({0.1f, 0.2f, 0.3f})),
         "ui sound is not whole stereo f32 frames"},
        {"NaN", base64(f32_bytes({0.1f, nan})), "ui sound holds a non-finite sample"},
        {"infinity", base64(f32_bytes({-inf, 0.1f, 0.2f, 0.3f})),
         "ui sound holds a non-finite sample"},
        {"a symbol outside the alphabet", "AAAA$AAA",
         "ui sound is not base64 (invalid byte 36 at offset 4)"},
        {"URL-safe alphabet", "AA-_AAAA", "ui sound is not base64 (invalid byte 45 at offset 2)"},
        {"white space", "AAAA AAAA", "ui sound is not base64 (invalid byte 32 at offset 4)"},
        {"no padding", "AAAAAAAAAAA", "ui sound is not base64 (invalid length 11)"},
        {"padding too long", "AA===", "ui sound is not base64 (invalid length 5)"},
        {"data after padding", "AA==AAAA", "ui sound is not base64 (invalid padding)"},
        {"set bits after the last byte",
         "AAAAAAAAAAB=", "ui sound is not base64 (non-canonical last symbol at offset 10)"},
        {"too much text", std::string(kUiSoundMaxBase64 + 1, 'A'),
         "ui sound of 5592409 base64 bytes refused"},
    };
    for (const auto& c : cases) {
        auto samples = decode_ui_sound_pcm(c.pcm);
        if (c.error.empty())
            EXPECT_TRUE(samples) << c.name << ": " << samples.error();
        else
            EXPECT_EQ(samples ? std::string("accepted") : samples.error(), c.error) << c.name;
    }
}

TEST(UiSoundPcm, TheLongestTextHoldsTheLargestSound) {
    // 4 MiB of samples is the longest text (padding included) and is accepted; the same text
    // length decoding to 4 MiB + 2 bytes is refused for its bytes, not its length.
    const std::vector<unsigned char> largest(kUiSoundMaxBytes, 0);
    const std::string text = base64(largest);
    // 4194304 bytes are 1398101 groups of three and one byte over, so 1398102 groups of four
    // symbols: 5592408, the last two being padding.
    ASSERT_EQ(text.size(), kUiSoundMaxBase64);
    auto samples = decode_ui_sound_pcm(text);
    ASSERT_TRUE(samples) << samples.error();
    EXPECT_EQ(samples->size(), kUiSoundMaxBytes / 4);

    // With no padding the same 1398102 groups decode to three full bytes each, 4194306 in all, so
    // the length check lets this text through and the byte check has to catch it.
    const std::string unpadded(kUiSoundMaxBase64, 'A');
    auto refused = decode_ui_sound_pcm(unpadded);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "ui sound of 4194306 bytes refused");
}

TEST(UiSoundGain, ClampedIntoZeroToOne) {
    struct Case {
        double gain;
        float volume;
    };
    // Infinity gives 0, not 1, so a bare clamp would not do: non-finite gains have to be told
    // apart from merely large ones. The -0.0 case does not check the sign of the result, because
    // the two zeros compare equal.
    const Case cases[] = {
        {0.5, 0.5f},
        {0, 0},
        {1, 1},
        {2, 1},
        {-1, 0},
        {-0.0, 0},
        {std::nan(""), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clamp_ui_sound_gain(c.gain), c.volume) << c.gain;
}

} // namespace
} // namespace corvantile
