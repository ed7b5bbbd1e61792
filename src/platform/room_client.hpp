#pragma once

// The audio-call room client: a connection to a media room, the room's events, and the
// computer's audio devices through the client's platform audio device module. Plain C++; the
// backend that speaks to the room client library lives in linux/, a fake in tests/test_support.

#include "base/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvantile {

// One device of the platform audio device module as it lists it. The GUID is the stable key;
// some sound servers report none (empty), and such a device is known by its name alone.
struct AudioDeviceEntry {
    std::string guid;
    std::string name;
    bool operator==(const AudioDeviceEntry&) const = default;
};

// Whether two entries name the same device: equal GUIDs, or equal names when neither has one.
bool same_audio_device(const AudioDeviceEntry& a, const AudioDeviceEntry& b);

// The platform audio device module, call for call as the huddle's device preparation makes
// them. Every call blocks the calling thread and answers success (or availability), a count or
// an entry; none throws. Callers make one call at a time (the shared handle's users are
// serialised by the huddle); the implementation may be called from any thread.
class AudioDeviceController {
public:
    virtual ~AudioDeviceController() = default;

    // Takes the module; false when it cannot be had. Undone by release_platform_adm.
    virtual bool acquire_platform_adm() = 0;
    virtual void release_platform_adm() = 0;

    virtual bool set_adm_recording_enabled(bool on) = 0;
    virtual bool set_adm_playout_enabled(bool on) = 0;

    // Device counts, and the entry at an index below the count (none when the module gives
    // none for it).
    virtual std::int16_t recording_devices() = 0;
    virtual std::int16_t playout_devices() = 0;
    virtual std::optional<AudioDeviceEntry> recording_device(std::int16_t index) = 0;
    virtual std::optional<AudioDeviceEntry> playout_device(std::int16_t index) = 0;
    // Chooses the device by its GUID, or by its name when its GUID is empty. False when the
    // module does not know it.
    virtual bool set_recording_device(const AudioDeviceEntry& device) = 0;
    virtual bool set_playout_device(const AudioDeviceEntry& device) = 0;

    virtual bool recording_is_initialized() = 0;
    virtual bool playout_is_initialized() = 0;
    virtual bool stop_recording() = 0;
    virtual bool init_recording() = 0;
    virtual bool start_recording() = 0;
    virtual bool stop_playout() = 0;
    virtual bool init_playout() = 0;
    virtual bool start_playout() = 0;

    // The built-in (hardware or system) processors of the module.
    virtual bool builtin_aec_is_available() = 0;
    virtual bool builtin_agc_is_available() = 0;
    virtual bool builtin_ns_is_available() = 0;
    virtual bool enable_builtin_aec(bool on) = 0;
    virtual bool enable_builtin_agc(bool on) = 0;
    virtual bool enable_builtin_ns(bool on) = 0;
};

// One hold on the platform audio device (see PlatformAudioSharing in platform_audio.hpp). The
// device stays acquired while any hold exists; dropping the last one releases it, on the
// thread that drops it (which then blocks for the release).
class PlatformAudio {
public:
    virtual ~PlatformAudio() = default;
    // The module, for the holder's calls. Valid while the hold is.
    virtual AudioDeviceController& controller() = 0;
};
using PlatformAudioHandle = std::shared_ptr<PlatformAudio>;

enum class TrackKind { Audio, Video };
enum class TrackSource { Unknown, Camera, Microphone, ScreenShare, ScreenShareAudio };

// A track that a remote participant published.
struct RemoteTrackPublication {
    std::string sid;
    TrackKind kind = TrackKind::Audio;
    TrackSource source = TrackSource::Unknown;
    // Whether its track is subscribed and is an audio track (its receiver has statistics).
    bool subscribed_audio = false;
};

// One member of a media statistics report: absent (null), text, unsigned or signed whole
// number, float or boolean.
using StatsValue =
    std::variant<std::monostate, std::string, std::uint64_t, std::int64_t, double, bool>;

// One media statistics report as the client gives it: its type ("inbound-rtp", ...) and its
// members by their standard names ("timestamp" in microseconds, enumerations as their names:
// "InProgress", "Relay", "Tls"...). A member the report does not have is missing.
struct StatsReport {
    std::string type;
    std::map<std::string, StatsValue, std::less<>> members;
};

