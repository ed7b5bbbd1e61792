#pragma once

namespace corvantile {

// Whether the developer tools may attach to the main web view. Main thread only.
class WebInspector {
public:
    virtual ~WebInspector() = default;
    virtual void set_inspectable(bool inspectable) = 0;
    // The web view's own flag, read back after a change.
    virtual bool is_inspectable() const = 0;
};

} // namespace corvantile
