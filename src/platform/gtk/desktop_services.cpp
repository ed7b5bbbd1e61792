/*
 * Sends an unread-style count to launchers, opens addresses in the user's default programs and
 * tracks the desktop's colour-scheme preference. The badge and the opener act at once and report
 * the outcome to their caller. The colour scheme works asynchronously: one start subscribes to
 * changes and asks for the current value, and both replies meet in a single update step that
 * stores the value and tells the listener only when it differs.
 */
#include "platform/gtk/desktop_services.hpp"

#include "platform/gtk/main_loop.hpp"

#include <cstring>
#include <utility>

namespace corvantile::platform::gtk {

namespace {
constexpr const char* kLauncherEntryUri = "application://com.corvantile.desktop.desktop";
constexpr const char* kLauncherEntryPath = "/com/corvantile/desktop/LauncherEntry";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr int kPortalTimeoutMs = 2000;

// The portal's Read answers the value wrapped in one or two variants (older portals wrap it
// twice); a uint32 inside is the colour scheme.
std::optional<std::uint32_t> unwrap_color_scheme(GVariant* value) {
    // Takes its own reference, so the caller's value stays valid while the loop swaps and releases
    // layers. A Read reply holding <<uint32 1>> takes two steps to reach 1; a change signal's
    // value arrives already unwrapped and takes none. The depth limit bounds the work on a deeply
    // nested value.
    g_autoptr(GVariant) current = g_variant_ref(value);
    for (int depth = 0; depth < 3 && g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT);
         ++depth) {
        // The outer value goes at the end of this step.
        g_autoptr(GVariant) outer = std::exchange(current, g_variant_get_variant(current));
    }
    if (!g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32))
        return std::nullopt;
    return g_variant_get_uint32(current);
}
} // namespace

Result<void> LauncherEntryBadge::set_count(std::optional<std::int64_t> count) {
    if (!m_connection)
        return make_error("no session bus");
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // No count sends 0 with count-visible false, which hides the badge; a count of 0 sends 0 with
    // count-visible true.
    g_variant_builder_add(&properties, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
    g_variant_builder_add(&properties, "{sv}", "count-visible",
                          g_variant_new_boolean(count.has_value()));
    g_autoptr(GError) error = nullptr;
    // The null destination broadcasts the signal. Success means it was handed to the connection,
    // not that a launcher received it.
    const gboolean sent = g_dbus_connection_emit_signal(
        m_connection, nullptr, kLauncherEntryPath, "com.canonical.Unity.LauncherEntry", "Update",
        g_variant_new("(sa{sv})", kLauncherEntryUri, &properties), &error);
    if (!sent)
        return make_error(error ? error->message : "the signal was not sent");
    return {};
}

bool GioOpener::open_uri(const std::string& uri) {
    // Stays null when no variables were set; GIO accepts a launch without a context.
    g_autoptr(GAppLaunchContext) context = nullptr;
    if (!m_child_env.empty()) {
        context = g_app_launch_context_new();
        for (const auto& [name, value] : m_child_env)
            g_app_launch_context_setenv(context, name.c_str(), value.c_str());
    }
    g_autoptr(GError) error = nullptr;
    return g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
}

void GioOpener::set_child_env(std::string name, std::string value) {
    // Names are not checked for duplicates: open_uri applies the pairs in order, so the last value
    // for a name wins.
    m_child_env.emplace_back(std::move(name), std::move(value));
}

PortalColorScheme::~PortalColorScheme() {
    // A cancelled read still calls back, later, with an error: it never reaches this object.
    if (m_cancel)
        g_cancellable_cancel(m_cancel.get());
    // The subscription carries a bare `this`, so it must end with the object. The id is 0 until
    // start has subscribed.
    if (m_connection && m_subscription)
        g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
}

void PortalColorScheme::start(GDBusConnection* connection) {
    // A second start is ignored, so there is one subscription and one read per object.
    if (!connection || m_connection)
        return;
    m_connection = connection;
    // Subscribing before the read means a change made between the two is not missed. The arg0
    // match also lets namespaces below this one through, so on_changed compares the exact name.
    m_subscription = g_dbus_connection_signal_subscribe(
        connection, kPortalName, kPortalSettings, "SettingChanged", kPortalPath,
        "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_MATCH_ARG0_NAMESPACE, on_changed, this,
        nullptr);
    m_cancel = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    g_dbus_connection_call(connection, kPortalName, kPortalPath, kPortalSettings, "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs,
                           m_cancel.get(), on_read, this);
}

void PortalColorScheme::on_read(GObject* source, GAsyncResult* result, gpointer data) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply =
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Cancelled means the owner is gone; any other failure leaves "no answer".
    if (!reply)
        return;
    guard_main([&] {
        g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
        static_cast<PortalColorScheme*>(data)->update(value);
    });
}

void PortalColorScheme::on_changed(GDBusConnection*, const char*, const char*, const char*,
                                   const char*, GVariant* parameters, gpointer data) {
    guard_main([&] {
        // g_variant_get needs a matching type, so any other signature is dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
            return;
        const char* ns = nullptr;
        const char* key = nullptr;
        g_autoptr(GVariant) value = nullptr;
        // `ns` and `key` point into `parameters`; `value` is a new reference, released at the end
        // of the scope.
        g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
        if (std::strcmp(ns, "org.freedesktop.appearance") == 0 &&
            std::strcmp(key, "color-scheme") == 0)
            static_cast<PortalColorScheme*>(data)->update(value);
    });
}

void PortalColorScheme::update(GVariant* value) {
    auto scheme = unwrap_color_scheme(value);
    if (!scheme || scheme == m_value)
        return;
    // Stored before the call, so the listener already sees the new value through value(). If a
    // signal and the read both bring 1, the second is dropped above.
    m_value = scheme;
    if (m_listener)
        m_listener();
}

} // namespace corvantile::platform::gtk
