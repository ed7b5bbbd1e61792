#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <optional>

namespace corvantile {

// The number shown on the application's launcher entry. Main thread only.
class Badge {
public:
    virtual ~Badge() = default;
    // Shows `count`, or removes the number when there is none. The error is a sentence for
    // the log.
    virtual Result<void> set_count(std::optional<std::int64_t> count) = 0;
};

} // namespace corvantile
