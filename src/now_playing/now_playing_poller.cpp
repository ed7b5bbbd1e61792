/*
 * Runs one poll: check the switch, ask the players, publish, sleep.
 */
#include "now_playing/now_playing_poller.hpp"

#include "now_playing/now_playing_record.hpp"

namespace corvantile {

void NowPlayingPoller::cycle() {
    if (!m_now_playing.now_playing_enabled()) {
        // With the track forgotten, switching off publishes no null, now or later.
        m_published_track = false;
        m_sleep(kNowPlayingPeriod);
        return;
    }
    // A window out of sight is asked less often.
    const auto state = m_window.state();
    // Waits before asking, so a hidden cycle sleeps 50 + 10 = 60 seconds.
    if (!state || !state->visible || state->minimized)
        m_sleep(kNowPlayingHiddenWait);

    std::optional<OrderedJson> record;
    if (auto report = m_players.now_playing())
        record = now_playing_record(*report);
    if (record || m_published_track) {
        m_published_track = record.has_value();
        m_window.publish(now_playing_script(record));
    }
    m_sleep(kNowPlayingPeriod);
}

} // namespace corvantile
