#pragma once

#include "base/field_reader.hpp"
#include "commands/dispatcher.hpp"
#include "notifications/notifications.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// The arguments of notify_post.
struct NotifyPostArgs {
    std::string title;
    std::optional<std::string> body;
    std::optional<std::string> url;
    std::optional<std::string> png;
    void read_fields(FieldReader& r);
};

// What notify_post posts: nothing for an empty title; a destination only when
// `is_app_path` takes the url; a picture only when the png decodes. Any thread.
std::optional<NotificationPost>
notify_post_notification(const NotifyPostArgs& args,
                         const std::function<bool(std::string_view)>& is_app_path);

// Registers notify_post, whose body posts through `notifications` and always answers null.
// `notifications` outlives the dispatcher. Start-up only.
void register_notifications_commands(Dispatcher& dispatcher, Notifications& notifications);

} // namespace corvantile
