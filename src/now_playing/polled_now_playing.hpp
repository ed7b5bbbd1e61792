#pragma once

#include "base/task.hpp"
#include "now_playing/now_playing.hpp"

namespace corvantile {

// Now playing with its poller: set-up starts one task that polls the desktop's music players
// for as long as the process lives.
class PolledNowPlaying final : public NowPlaying {
public:
    explicit PolledNowPlaying(TaskSpawner spawn = spawn_detached) : m_spawn(std::move(spawn)) {}

    // Main thread, once.
    void start_now_playing(platform::App& app) override;

private:
    TaskSpawner m_spawn;
};

} // namespace corvantile
