#pragma once

#include "platform/app.hpp"

namespace corvantile {

// Push notifications as the rest of the application sees them. The base class is the build
// without push: no permission is asked and no state is published.
class Push {
public:
    virtual ~Push();
    // Set-up: asks for the push permission.
    virtual void request_push_permission(platform::App& app);
    // Tells a freshly loaded page the push state. Main thread.
    virtual void publish_push_state(platform::Window& window);
};

} // namespace corvantile
