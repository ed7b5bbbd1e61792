#pragma once

#include <vector>

namespace corvantile {

// The icon of every window of the application. Main thread only.
class AppIcon {
public:
    virtual ~AppIcon() = default;
    // PNG bytes, or none for the packaged icon. Bytes that do not decode (or would decode
    // into a picture too large to hold) change nothing.
    virtual void set_icon(const std::vector<unsigned char>* png) = 0;
};

} // namespace corvantile
