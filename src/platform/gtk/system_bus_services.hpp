#pragma once

#include "platform/computer_name.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/power_inhibitor.hpp"

#include <gio/gio.h>

#include <chrono>
#include <mutex>
#include <string>

namespace corvantile::platform::gtk {

// How long one call to a system service may take.
inline constexpr std::chrono::milliseconds kSystemCallLimit{3000};

// A connection to the system bus, or to the bus at `address` (tests), made at first use and
// kept; none while it cannot be made (the next use tries again). Any thread.
class SystemBus {
public:
    explicit SystemBus(std::string address = {}) : m_address(std::move(address)) {}
    // The connection, or the reason there is none.
    Result<GObjectPtr<GDBusConnection>> connection();

private:
    std::string m_address;
    std::mutex m_mutex;
    GObjectPtr<GDBusConnection> m_connection;
};

// Holds idle sleep away with the login manager: Inhibit("idle:sleep", ..., "block") hands back
// a descriptor, and the hold lasts while it is open. "idle" alone is not enough: GNOME and KDE
// suspend an idle computer through the login manager's own suspend call, which only a "sleep"
// lock holds back. Any thread.
class LogindInhibitor : public PowerInhibitor {
public:
    explicit LogindInhibitor(std::string bus_address = {}) : m_bus(std::move(bus_address)) {}
    Result<std::unique_ptr<PowerInhibition>> inhibit_idle_sleep(std::string_view why) override;

private:
    SystemBus m_bus;
};

// hostname1's PrettyHostname; when the service cannot be asked or has none, the local name
// (machine-info, then the host name). Never starts a program. Any thread.
class SystemComputerName : public ComputerName {
public:
    explicit SystemComputerName(std::string bus_address = {},
                                std::string machine_info = "/etc/machine-info")
        : m_bus(std::move(bus_address)), m_machine_info(std::move(machine_info)) {}
    std::string computer_name() override;

private:
    SystemBus m_bus;
    std::string m_machine_info;
};

} // namespace corvantile::platform::gtk
