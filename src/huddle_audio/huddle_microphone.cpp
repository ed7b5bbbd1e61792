#include "huddle_audio/huddle_microphone.hpp"

namespace corvantile {

AudioPublishSettings huddle_microphone_settings() {
    AudioPublishSettings settings;
    settings.source = TrackSource::Microphone;
    settings.dtx = false;
    settings.red = true;
    settings.max_bitrate = 48000;
    return settings;
}

Result<std::shared_ptr<LocalAudioTrack>> publish_huddle_microphone(const LogSink& log, Room& room) {
    auto track = room.publish_device_audio("microphone", huddle_microphone_settings());
    if (!track)
        return make_error(log_huddle_error(log, "publish microphone", track.error()));
    return track;
}

bool huddle_microphone_live(const HuddleSession& session) {
    return session.microphone && !session.microphone->muted();
}

Result<Json> huddle_audio_mic(HuddleAudioState& state, bool on) {
    auto slot = state.slot.lock();
    if (!*slot)
        return make_error("not in a call");
    HuddleSession& session = **slot;
    if (session.microphone) {
        if (on)
            session.microphone->unmute();
        else
            session.microphone->mute();
    } else if (on) {
        auto track = publish_huddle_microphone(state.log, *session.room);
        if (!track)
            return make_error(track.error());
        session.microphone = std::move(*track);
    }
    const bool live = huddle_microphone_live(session);
    send_huddle_event(session.events.get(), HuddleMicEvent{live});
    return Json(live);
}

} // namespace corvantile
