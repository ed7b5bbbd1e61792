#pragma once

#include "platform/app.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// The slot of at most one parked click, behind its own lock. Any thread.
class PendingClickSlot {
public:
    // Parks a click, replacing any earlier one.
    void park_notification_click(std::string destination,
                                 UptimeClock::time_point now = UptimeClock::now());

    // Empties the slot and, when the click in it is still replayable at `now`, calls
    // `replay` with its destination while the slot's lock is held (so a click parked
    // meanwhile waits for the replay and is not lost).
    template <class Replay> void take(UptimeClock::time_point now, Replay replay) {
        std::lock_guard lock(m_mutex);
        if (auto click = std::exchange(m_click, std::nullopt))
            if (click_replayable(click->parked, now))
                replay(click->destination);
    }

    bool holds_click() const;

private:
    mutable std::mutex m_mutex;
    std::optional<PendingClick> m_click;
};

// Desktop notifications as the rest of the application sees them. The base class is the build
// without notifications: nothing is routed or replayed and no address is a destination. The
// parked-click slot is the same in every build: the page-load handling empties it.
class Notifications {
public:
    virtual ~Notifications();

    // Set-up: the notification route (and the application handle its click handler uses).
    virtual void install_notification_route(platform::App& app);
    // Hands a clicked notification's destination to the page. Main thread.
    virtual void replay_notification_click(platform::Window& window,
                                           const std::string& destination);
    // Whether a notification destination is a path on the application's origin. Any thread.
    virtual bool is_app_path(std::string_view destination) const;

    PendingClickSlot& pending_click_slot() { return m_pending_click_slot; }

private:
    PendingClickSlot m_pending_click_slot;
};

} // namespace corvantile
