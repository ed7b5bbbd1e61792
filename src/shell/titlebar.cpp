/*
 * Turns a measured height into a bounded whole-number inset.
 */
#include "shell/titlebar.hpp"

#include <cmath>

namespace corvantile {

std::uint32_t titlebar_inset_from(double measured) {
    if (!std::isfinite(measured))
        return kDefaultTitlebarInset;
    const double d = std::round(measured); // half away from zero
    // Tested after rounding: 0.5 passes as 1, while 80.5 becomes 81 and gives 28.
    if (d >= 1 && d <= 80)
        return static_cast<std::uint32_t>(d);
    return kDefaultTitlebarInset;
}

} // namespace corvantile
