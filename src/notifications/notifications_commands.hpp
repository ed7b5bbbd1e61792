#pragma once

#include "base/field_reader.hpp"
#include "commands/dispatcher.hpp"
#include "notifications/notifications.hpp"

#include <functional>
#include <memory>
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

// Registers notify_post, whose body posts through the notifications `slot` holds when it runs
// and always answers null. `slot` outlives the dispatcher. Start-up only.
void register_notifications_commands(Dispatcher& dispatcher,
                                     const std::unique_ptr<Notifications>& slot);

// The page's notification commands as a subsystem, served in every build: notify_post posts
// through whichever notifications the launch's `slot` holds when it runs (the build's own, or
// one a test put in).
class NotificationCommands : public Subsystem {
public:
    explicit NotificationCommands(const std::unique_ptr<Notifications>& slot) : m_slot(slot) {}
    void register_commands(Dispatcher& dispatcher, const LaunchServices& launch) override;

private:
    const std::unique_ptr<Notifications>& m_slot;
};

} // namespace corvantile
