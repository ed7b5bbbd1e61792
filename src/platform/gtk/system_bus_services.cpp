/*
 * Asks two system services over D-Bus: the login manager for a hold on idle sleep, and hostname1
 * for the computer's name. Both go through SystemBus::connection and then make a blocking call
 * bounded by kSystemCallLimit, so the calling thread waits for the answer. A failed hold comes
 * back as an error with its reason, while a failed name lookup falls back to the local name.
 */
#include "platform/gtk/system_bus_services.hpp"

#include "base/unique_fd.hpp"

#include <gio/gunixfdlist.h>

namespace corvantile::platform::gtk {

namespace {

// Accepts a null `error` and leaves it with the caller, who clears it after the text has been
// copied.
std::string error_text(GError* error, std::string_view fallback) {
    return error && error->message ? std::string(error->message) : std::string(fallback);
}

// The login manager drops the inhibitor when the last copy of its descriptor is closed.
class DescriptorHold : public PowerInhibition {
public:
    explicit DescriptorHold(UniqueFd fd) : m_fd(std::move(fd)) {}

private:
    UniqueFd m_fd;
};

} // namespace

// The lock is held while connecting, so threads that arrive together share one attempt's
// connection. A failure stores nothing, which is what lets the next call try again.
Result<GObjectPtr<GDBusConnection>> SystemBus::connection() {
    std::lock_guard lock(m_mutex);
    if (m_connection)
        return m_connection;
    GError* error = nullptr;
    // An explicit address needs the MESSAGE_BUS_CONNECTION flag: it makes GIO say Hello, which a
    // bus demands before other calls. g_bus_get_sync does this itself.
    GDBusConnection* made =
        m_address.empty()
            ? g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
            : g_dbus_connection_new_for_address_sync(
                  m_address.c_str(),
                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
    if (!made) {
        auto failed =
            make_error("the system bus cannot be reached: " + error_text(error, "no connection"));
        g_clear_error(&error);
        return failed;
    }
    m_connection = GObjectPtr<GDBusConnection>::adopt(made);
    return m_connection;
}

Result<std::unique_ptr<PowerInhibition>> LogindInhibitor::inhibit_idle_sleep(std::string_view why) {
    auto bus = m_bus.connection();
    if (!bus)
        return make_error(bus.error());
    // A string_view need not end in a null byte, but the "s" format reads a C string.
    const std::string reason(why);
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus->get(), "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle:sleep", "Corvantile", reason.c_str(), "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, int(kSystemCallLimit.count()), nullptr, &fds,
        nullptr, &error);
    g_autoptr(GUnixFDList) owned_fds = fds;
    if (!reply) {
        auto failed = make_error("the login manager refused: " + error_text(error, "no answer"));
        g_clear_error(&error);
        return failed;
    }
    // The "h" in the reply is an index into the descriptor list, not a descriptor: it may be 0
    // while the descriptor is 17.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    // g_unix_fd_list_get hands out a duplicate; the list closes its own copy when freed.
    const int fd = owned_fds ? g_unix_fd_list_get(owned_fds, index, &error) : -1;
    // Without a list, `error` is still null here and the message ends in "none".
    if (fd < 0) {
        auto failed =
            make_error("the login manager sent no descriptor: " + error_text(error, "none"));
        g_clear_error(&error);
        return failed;
    }
    return std::unique_ptr<PowerInhibition>(std::make_unique<DescriptorHold>(UniqueFd(fd)));
}

// Errors are not collected, since every failure ends at the local name below.
std::string SystemComputerName::computer_name() {
    if (auto bus = m_bus.connection()) {
        g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
            bus->get(), "org.freedesktop.hostname1", "/org/freedesktop/hostname1",
            "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.freedesktop.hostname1", "PrettyHostname"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, int(kSystemCallLimit.count()), nullptr,
            nullptr);
        if (reply) {
            g_autoptr(GVariant) value = nullptr;
            g_variant_get(reply, "(v)", &value);
            // g_variant_get_string gives null for a value of another type, and a std::string
            // cannot be built from null.
            if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                std::string name = g_variant_get_string(value, nullptr);
                if (!name.empty())
                    return name;
            }
        }
    }
    return local_computer_name(m_machine_info);
}

} // namespace corvantile::platform::gtk

namespace corvantile {

// No bus is contacted here; the connection waits for the first request.
std::unique_ptr<PowerInhibitor> make_power_inhibitor() {
    return std::make_unique<platform::gtk::LogindInhibitor>();
}

std::unique_ptr<ComputerName> make_computer_name() {
    return std::make_unique<platform::gtk::SystemComputerName>();
}

} // namespace corvantile