// How a local audio track is published.
struct AudioPublishSettings {
    TrackSource source = TrackSource::Microphone;
    // Discontinuous transmission, and redundant audio.
    bool dtx = false;
    bool red = true;
    std::uint64_t max_bitrate = 0;
};

struct RemoteParticipant {
    std::string identity;
    std::vector<RemoteTrackPublication> publications;
};

// What the room reports, reduced to the events the huddle acts on.
namespace room_event {
struct TrackPublished {
    std::string participant_identity;
    RemoteTrackPublication publication;
};
struct TrackSubscriptionFailed {
    std::string participant_identity;
    std::string error;
};
struct Reconnecting {};
struct Reconnected {};
struct Disconnected {
    // The name of the client's disconnect reason ("ServerShutdown", ...).
    std::string reason;
};
// The sound server that carries the call's audio went away (stopped, restarted or crashed):
// the room may still be connected, but the call has no sound and never gets it back. The last
// event of its stream.
struct SoundServerLost {};
// Anything else the room reported.
struct Other {};
} // namespace room_event

using RoomEvent =
    std::variant<room_event::TrackPublished, room_event::TrackSubscriptionFailed,
                 room_event::Reconnecting, room_event::Reconnected, room_event::Disconnected,
                 room_event::SoundServerLost, room_event::Other>;

// The room's events, in the order the client reports them. One reader.
class RoomEventStream {
public:
    virtual ~RoomEventStream() = default;
    // Waits for the next event; none once the stream has ended (the client closed it, or
    // close() was called). Any thread.
    virtual std::optional<RoomEvent> next() = 0;
    // Ends the stream: a waiting next() returns none, and so does every later one. Returns at
    // once. Any thread.
    virtual void close() = 0;
};

// A local audio track (the microphone).
class LocalAudioTrack {
public:
    virtual ~LocalAudioTrack() = default;
    virtual void mute() = 0;
    virtual void unmute() = 0;
    virtual bool muted() const = 0;
    // The statistics of its sender. Blocks until the client answers, which may be never:
    // callers bound the wait themselves.
    virtual Result<std::vector<StatsReport>> sender_stats() = 0;
};

// A connected room. Any thread.
class Room {
public:
    virtual ~Room() = default;
    // The remote participants now in the room, with their publications.
    virtual std::vector<RemoteParticipant> remote_participants() = 0;
    // Asks for a remote publication's media. The outcome comes later as a room event.
    virtual void subscribe(const std::string& participant_identity,
                           const std::string& publication_sid) = 0;
    // Publishes a track named `name` whose audio comes from the platform audio device's
    // recording side (a hold on it must be live). Blocks until the server has answered; the
    // error is the client's text.
    virtual Result<std::shared_ptr<LocalAudioTrack>>
    publish_device_audio(const std::string& name, const AudioPublishSettings& settings) = 0;
    // The statistics of the receiver of a remote participant's subscribed audio track. Blocks
    // like sender_stats.
    virtual Result<std::vector<StatsReport>> receiver_stats(const std::string& participant_identity,
                                                            const std::string& publication_sid) = 0;
    // Leaves the room. Blocks until the client has answered, which may be never: callers
    // bound the wait themselves.
    virtual Result<void> close() = 0;
};

struct RoomOptions {
    bool auto_subscribe = false;
    bool adaptive_stream = false;
    bool end_to_end_encryption = false;
};

struct ConnectedRoom {
    std::shared_ptr<Room> room;
    std::unique_ptr<RoomEventStream> events;
};

// The room client of the process. Any thread.
class RoomClient {
public:
    virtual ~RoomClient() = default;
    // A hold on the platform audio device, shared with any hold that is live; the error is
    // the client's text ("Failed to initialize platform audio"). Blocks for the acquisition.
    virtual Result<PlatformAudioHandle> obtain_platform_audio() = 0;
    // Connects to the room at `url` with `token`. Blocks until the client answers.
    virtual Result<ConnectedRoom> connect(const std::string& url, const std::string& token,
                                          const RoomOptions& options) = 0;
};

// The room client of this build: the room client library's, loaded at its first use, or one
// that has no rooms and no devices in a build without it. Start-up only.
std::unique_ptr<RoomClient> make_room_client();

} // namespace corvantile
