#pragma once

#include <cstdint>

namespace corvantile {

// The inset used when the title bar cannot be measured sensibly.
inline constexpr std::uint32_t kDefaultTitlebarInset = 28;

// The title-bar inset from a measured height difference: rounded half away from zero, kept
// when 1 to 80, else the default (0, negative, too tall, or not a number).
std::uint32_t titlebar_inset_from(double measured);

} // namespace corvantile
