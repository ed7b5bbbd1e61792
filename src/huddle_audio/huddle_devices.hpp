#pragma once

#include "base/json.hpp"
#include "base/log.hpp"
#include "huddle_audio/huddle_session.hpp"
#include "platform/room_client.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// The device for a wanted name: the first whose name is the name trimmed of white space,
// else the first whose name matches it with ASCII letters compared regardless of case, else
// the fallback (the first whose GUID is "default", else the first listed). A name left empty
// by the trim takes the fallback; an empty list gives none.
std::optional<AudioDeviceEntry> pick_audio_device(std::span<const AudioDeviceEntry> devices,
                                                  std::string_view wanted);

// The recording or playout devices as the controller lists them (an index it gives no entry
// for is skipped).
std::vector<AudioDeviceEntry> list_recording_devices(AudioDeviceController& adm);
std::vector<AudioDeviceEntry> list_playout_devices(AudioDeviceController& adm);

// Chooses and sets the recording device for `input`, then the playout device for `output`
// (each only when given; a direction with no device at all is left as it is). With `restart`
// a running direction is stopped, switched and started again. A failure is logged with the
// label "microphone" or "speaker" and answered as "<label>: <error>"; a microphone failure
// leaves the speaker untouched. Blocks on the controller.
Result<void> select_huddle_devices(AudioDeviceController& adm, const LogSink& log,
                                   const std::optional<std::string>& input,
                                   const std::optional<std::string>& output, bool restart);

// A hold on the audio device, prepared for a call, and how the call's echo cancellation and
// noise suppression are done ("Hardware" or "Software").
struct PreparedDevices {
    PlatformAudioHandle devices;
    std::string echo_cancellation;
    std::string noise_suppression;
};

// Obtains the shared audio device, selects the wanted devices (no restart) and reads the
// processing modes; logs "devices ready, ...". Errors are logged and answered with their
// label ("audio devices: ...", "microphone: ...", "speaker: ..."); on an error the hold is
// given up. Blocks.
Result<PreparedDevices> prepare_huddle_devices(RoomClient& rooms, const LogSink& log,
                                               const std::optional<std::string>& input,
                                               const std::optional<std::string>& output);

// The device switch of a live call: "not in a call" without one; else the session's devices
// are selected with a restart on a job that borrows a hold (waited for at most
// kDeviceJobLimit, while the slot is held). Answers null or the error text. Any thread.
Result<Json> huddle_audio_use(HuddleAudioState& state, const std::optional<std::string>& input,
                              const std::optional<std::string>& output);

} // namespace corvantile
