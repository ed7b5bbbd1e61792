#pragma once

#include "base/json.hpp"
#include "base/log.hpp"
#include "huddle_audio/huddle_session.hpp"
#include "platform/room_client.hpp"

#include <chrono>
#include <memory>

namespace corvantile {

// How the microphone is published: as the microphone source, without discontinuous
// transmission (a speaker's pauses would otherwise sound like a dropped line), with redundant
// audio, at most 48 kbit/s.
AudioPublishSettings huddle_microphone_settings();

// Publishes a track named "microphone" from the platform audio device's recording side into
// the room and waits for the server. A failure is logged and answered as "publish microphone:
// <error>". The caller holds the slot and a hold on the devices.
Result<std::shared_ptr<LocalAudioTrack>> publish_huddle_microphone(const LogSink& log, Room& room);

// Whether the page hears the microphone: a track exists and is not muted.
bool huddle_microphone_live(const HuddleSession& session);

// How long the first switch-on's publication may take: beyond the room client's own wait for
// the server's answer (30 s), so that its answer is the one the page gets.
inline constexpr std::chrono::milliseconds kMicrophonePublishLimit{35000};

// Switches the live call's microphone: the first switch-on publishes it, later switches mute
// and unmute it, on a job (waited for at most kMicrophonePublishLimit, or kDeviceJobLimit for
// a mute, while the slot is held). Sends the mic event and answers `live`; "not in a call"
// without a call, the publication's error, or a device-thread error for a job that failed or
// ran late (no event, the session unchanged). Any thread.
Result<Json> huddle_audio_mic(HuddleAudioState& state, bool on);

} // namespace corvantile
