#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace corvantile {

// One loaded sound: interleaved stereo samples, shared between the engine's table and the
// voices playing it, so that evicting a sound never cuts one that is sounding.
using SoundSamples = std::shared_ptr<const std::vector<float>>;

// Eight voices summed into one interleaved stereo stream: up to eight sounds overlap, and a
// voice started again cuts off what it played. Voices are started by the engine thread and
// rendered by the audio thread; one lock, held for a start or one render, keeps them apart.
class SoundMixer {
public:
    static constexpr std::size_t kVoices = 8;

    // Starts `sound` from its first frame on `voice` (below kVoices) at `gain`, cutting off
    // whatever that voice played. Any thread.
    void start(std::size_t voice, SoundSamples sound, float gain);

    // Writes the next frames of the mix into `interleaved` (an even count of samples): the sum
    // of every sounding voice times its gain, silence where none sounds. A voice whose sound
    // ends falls silent. Never blocks beyond a start. Any thread.
    void render(std::span<float> interleaved);

    // Stops every voice. Any thread.
    void silence();

    // How many voices still have frames to play. Any thread.
    std::size_t sounding() const;

private:
    struct Voice {
        SoundSamples sound;
        std::size_t next = 0; // the next sample to play
        float gain = 0;
    };

    mutable std::mutex m_mutex;
    std::array<Voice, kVoices> m_voices;
};

} // namespace corvantile
