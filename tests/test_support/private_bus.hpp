#pragma once

#include "base/child_process.hpp"
#include "platform/gtk/gobject_ptr.hpp"

#include <gio/gio.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace corvantile::test_support {

// The first line a child writes on `fd` (without the newline).
inline std::string first_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// A dbus-daemon of the test's own, listening in `folder` with the configuration `config_file`,
// and a connection to it. Both end with the object; `connection()` is null when the daemon did
// not start.
class PrivateBusDaemon {
public:
    PrivateBusDaemon(const std::string& folder, const std::string& config_file) {
        auto daemon =
            Child::spawn(ChildCommand("dbus-daemon")
                             .args({"--config-file=" + config_file, "--address=unix:dir=" + folder,
                                    "--nofork", "--print-address=1"})
                             .stdout_mode(ChildStdio::kPipe));
        if (!daemon)
            return;
        m_daemon.emplace(std::move(*daemon));
        UniqueFd out = m_daemon->take_stdout();
        // The daemon prints its address once it listens: the barrier.
        m_address = first_line(out.get());
        if (!m_address.empty())
            m_connection = platform::gtk::GObjectPtr<GDBusConnection>::adopt(
                g_dbus_connection_new_for_address_sync(
                    m_address.c_str(),
                    GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                    nullptr, nullptr, nullptr));
    }

    const std::string& address() const { return m_address; }
    GDBusConnection* connection() const { return m_connection.get(); }

private:
    std::optional<Child> m_daemon;
    std::string m_address;
    platform::gtk::GObjectPtr<GDBusConnection> m_connection;
};

} // namespace corvantile::test_support
