#pragma once

#include "base/result.hpp"
#include "platform/audio_out.hpp"
#include "ui_sound/sound_mixer.hpp"
#include "ui_sound/ui_sound_registry.hpp"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvantile {

// The most sounds kept; loading one more distinct id evicts the one loaded first.
inline constexpr std::size_t kUiSoundMaxLoaded = 64;

// The loaded sounds and the output they play on. Owned and used by the engine thread alone;
// the audio thread only reaches the mixer.
class UiSoundEngine {
public:
    // `out` must outlive the engine; the registry is shared with the play command.
    UiSoundEngine(AudioOut& out, UiSoundRegistry& registry);
    // Closes the output: the audio thread no longer reaches the mixer.
    ~UiSoundEngine();
    UiSoundEngine(const UiSoundEngine&) = delete;
    UiSoundEngine& operator=(const UiSoundEngine&) = delete;

    // Connects the output, paused, fed by the mixer. The first load does this; until it
    // succeeds the engine holds no sound.
    Result<void> open();
    bool is_open() const { return m_open; }

    // Keeps `samples` (interleaved stereo, an even count) under `id`: marks the id loaded,
    // replaces its sound without changing its age, and evicts the oldest ids beyond
    // kUiSoundMaxLoaded.
    void load(const std::string& id, std::vector<float> samples);

    // Plays the sound of `id` at `gain` (0..1) on the next of the eight voices, cutting off
    // what that voice played, and starts the output first when it is paused. The refusals:
    // "play before any load", "no ui sound <id> loaded", or the output's start error.
    Result<void> play(const std::string& id, float gain);

    // No message for the idle time: the output is paused (the sounds stay).
    void idle();

    // The voice the next play uses.
    std::size_t next_voice() const { return m_next_voice; }

private:
    AudioOut& m_out;
    UiSoundRegistry& m_registry;
    // Shared with the output's source, which may still be called while the engine goes away.
    std::shared_ptr<SoundMixer> m_mixer = std::make_shared<SoundMixer>();
    bool m_open = false;
    std::size_t m_next_voice = 0;
    std::map<std::string, SoundSamples, std::less<>> m_sounds;
    std::deque<std::string> m_load_order;
};

} // namespace corvantile
