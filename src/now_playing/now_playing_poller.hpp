#pragma once

#include "now_playing/now_playing.hpp"
#include "platform/media_players.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace corvantile {

// The main window as the poller sees it, from the poller's thread.
class NowPlayingWindow {
public:
    struct State {
        bool visible = true;
        bool minimized = false;
    };
    virtual ~NowPlayingWindow() = default;
    // The main window's state; none when there is no main window.
    virtual std::optional<State> state() = 0;
    // Evaluates the script in the main window's page; false when there is no main window.
    virtual bool publish(std::string script) = 0;
};

// The period while the window is shown, and the wait added while it is not.
inline constexpr std::chrono::seconds kNowPlayingPeriod{10};
inline constexpr std::chrono::seconds kNowPlayingHiddenWait{50};

// Asks the music players what plays while the page wants to know and hands it to the page:
// every cycle while a track plays, null once when it stops. Sleeps on the clock it is given.
class NowPlayingPoller {
public:
    using Sleep = std::function<void(std::chrono::seconds)>;

    // All must outlive the poller.
    NowPlayingPoller(const NowPlaying& now_playing, MediaPlayers& players, NowPlayingWindow& window,
                     Sleep sleep)
        : m_now_playing(now_playing), m_players(players), m_window(window),
          m_sleep(std::move(sleep)) {}

    // One cycle, its sleeps included. The poller's thread calls it for ever.
    void cycle();

private:
    const NowPlaying& m_now_playing;
    MediaPlayers& m_players;
    NowPlayingWindow& m_window;
    Sleep m_sleep;
    // Whether the last cycle published a track.
    bool m_published_track = false;
};

} // namespace corvantile
