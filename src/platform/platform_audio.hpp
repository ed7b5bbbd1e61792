#pragma once

#include "platform/room_client.hpp"

#include <cstdint>
#include <memory>
#include <mutex>

namespace corvantile {

// The one platform audio device of the process, shared by its holders: the first hold
// acquires it and prepares it, later holds share it while one is live, and the last hold to go
// releases it. Its lock is held while a hold is obtained and while the device is released, so
// a release always comes before the next acquisition and the two never interleave. Any
// thread. Must outlive every hold it hands out.
class PlatformAudioSharing {
public:
    explicit PlatformAudioSharing(std::shared_ptr<AudioDeviceController> controller)
        : m_controller(std::move(controller)) {}
    PlatformAudioSharing(const PlatformAudioSharing&) = delete;
    PlatformAudioSharing& operator=(const PlatformAudioSharing&) = delete;

    // A new hold on the live device, or on a device acquired afresh: acquired, recording and
    // playout enabled, both device lists read once (the module fills them then), and the
    // built-in echo canceller, gain control and noise suppressor switched off where they are
    // available (the call's own processing replaces them). The error is "Failed to initialize
    // platform audio" when the device cannot be acquired.
    Result<PlatformAudioHandle> obtain();

private:
    class Hold;
    void release(std::uint64_t generation);

    std::shared_ptr<AudioDeviceController> m_controller;
    std::mutex m_mutex;
    std::weak_ptr<PlatformAudio> m_live;
    // The acquisition now held, if any; a hold releases only its own.
    std::uint64_t m_generation = 0;
    bool m_acquired = false;
};

} // namespace corvantile
