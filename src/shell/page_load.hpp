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

// What the shell does for each top-level document of the main web view. A new document
// (Started: the committed load) stops every run and ends the huddle; a finished one logs
// "main document loaded" and tells the page what the desktop holds. Main thread.
void handle_page_load(platform::App& app, platform::Window& window, const ShellServices& services,
                      LocalAgentState& local_agent, const platform::PageLoadEvent& event,
                      UptimeClock::time_point now = UptimeClock::now());

} // namespace corvantile
