#pragma once

#include "commands/subsystem.hpp"
#include "platform/app.hpp"

#include <atomic>

namespace corvantile {

// Now playing as the rest of the application sees it: the switch the page turns with its
// now-playing ping, and the poller set-up starts. The base class is the build without the
// poller: the switch is kept, nothing reads it.
class NowPlaying : public Subsystem {
public:
    ~NowPlaying() override;

    // Set-up: starts the poller, which reads now_playing_enabled on every poll.
    virtual void start_now_playing(platform::App& app);

    // False at every launch. One byte shared with the poller without a lock: the poller
    // notices a change at its next poll. Any thread.
    bool now_playing_enabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void set_now_playing_enabled(bool on) { m_enabled.store(on, std::memory_order_relaxed); }

private:
    std::atomic<bool> m_enabled{false};
};

} // namespace corvantile
