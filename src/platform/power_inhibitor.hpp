#pragma once

#include "base/result.hpp"

#include <memory>
#include <string_view>

namespace corvantile {

// One hold on the system's idle sleep: while it lives the computer does not fall asleep when
// left idle. Destroying it lets go. Any thread.
class PowerInhibition {
public:
    virtual ~PowerInhibition() = default;
};

// Takes holds on idle sleep. Any thread; a call blocks for at most a short time limit.
class PowerInhibitor {
public:
    virtual ~PowerInhibitor() = default;
    // A new hold; `why` is what the system's tools show for it. The error is a sentence for
    // the log.
    virtual Result<std::unique_ptr<PowerInhibition>> inhibit_idle_sleep(std::string_view why) = 0;
};

// The desktop's inhibitor (the login manager's on Linux); a build without the GUI has one that
// always fails.
std::unique_ptr<PowerInhibitor> make_power_inhibitor();

} // namespace corvantile
