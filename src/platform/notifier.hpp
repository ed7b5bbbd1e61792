#pragma once

#include "base/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvantile {

// What the desktop's notification server offers.
struct NotificationServer {
    // A server answered on the session bus.
    bool answers = false;
    // It offers actions, so a click on a notification reaches the application.
    bool actions = false;
};

// One notification to show.
struct NotificationRequest {
    std::string title;
    // Plain text, shown as written; empty: the notification has no body.
    std::string body;
    // PNG bytes; empty: no picture. The backend decodes them under a size cap and hands the
    // server the pixels, never a file.
    std::vector<unsigned char> png;
    // Runs on the main thread when the person clicks the notification (its default action),
    // with the activation token the server gave for the click, if any (a Wayland compositor
    // lets a window come forward only with one). Empty: the notification offers no click.
    std::function<void(std::optional<std::string> activation_token)> on_click;
};

// What became of a notification as it was handed over.
struct NotificationShown {
    // Why the picture was left out (the notification went without it); none when it went
    // with its picture or had none.
    std::optional<std::string> picture_refused;
};

// The desktop's notification service. Main thread only. Nothing here waits for the server:
// a server that is stopped or hung costs the window nothing, and every question to it has a
// time limit.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Registers the application under `app_id` and asks the server what it offers; once, at
    // set-up. Returns at once; `answered` runs later on the main thread, exactly once: with
    // the claim's failure as a sentence for the log, or with what the server offers (a server
    // that stays silent past the time limit answers nothing).
    virtual void start(const std::string& app_id,
                       std::function<void(Result<NotificationServer>)> answered) = 0;
    // Hands one notification to the server and returns at once. `failed` runs later on the
    // main thread, at most once, with a sentence for the log when the server refuses the
    // notification or does not take it within the time limit. The click handler lives until
    // the server closes the notification.
    virtual NotificationShown show(NotificationRequest request,
                                   std::function<void(std::string)> failed) = 0;
};

// The notification service of this build (chosen in CMake).
std::unique_ptr<Notifier> make_desktop_notifier();

} // namespace corvantile
