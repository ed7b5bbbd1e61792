#pragma once

#include "platform/app.hpp"

#include <atomic>
#include <functional>

namespace corvantile {

// The running application as a command task reaches it: work posted to the main thread runs
// there with the application while it runs, and is dropped before set-up and after the event
// loop ended.
class AppOnMain {
public:
    // The application from set-up on; null once the event loop ended. Main thread.
    void attach(platform::App* app) { m_app.store(app); }

    // Runs `work` on the main thread with the application, later. False when there is no
    // application to run it with (then `work` never runs; it may also be dropped when the
    // application goes away before its turn). Any thread.
    bool post(std::function<void(platform::App&)> work) const;

private:
    std::atomic<platform::App*> m_app{nullptr};
};

} // namespace corvantile
