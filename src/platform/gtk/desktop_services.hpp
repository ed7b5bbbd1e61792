#pragma once

#include "platform/badge.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/opener.hpp"

#include <functional>
#include <gio/gio.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvantile::platform::gtk {

// The launcher badge: the com.canonical.Unity.LauncherEntry "Update" signal on the session bus,
// which docks and launchers (Ubuntu's dock, Plank, KDE's task manager, ...) show.
class LauncherEntryBadge final : public corvantile::Badge {
public:
    // `connection` is the application's session-bus connection (may be null: no bus).
    explicit LauncherEntryBadge(GDBusConnection* connection) : m_connection(connection) {}
    Result<void> set_count(std::optional<std::int64_t> count) override;

private:
    GDBusConnection* m_connection;
};

// Opens addresses with GIO's default handler for their scheme; the address is one argument,
// never a shell's text.
class GioOpener final : public corvantile::Opener {
public:
    bool open_uri(const std::string& uri) override;
    // The programs it starts get `name`=`value` in their environment.
    void set_child_env(std::string name, std::string value);

private:
    std::vector<std::pair<std::string, std::string>> m_child_env;
};

// Reads the portal's colour-scheme preference and follows its changes. Main thread.
class PortalColorScheme {
public:
    PortalColorScheme() = default;
    ~PortalColorScheme();
    PortalColorScheme(const PortalColorScheme&) = delete;
    PortalColorScheme& operator=(const PortalColorScheme&) = delete;

    // Subscribes to changes and asks for the current value; both answers arrive later.
    void start(GDBusConnection* connection);
    std::optional<std::uint32_t> value() const { return m_value; }
    void set_listener(std::function<void()> listener) { m_listener = std::move(listener); }

private:
    static void on_read(GObject* source, GAsyncResult* result, gpointer self);
    static void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                           GVariant* parameters, gpointer self);
    void update(GVariant* value);

    GDBusConnection* m_connection = nullptr;
    guint m_subscription = 0;
    GObjectPtr<GCancellable> m_cancel;
    std::optional<std::uint32_t> m_value;
    std::function<void()> m_listener;
};

} // namespace corvantile::platform::gtk
