#pragma once

#include "base/log.hpp"
#include "platform/linux/livekit_ffi.hpp"
#include "platform/linux/livekit_room.hpp"
#include "platform/platform_audio.hpp"
#include "platform/room_client.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace corvantile {

// The audio device controller on the room client library's platform audio. The library has
// fewer calls than the controller; each controller call maps as follows:
//
// | controller call                           | the library                                  |
// |-------------------------------------------|----------------------------------------------|
// | acquire_platform_adm                      | NewPlatformAudio (keeps its handle)          |
// | release_platform_adm                      | gives the platform audio handle back         |
// | set_adm_recording_enabled / _playout_     | none: the module enables both; true          |
// | recording_devices / playout_devices       | GetAudioDevices, the length of its list      |
// | recording_device(i) / playout_device(i)   | entry i of that list: GUID (empty when it    |
// |                                           | has none) and name                           |
// | set_recording_device / set_playout_device | SetRecordingDevice / SetPlayoutDevice by the |
// |                                           | GUID; a device without one (PulseAudio's,    |
// |                                           | which the library cannot choose) is chosen   |
// |                                           | on the sound server: its running streams are |
// |                                           | moved there now, later ones when they start  |
// |                                           | (pulse_streams.hpp); false when the server   |
// |                                           | has no such device                           |
// | recording_is_initialized                  | none: the module records once the microphone |
// |                                           | is published; true from then until           |
// |                                           | stop_recording, again after start            |
// | stop_recording / start_recording          | StopRecording / StartRecording               |
// | init_recording                            | none: true                                   |
// | playout_is_initialized                    | none: false, so a speaker switch is          |
// |                                           | SetPlayoutDevice alone                       |
// | stop_ / init_ / start_playout             | none: true (not reached)                     |
// | builtin_aec/agc/ns_is_available           | none: false, so echo and noise are "Software"|
// |                                           | (the call's own processing does them)        |
// | enable_builtin_aec/agc/ns                  | none: true                                   |
//
// The microphone, later, is an audio source of type PLATFORM with this handle and
// CreateAudioTrack "microphone". Blocking calls; one caller at a time.
class LiveKitAudioDevices : public AudioDeviceController {
public:
    explicit LiveKitAudioDevices(std::function<Result<std::shared_ptr<LiveKitFfi>>()> load)
        : m_load(std::move(load)) {}

    bool acquire_platform_adm() override;
    void release_platform_adm() override;
    bool set_adm_recording_enabled(bool) override { return true; }
    bool set_adm_playout_enabled(bool) override { return true; }
    std::int16_t recording_devices() override;
    std::int16_t playout_devices() override;
    std::optional<AudioDeviceEntry> recording_device(std::int16_t index) override;
    std::optional<AudioDeviceEntry> playout_device(std::int16_t index) override;
    bool set_recording_device(const AudioDeviceEntry& device) override;
    bool set_playout_device(const AudioDeviceEntry& device) override;
    bool recording_is_initialized() override;
    bool playout_is_initialized() override { return false; }
    bool stop_recording() override;
    bool init_recording() override { return true; }
    bool start_recording() override;
    bool stop_playout() override { return true; }
    bool init_playout() override { return true; }
    bool start_playout() override { return true; }
    bool builtin_aec_is_available() override { return false; }
    bool builtin_agc_is_available() override { return false; }
    bool builtin_ns_is_available() override { return false; }
    bool enable_builtin_aec(bool) override { return true; }
    bool enable_builtin_agc(bool) override { return true; }
    bool enable_builtin_ns(bool) override { return true; }

    // The platform audio handle while acquired (0 otherwise), for the microphone's source.
    std::uint64_t handle() const;
    // The microphone's source records from now on; a recording device chosen on the sound
    // server gets its stream.
    void recording_started();
    // A remote track plays from now on; a playout device chosen on the sound server gets its
    // stream.
    void playout_started();

private:
    struct Lists {
        std::vector<AudioDeviceEntry> recording, playout;
        // The library's index of each entry, for a device without a GUID.
        std::vector<std::uint32_t> recording_index, playout_index;
    };
    std::optional<Lists> read_lists();
    bool set_device(const AudioDeviceEntry& device, bool recording);
    // Sends a request about the acquired device: `fill` writes it for the device's handle while
    // the lock is held, and it goes out once the lock is let go (the library may call back
    // meanwhile). None while no device is acquired or when the library refused it.
    using FillRequest = std::function<void(livekit::proto::FfiRequest&, std::uint64_t handle)>;
    std::optional<livekit::proto::FfiResponse> request_for_device(const FillRequest& fill);

    std::function<Result<std::shared_ptr<LiveKitFfi>>()> m_load;
    mutable std::mutex m_mutex;
    std::shared_ptr<LiveKitFfi> m_ffi;
    std::uint64_t m_handle = 0;
    bool m_recording = false;
    Lists m_lists;
    // The devices chosen on the sound server (by the library's names), for streams that start
    // later.
    std::optional<std::string> m_sound_server_recording;
    std::optional<std::string> m_sound_server_playout;
};

// The room client on the library, loaded at the first huddle. The library's own log lines go to
// `log` once it is loaded (the standard error when none is given).
//
// The library's audio device module connects to the sound server once, when it is made, and the
// library keeps it from the first connected room until the process ends: after the sound server
// restarts (PulseAudio or PipeWire restarted on the desktop) the module has no server, and a call
// on it would join without sound while the library's threads wait on the lost server (its leave
// then runs into the limits). A hold is therefore obtained only while the module's connection is
// still on the server: once it was seen there and is gone, obtain_platform_audio answers
// kSoundServerRestarted (without asking the library, once a room has connected).
class LiveKitRoomClient : public RoomClient {
public:
    explicit LiveKitRoomClient(RoomClientLibraryPaths paths, LogSink log = nullptr);
    Result<PlatformAudioHandle> obtain_platform_audio() override;
    static constexpr const char* kSoundServerRestarted =
        "the sound server has restarted since the first call; call audio comes back once "
        "Corvantile restarts";
    // The name the library's audio device module gives its connection to the sound server.
    static constexpr const char* kModuleClientName = "WEBRTC VoiceEngine";
    Result<ConnectedRoom> connect(const std::string& url, const std::string& token,
                                  const RoomOptions& options) override;

    // How long a connect waits for the library's answer (kConnectAnswerLimit); a test's own,
    // so that it need not wait for the real limit. Before the first connect.
    void set_connect_answer_limit(std::chrono::milliseconds limit) { m_connect_limit = limit; }

private:
    // In this order: the devices load the library through m_load.
    std::function<Result<std::shared_ptr<LiveKitFfi>>()> m_load;
    std::shared_ptr<LiveKitAudioDevices> m_devices;
    PlatformAudioSharing m_sharing;
    std::chrono::milliseconds m_connect_limit = kConnectAnswerLimit;
    // Whether the module's connection was ever seen on the sound server, and whether a room
    // has connected (from then on the library keeps the module).
    std::mutex m_module_mutex;
    bool m_module_seen = false;
    bool m_room_connected = false;
};

} // namespace corvantile
