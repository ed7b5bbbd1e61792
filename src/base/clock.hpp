#pragma once

#include <chrono>
#include <functional>

namespace corvantile {

// The clock the application times its intervals by (parked clicks, update checks, reloads
// after a crash): monotonic, and it does not advance while the computer sleeps.
using UptimeClock = std::chrono::steady_clock;

// Where a part reads the time: the application's reads UptimeClock (uptime_now); a test hands
// in its own, which it moves on itself. Any thread.
using Clock = std::function<UptimeClock::time_point()>;

// The application's clock.
inline UptimeClock::time_point uptime_now() {
    return UptimeClock::now();
}

} // namespace corvantile
