#pragma once

#include "platform/app.hpp"
#include "shell/services.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace corvantile {

// The clock of parked clicks: monotonic, and it does not advance while the computer sleeps.
using UptimeClock = std::chrono::steady_clock;

// A notification click that arrived while no page could take it.
struct PendingClick {
    std::string destination;
    UptimeClock::time_point parked;
};

// How long a parked click stays worth replaying (exactly 60 s still counts).
inline constexpr std::chrono::seconds kClickReplayWindow{60};

// Whether a click parked at `parked` is still replayed at `now`.
bool click_replayable(UptimeClock::time_point parked, UptimeClock::time_point now);

// The slot of at most one parked click, behind its own lock.
struct PendingClickSlot {
    std::mutex mutex;
    std::optional<PendingClick> click;
};

// Process-wide: whether the main page has finished loading its current document. Written by
// handle_page_load only; read by the notification click handler.
std::atomic<bool>& page_ready();
PendingClickSlot& pending_click_slot();

// Parks a click, replacing any earlier one.
void park_notification_click(std::string destination,
                             UptimeClock::time_point now = UptimeClock::now());

// Ends the current huddle without waiting: closes it on a task of its own.
void leave_huddle(const ShellServices& services, const std::string& reason);

// How soon after the page was loaded again for an ended web process a further end is left as
// it is: a page that brings the engine down as it loads would otherwise load forever.
inline constexpr std::chrono::seconds kWebProcessReloadInterval{10};

// When the main page is loaded again after its web process ended: at most once per interval.
class WebProcessRecovery {
public:
    // Whether an end at `now` loads the page again; if so, `now` starts a new interval.
    bool reload_at(UptimeClock::time_point now);

private:
    std::optional<UptimeClock::time_point> m_last_reload;
};

// "navigation: web process ended (<reason>)": crashed, out of memory, or terminated.
std::string web_process_ended_line(platform::WebProcessEnd reason);

// The main web view's process ended, and its page with it: logs the line, marks the page not
// ready (a deep link or a notification click then loads rather than running a script in a dead
// page), and loads the application's address again as a new document, unless `recovery` did
// so less than the interval ago (the window then stays blank until a reload or a deep link).
// Main thread.
void handle_web_process_ended(platform::Window& window, WebProcessRecovery& recovery,
                              platform::WebProcessEnd reason,
                              UptimeClock::time_point now = UptimeClock::now());

// What the shell does for each top-level document of the main web view. A new document
// (Started: the committed load) stops every run and ends the huddle; a finished one logs
// "main document loaded" and tells the page what the desktop holds. Main thread.
void handle_page_load(platform::App& app, platform::Window& window, const ShellServices& services,
                      LocalAgentState& local_agent, const platform::PageLoadEvent& event,
                      UptimeClock::time_point now = UptimeClock::now());

} // namespace corvantile
