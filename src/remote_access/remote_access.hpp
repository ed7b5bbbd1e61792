#pragma once

#include "platform/app.hpp"

namespace corvantile {

// Remote access by signed orders, as the rest of the application sees it. The base class is
// the build without remote access: there is no earlier state to restore.
class RemoteAccess {
public:
    virtual ~RemoteAccess();
    // Set-up: takes up the remote-access state of the previous launch.
    virtual void restore_remote_access(platform::App& app);
};

} // namespace corvantile
