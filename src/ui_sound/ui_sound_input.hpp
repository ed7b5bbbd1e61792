#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// A sound id has 1 to this many bytes (UTF-8 bytes, not characters).
inline constexpr std::size_t kUiSoundIdMaxBytes = 64;
// The longest base64 text a load takes: the text of kUiSoundMaxBytes with its padding.
inline constexpr std::size_t kUiSoundMaxBase64 = 5'592'408;
// The most sample bytes one sound holds: 524,288 stereo frames, about 10.9 s at 48 kHz.
inline constexpr std::size_t kUiSoundMaxBytes = 4'194'304;
// One stereo frame of two 32-bit floats.
inline constexpr std::size_t kUiSoundFrameBytes = 8;

// "bad ui sound id" unless the id has 1 to kUiSoundIdMaxBytes bytes.
Result<void> check_ui_sound_id(std::string_view id);

// The 32-bit little-endian floats of `bytes`, four bytes each (a shorter tail is dropped).
std::vector<float> decode_f32_samples(std::span<const unsigned char> bytes);

// The samples of a load's pcm text: canonical standard base64 (with padding) of interleaved
// stereo 32-bit little-endian floats, whole frames, every sample finite. The refusals, in the
// order they are checked: "ui sound of <length> base64 bytes refused", "ui sound is not base64
// (<why>)", "ui sound of <length> bytes refused", "ui sound is not whole stereo f32 frames",
// "ui sound holds a non-finite sample".
Result<std::vector<float>> decode_ui_sound_pcm(std::string_view pcm);

// The volume a play gain gives: within 0..1, a gain that is not finite being 0.
float clamp_ui_sound_gain(double gain);

} // namespace corvantile
