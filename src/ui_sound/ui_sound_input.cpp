/*
 * Checks and converts a sound command's id, sample text and gain before anything is queued for the
 * engine thread. The functions share no state, so commands can run them at the same time. Decoding
 * tests the text length, the base64, the byte count, the frame size and then each sample, and the
 * first refusal ends it.
 */
#include "ui_sound/ui_sound_input.hpp"

#include "base/base64.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace corvantile {

namespace {

bool is_base64_symbol(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Why strict decoding refused `text`; the decoder itself only says that it did.
std::string base64_refusal(std::string_view text) {
    // Without padding, find gives npos and the min takes the whole text as symbols: "QUI=" has 3,
    // "QUJD" has 4.
    const std::size_t padding_at = text.find('=');
    const std::size_t symbols = std::min(padding_at, text.size());
    for (std::size_t i = 0; i < symbols; ++i)
        if (!is_base64_symbol(static_cast<unsigned char>(text[i])))
            return "invalid byte " + std::to_string(static_cast<unsigned char>(text[i])) +
                   " at offset " + std::to_string(i);
    if (text.size() % 4 != 0)
        return "invalid length " + std::to_string(text.size());
    // At most two '=' may close the text, with nothing after them: "QQ==" passes, while "Q===" and
    // "QQ=A" are refused here.
    if (padding_at != std::string_view::npos &&
        (text.size() - padding_at > 2 ||
         text.find_first_not_of('=', padding_at) != std::string_view::npos))
        return "invalid padding";
    // Every symbol is in the alphabet and the padding is well placed: the bits after the last
    // whole byte are not zero, so another text means the same bytes.
    return "non-canonical last symbol at offset " + std::to_string(symbols - 1);
}

} // namespace

Result<void> check_ui_sound_id(std::string_view id) {
    if (id.empty() || id.size() > kUiSoundIdMaxBytes)
        return make_error("bad ui sound id");
    return {};
}

std::vector<float> decode_f32_samples(std::span<const unsigned char> bytes) {
    std::vector<float> samples;
    samples.reserve(bytes.size() / 4);
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // Put together byte by byte, so the host's byte order does not matter: 00 00 80 3F gives
        // 0x3F800000, which is 1.0. Each byte is widened first so that the shift by 24 stays
        // unsigned.
        const std::uint32_t bits = std::uint32_t(bytes[i]) | std::uint32_t(bytes[i + 1]) << 8 |
                                   std::uint32_t(bytes[i + 2]) << 16 |
                                   std::uint32_t(bytes[i + 3]) << 24;
        samples.push_back(std::bit_cast<float>(bits));
    }
    return samples;
}

Result<std::vector<float>> decode_ui_sound_pcm(std::string_view pcm) {
    // Tested before decoding, so an oversized text costs no decoding work.
    if (pcm.size() > kUiSoundMaxBase64)
        return make_error("ui sound of " + std::to_string(pcm.size()) + " base64 bytes refused");
    auto decoded = decode_base64_strict(pcm);
    if (!decoded)
        return make_error("ui sound is not base64 (" + base64_refusal(pcm) + ")");
    std::vector<unsigned char>& bytes = *decoded;
    const std::size_t length = bytes.size();
    // The text limit alone is not enough: 5,592,408 symbols without padding decode to 4,194,306
    // bytes, two more than a sound may hold.
    if (length == 0 || length > kUiSoundMaxBytes)
        return make_error("ui sound of " + std::to_string(length) + " bytes refused");
    if (length % kUiSoundFrameBytes != 0)
        return make_error("ui sound is not whole stereo f32 frames");
    std::vector<float> samples = decode_f32_samples(bytes);
    // The mixer adds voices together, so one NaN here would also spoil the other sounds playing at
    // that moment.
    if (!std::all_of(samples.begin(), samples.end(), [](float s) { return std::isfinite(s); }))
        return make_error("ui sound holds a non-finite sample");
    return samples;
}

float clamp_ui_sound_gain(double gain) {
    if (!std::isfinite(gain) || gain < 0)
        return 0;
    return gain > 1 ? 1.0f : static_cast<float>(gain);
}

} // namespace corvantile
