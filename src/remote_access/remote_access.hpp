#pragma once

#include "commands/dispatcher.hpp"
#include "commands/subsystem.hpp"
#include "platform/app.hpp"
#include "platform/autostart.hpp"
#include "platform/computer_name.hpp"
#include "platform/dialog_waiter.hpp"
#include "platform/power_inhibitor.hpp"
#include "remote_access/remote_access_state.hpp"
#include "remote_access/remote_orders.hpp"

#include <memory>
#include <string>

namespace corvantile {

// Remote access by signed orders, as the rest of the application sees it. The base class is
// the build without remote access: there is no earlier state to restore and no command.
class RemoteAccess : public Subsystem {
public:
    ~RemoteAccess() override;
    // Set-up: takes up the remote-access state of the previous launch.
    virtual void restore_remote_access(platform::App& app);
    // The state the commands and the signed orders share; none in a build without it.
    virtual RemoteAccessState* state() { return nullptr; }
    // The signed orders that let runs and messages in from other devices; none in a build
    // without remote access.
    virtual RemoteOrders* orders() { return nullptr; }
};

// The desktop's facilities remote access works through.
struct RemoteAccessFacilities {
    std::unique_ptr<PowerInhibitor> power;
    std::unique_ptr<ComputerName> names;
    std::unique_ptr<Autostart> autostart;
    // What the open-at-login entry runs; empty when the running executable was not found.
    std::string login_executable;
};

// Remote access of this build: the state loaded from the application data folder at set-up.
class DesktopRemoteAccess : public RemoteAccess {
public:
    DesktopRemoteAccess(RemoteAccessFacilities facilities, LogSink log);
    void restore_remote_access(platform::App& app) override;
    RemoteAccessState* state() override { return &m_state; }
    RemoteOrders* orders() override { return &m_orders; }
    // Registers set_remote_access, remote_access_state and pick_remote_folder, whose folder
    // choice waits for the launch's dialogs. Start-up only.
    void register_commands(Dispatcher& dispatcher, const LaunchServices& launch) override;

private:
    RemoteAccessFacilities m_facilities;
    RemoteAccessState m_state;
    // Verified with the build's order key.
    RemoteOrders m_orders;
};

} // namespace corvantile
