#pragma once

#include "platform/notifier.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace corvantile::platform::linux_desktop {

// The bounds the notifier keeps whatever the server does.
struct NotifierLimits {
    // How long each question to the server may go unanswered.
    std::chrono::milliseconds call{5000};
    // Notifications handed to the server and not answered yet; more are refused at once, so
    // a hung server does not gather an ever longer backlog.
    std::size_t in_flight = 16;
    // Notifications whose click is still heard; past that the oldest is forgotten (a server
    // that never reports closing them would otherwise grow the table for ever).
    std::size_t open = 256;
};

// Notifications through org.freedesktop.Notifications on the session bus, spoken directly
// with asynchronous GDBus calls: libnotify only has blocking calls, with the bus's 25-second
// default limit, and a stopped server then froze the window for that long at set-up and at
// every notification. A click is the "default" action. Bodies are plain text: a server that
// takes markup in bodies gets them escaped. Main thread only; replies and signals arrive on
// the main context of the thread that made the notifier.
class DbusNotifier final : public Notifier {
public:
    // `bus_address`: the bus to speak on; empty: the session bus.
    explicit DbusNotifier(std::string bus_address = {}, NotifierLimits limits = {});
    ~DbusNotifier() override;
    DbusNotifier(const DbusNotifier&) = delete;
    DbusNotifier& operator=(const DbusNotifier&) = delete;

    void start(const std::string& app_id,
               std::function<void(Result<NotificationServer>)> answered) override;
    NotificationShown show(NotificationRequest request,
                           std::function<void(std::string)> failed) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace corvantile::platform::linux_desktop
