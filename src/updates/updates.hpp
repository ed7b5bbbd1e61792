#pragma once

#include "commands/subsystem.hpp"
#include "platform/app.hpp"

#include <optional>
#include <string>

namespace corvantile {

// Updates as the rest of the application sees them. The base class is the build without the
// updater: no check is ever due and there is nothing to announce or install.
class Updates : public Subsystem {
public:
    ~Updates() override;
    // Set-up: starts the update-check loop.
    virtual void start_update_loop(platform::App& app);
    // Tells a freshly loaded page about an update held for it. Main thread.
    virtual void announce_update(platform::App& app);
    // Whether a focus of the window should check for an update now. Main thread.
    virtual bool update_check_due();
    // Starts a check as a task of its own and returns. Main thread.
    virtual void check_for_update(platform::App& app);
    // The page's "update" ping: starts an install as a task of its own and returns; a
    // successful install quits the application to restart it. Main thread.
    virtual void install_update(platform::App& app);
    // The executable an install asked to be started once the event loop has ended. Any thread.
    virtual std::optional<std::string> restart_executable();
};

} // namespace corvantile
