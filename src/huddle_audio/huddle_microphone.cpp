/*
 * Builds the microphone's publish settings, publishes the track into a room and switches it during
 * a call. A switch takes the slot, runs the library call on a spawned job and writes to the
 * session only after that job has answered. The session's track pointer is the state that decides
 * between publishing and muting.
 */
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
    // On a job of its own: the library may never answer a mute (its threads wait on a sound
    // server that has gone), and the slot must not stay held for good.
    using Switched = Result<std::shared_ptr<LocalAudioTrack>>;
    // The condition reads as (track exists or switching off): only a switch-on without a track
    // gets the 35 s, everything else 5 s.
    const auto limit = session.microphone || !on ? kDeviceJobLimit : kMicrophonePublishLimit;
    // The job captures its own copies of the track and the room, so one that outlasts the limit
    // never touches the session.
    auto outcome =
        run_blocking_job<Switched>(state.spawn, *state.clock, limit, "huddle microphone",
                                   [log = state.log, room = session.room,
                                    microphone = session.microphone, on]() mutable -> Switched {
                                       if (microphone) {
                                           if (on)
                                               microphone->unmute();
                                           else
                                               microphone->mute();
                                           return microphone;
                                       }
                                       // Switching off before anything was published succeeds with
                                       // a null track, and the page is told `live` false.
                                       if (!on)
                                           return std::shared_ptr<LocalAudioTrack>();
                                       return publish_huddle_microphone(log, *room);
                                   });
    if (const auto* failure = std::get_if<JobFailure>(&outcome))
        return make_error(log_huddle_task_error(state.log, failure->error));
    auto& switched = std::get<Switched>(outcome);
    // The publication has logged this error already, so it is only passed on.
    if (!switched)
        return make_error(switched.error());
    session.microphone = std::move(*switched);
    // Taken from the track's own state, not from `on`.
    const bool live = huddle_microphone_live(session);
    send_huddle_event(session.events.get(), HuddleMicEvent{live});
    return Json(live);
}

} // namespace corvantile
