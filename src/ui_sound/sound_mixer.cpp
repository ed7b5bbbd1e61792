#include "ui_sound/sound_mixer.hpp"

#include "base/panic.hpp"

#include <algorithm>
#include <utility>

namespace corvantile {

void SoundMixer::start(std::size_t voice, SoundSamples sound, float gain) {
    if (voice >= kVoices)
        panic("no mixer voice " + std::to_string(voice));
    SoundSamples cut_off;
    {
        std::lock_guard lock(m_mutex);
        Voice& v = m_voices[voice];
        cut_off = std::exchange(v.sound, std::move(sound));
        v.next = 0;
        v.gain = gain;
    }
    // A sound's last holder may be this voice: it is freed here, outside the lock the audio
    // thread waits on.
}

void SoundMixer::render(std::span<float> interleaved) {
    std::fill(interleaved.begin(), interleaved.end(), 0.0f);
    std::array<SoundSamples, kVoices> ended;
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < kVoices; ++i) {
            Voice& v = m_voices[i];
            if (!v.sound)
                continue;
            const std::vector<float>& samples = *v.sound;
            const std::size_t count = std::min(interleaved.size(), samples.size() - v.next);
            for (std::size_t s = 0; s < count; ++s)
                interleaved[s] += samples[v.next + s] * v.gain;
            v.next += count;
            if (v.next >= samples.size())
                ended[i] = std::exchange(v.sound, nullptr);
        }
    }
    // Freeing a sound the engine has evicted takes time the lock should not be held for.
}

void SoundMixer::silence() {
    std::array<SoundSamples, kVoices> stopped;
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < kVoices; ++i)
            stopped[i] = std::exchange(m_voices[i].sound, nullptr);
    }
}

std::size_t SoundMixer::sounding() const {
    std::lock_guard lock(m_mutex);
    return std::size_t(std::count_if(m_voices.begin(), m_voices.end(),
                                     [](const Voice& v) { return v.sound != nullptr; }));
}

} // namespace corvantile
