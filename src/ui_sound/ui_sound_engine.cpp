#include "ui_sound/ui_sound_engine.hpp"

namespace corvantile {

UiSoundEngine::UiSoundEngine(AudioOut& out, UiSoundRegistry& registry)
    : m_out(out), m_registry(registry) {}

UiSoundEngine::~UiSoundEngine() {
    if (m_open)
        m_out.close();
}

Result<void> UiSoundEngine::open() {
    if (m_open)
        return {};
    auto opened =
        m_out.open([mixer = m_mixer](std::span<float> interleaved) { mixer->render(interleaved); });
    if (!opened)
        return opened;
    m_open = true;
    return {};
}

void UiSoundEngine::load(const std::string& id, std::vector<float> samples) {
    // Marked before the command hears of the load, so a play sent after its answer finds it.
    m_registry.mark_ui_sound_loaded(id, true);
    auto sound = std::make_shared<const std::vector<float>>(std::move(samples));
    auto [it, inserted] = m_sounds.insert_or_assign(id, std::move(sound));
    if (inserted)
        m_load_order.push_back(id);
    while (m_load_order.size() > kUiSoundMaxLoaded) {
        const std::string oldest = std::move(m_load_order.front());
        m_load_order.pop_front();
        m_sounds.erase(oldest);
        m_registry.mark_ui_sound_loaded(oldest, false);
    }
}

Result<void> UiSoundEngine::play(const std::string& id, float gain) {
    if (!m_open)
        return make_error("play before any load");
    auto it = m_sounds.find(id);
    if (it == m_sounds.end())
        return make_error("no ui sound " + id + " loaded");
    if (!m_out.is_running()) {
        // Sounds started while the output did not play (the sound server went away under
        // it) were never heard: they must not all come out at once when it plays again.
        m_mixer->silence();
        if (auto started = m_out.resume(); !started)
            return started;
    }
    m_mixer->start(m_next_voice, it->second, gain);
    m_next_voice = (m_next_voice + 1) % SoundMixer::kVoices;
    return {};
}

void UiSoundEngine::idle() {
    if (m_open && m_out.is_running())
        m_out.pause();
}

} // namespace corvantile
