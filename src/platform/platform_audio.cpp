/*
 * Shares one acquired audio device among its holders: obtain() returns the live hold through a
 * weak pointer or acquires the device anew, and the last copy's destructor releases it. The
 * generation number ties a hold to its acquisition. Device entries are also compared here.
 */
#include "platform/platform_audio.hpp"

namespace corvantile {

// Names count only when both guids are empty: an entry with a guid never equals one without, even
// under the same name.
bool same_audio_device(const AudioDeviceEntry& a, const AudioDeviceEntry& b) {
    if (a.guid.empty() && b.guid.empty())
        return a.name == b.name;
    return a.guid == b.guid;
}

class PlatformAudioSharing::Hold : public PlatformAudio {
public:
    Hold(PlatformAudioSharing& owner, std::uint64_t generation)
        : m_owner(owner), m_generation(generation) {}
    ~Hold() override { m_owner.release(m_generation); }
    AudioDeviceController& controller() override { return *m_owner.m_controller; }

private:
    PlatformAudioSharing& m_owner;
    std::uint64_t m_generation;
};

Result<PlatformAudioHandle> PlatformAudioSharing::obtain() {
    std::lock_guard lock(m_mutex);
    if (auto live = m_live.lock())
        return PlatformAudioHandle(std::move(live));
    auto& adm = *m_controller;
    // The last hold may have gone without its release having run yet (it waits for this
    // lock): release now, so that the device is never acquired twice.
    if (m_acquired) {
        adm.release_platform_adm();
        m_acquired = false;
    }
    if (!adm.acquire_platform_adm())
        return make_error("Failed to initialize platform audio");
    m_acquired = true;
    ++m_generation;
    (void)adm.set_adm_recording_enabled(true);
    (void)adm.set_adm_playout_enabled(true);
    (void)adm.recording_devices();
    (void)adm.playout_devices();
    PlatformAudioHandle hold = std::make_shared<Hold>(*this, m_generation);
    m_live = hold;
    if (adm.builtin_aec_is_available())
        (void)adm.enable_builtin_aec(false);
    if (adm.builtin_agc_is_available())
        (void)adm.enable_builtin_agc(false);
    if (adm.builtin_ns_is_available())
        (void)adm.enable_builtin_ns(false);
    return hold;
}

void PlatformAudioSharing::release(std::uint64_t generation) {
    std::lock_guard lock(m_mutex);
    // Suppose hold 1 is dying and obtain() gets the lock first: it releases the device and
    // acquires generation 2. The late release(1) then finds 1 != 2 and leaves the new acquisition
    // alone.
    if (!m_acquired || generation != m_generation)
        return;
    m_acquired = false;
    m_controller->release_platform_adm();
}

} // namespace corvantile
