#pragma once

#include "base/result.hpp"

namespace corvantile {

// The main window's own controls. Every error is a sentence for the log. Main thread only.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Raises the same close request as the window's close button; the window-event handling
    // hides the window rather than destroying it.
    virtual Result<void> close() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
};

} // namespace corvantile
