#pragma once

#include "base/task.hpp"
#include "now_playing/now_playing.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace corvantile {

// Now playing with its poller: set-up starts one task that polls the desktop's music players
// for as long as the process lives.
class PolledNowPlaying final : public NowPlaying {
public:
    explicit PolledNowPlaying(TaskSpawner spawn = spawn_detached) : m_spawn(std::move(spawn)) {}
    // Stops the poller at its next sleep and waits for it. The application never does this
    // (its subsystems live until the process ends); a test's launch state does.
    ~PolledNowPlaying() override;

    // Main thread, once.
    void start_now_playing(platform::App& app) override;

    struct Control {
        std::mutex mutex;
        std::condition_variable changed;
        bool stop = false;
        bool running = false;
    };

private:
    TaskSpawner m_spawn;
    std::shared_ptr<Control> m_control = std::make_shared<Control>();
};

} // namespace corvantile
