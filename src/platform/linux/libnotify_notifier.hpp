#pragma once

#include "platform/notifier.hpp"

#include <set>

typedef struct _NotifyNotification NotifyNotification;

namespace corvantile::platform::linux_desktop {

// Notifications through libnotify (org.freedesktop.Notifications on the session bus). A
// click is the "default" action. A notification object stays alive until the server says it
// was closed: its action is only heard while it lives. Main thread only.
class LibnotifyNotifier final : public Notifier {
public:
    LibnotifyNotifier() = default;
    ~LibnotifyNotifier() override;
    LibnotifyNotifier(const LibnotifyNotifier&) = delete;
    LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

    Result<NotificationServer> start(const std::string& app_id) override;
    Result<NotificationShown> show(NotificationRequest request) override;

private:
    static void on_closed(NotifyNotification* notification, void* self);
    // The notifications shown and not closed yet, each holding one reference.
    std::set<NotifyNotification*> m_open;
};

} // namespace corvantile::platform::linux_desktop
