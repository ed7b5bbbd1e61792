/*
 * Turns a notify_post call into a posted notification. The arguments are read field by field, a
 * separate function decides from them and a path predicate what to post, and the command body
 * hands the outcome to the notifications object. An empty title or a refused url raises no error
 * here.
 */
#include "notifications/notifications_commands.hpp"

#include "notifications/notification_text.hpp"

namespace corvantile {

void NotifyPostArgs::read_fields(FieldReader& r) {
    r.required("title", title);
    r.optional("body", body);
    r.optional("url", url);
    r.optional("png", png);
}

std::optional<NotificationPost>
notify_post_notification(const NotifyPostArgs& args,
                         const std::function<bool(std::string_view)>& is_app_path) {
    if (args.title.empty())
        return std::nullopt;
    NotificationPost post;
    post.title = args.title;
    post.body = args.body.value_or("");
    // A refused url costs only the destination; the notification is still built.
    if (args.url && is_app_path(*args.url))
        post.destination = *args.url;
    if (args.png)
        post.picture = decode_face_picture(*args.png);
    return post;
}

void register_notifications_commands(Dispatcher& dispatcher,
                                     const std::unique_ptr<Notifications>& slot) {
    dispatcher.add<NotifyPostArgs>("notify_post", [&slot](NotifyPostArgs args) {
        // The slot must be filled before a call arrives, though not at registration, which only
        // keeps the reference.
        Notifications& notifications = *slot;
        auto post = notify_post_notification(
            args, [&](std::string_view path) { return notifications.is_app_path(path); });
        if (post)
            notifications.post_notification(std::move(*post));
        return Result<Json>(Json(nullptr));
    });
}

void NotificationCommands::register_commands(Dispatcher& dispatcher, const LaunchServices&) {
    register_notifications_commands(dispatcher, m_slot);
}

} // namespace corvantile
