/*
 * Shows notifications through libnotify's blocking calls. start initialises the library and asks
 * the server what it offers; show builds, sends and keeps a notification, so that its click can
 * reach on_default_action. It is released by on_closed, or by the destructor if still open.
 */
#include "platform/linux/libnotify_notifier.hpp"

#include "base/panic.hpp"
#include "platform/linux/png_picture.hpp"

#include <cstring>
#include <libnotify/notify.h>

namespace corvantile::platform::linux_desktop {

namespace {

using ClickHandler = std::function<void(std::optional<std::string>)>;

void on_default_action(NotifyNotification* notification, char*, gpointer data) {
    run_catching_panics([&] {
        auto& on_click = *static_cast<ClickHandler*>(data);
        // The token is only valid while the action is being answered.
        const char* token = notify_notification_get_activation_token(notification);
        on_click(token && *token ? std::optional<std::string>(token) : std::nullopt);
    });
}

// libnotify calls this when the notification lets go of its action, which ends the handler's life.
void free_click_handler(gpointer data) {
    delete static_cast<ClickHandler*>(data);
}

} // namespace

LibnotifyNotifier::~LibnotifyNotifier() {
    for (NotifyNotification* notification : m_open) {
        // Disconnected before the reference is dropped: if something else still holds the
        // notification, a later "closed" would otherwise reach a destroyed notifier.
        g_signal_handlers_disconnect_by_data(notification, this);
        g_object_unref(notification);
    }
}

Result<NotificationServer> LibnotifyNotifier::start(const std::string& app_id) {
    // libnotify is set up once per process, so a second start keeps the first application name.
    if (!notify_is_initted() && !notify_init(app_id.c_str()))
        return make_error("libnotify could not be initialised");
    NotificationServer server;
    char* name = nullptr;
    char* vendor = nullptr;
    char* version = nullptr;
    char* spec_version = nullptr;
    // If the call fails the four strings stay null, which g_free accepts.
    server.answers = notify_get_server_info(&name, &vendor, &version, &spec_version);
    g_free(name), g_free(vendor), g_free(version), g_free(spec_version);
    GList* caps = server.answers ? notify_get_server_caps() : nullptr;
    for (GList* cap = caps; cap; cap = cap->next)
        if (std::strcmp(static_cast<const char*>(cap->data), "actions") == 0)
            server.actions = true;
    g_list_free_full(caps, g_free);
    return server;
}

Result<NotificationShown> LibnotifyNotifier::show(NotificationRequest request) {
    NotificationShown shown;
    NotifyNotification* notification = notify_notification_new(
        request.title.c_str(), request.body.empty() ? nullptr : request.body.c_str(), nullptr);
    if (!request.png.empty()) {
        auto picture = decode_png_picture(request.png);
        if (picture)
            // Sent as the "image-data" hint: the pixels themselves, no file.
            notify_notification_set_image_from_pixbuf(notification, picture->get());
        else
            shown.picture_refused = picture.error();
    }
    // The handler is moved to the heap and belongs to the notification from here on, so it must
    // not be deleted elsewhere.
    if (request.on_click)
        notify_notification_add_action(
            notification, "default", "Open", NOTIFY_ACTION_CALLBACK(on_default_action),
            new ClickHandler(std::move(request.on_click)), free_click_handler);
    g_autoptr(GError) error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        // Drops the only reference held here, and the click handler goes with the notification.
        g_object_unref(notification);
        return make_error(error ? error->message : "the notification server did not take it");
    }
    // Connected only after a successful show, so the failure path has no signal to undo. The set
    // then takes over the reference from notify_notification_new.
    g_signal_connect(notification, "closed", G_CALLBACK(on_closed), this);
    m_open.insert(notification);
    return shown;
}

void LibnotifyNotifier::on_closed(NotifyNotification* notification, void* self) {
    auto& notifier = *static_cast<LibnotifyNotifier*>(self);
    // Membership in m_open stands for the one reference held, so a notification no longer in it is
    // not released twice.
    if (notifier.m_open.erase(notification) == 0)
        return;
    g_signal_handlers_disconnect_by_data(notification, self);
    // The signal's emission holds its own reference until it returns.
    g_object_unref(notification);
}

} // namespace corvantile::platform::linux_desktop

namespace corvantile {
std::unique_ptr<Notifier> make_desktop_notifier() {
    return std::make_unique<platform::linux_desktop::LibnotifyNotifier>();
}
} // namespace corvantile
