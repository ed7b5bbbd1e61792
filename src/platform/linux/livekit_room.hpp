#pragma once

#include "platform/linux/livekit_ffi.hpp"
#include "platform/room_client.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace corvantile {

// How long a thread waits for the library's answer before it gives the request up. The huddle's
// own limits are shorter and decide what the page is told; these free the thread that waits
// should the library never answer at all.
inline constexpr std::chrono::milliseconds kConnectAnswerLimit{30000};
inline constexpr std::chrono::milliseconds kPublishAnswerLimit{30000};
inline constexpr std::chrono::milliseconds kCloseAnswerLimit{10000};
inline constexpr std::chrono::milliseconds kStatsAnswerLimit{10000};

// The name of the library's disconnect reason ("ServerShutdown", ...).
std::string disconnect_reason_name(int reason);

// What a room needs of the platform audio device: its handle for the microphone's source, and
// word of the streams it starts on the sound server, which the device choice may have to move.
struct PlatformAudioLink {
    std::function<std::uint64_t()> handle;
    // The microphone's source records from now on. Called on the publishing thread.
    std::function<void()> recording_started;
    // A remote track is played from now on. Called on a thread of its own.
    std::function<void()> playout_started;
};

// One connection to a room on the library: what it knows of the room (the remote
// participants, their publications and subscribed tracks, by their handles) is kept from the
// connect's answer and the room's events, which also go, translated, to the room's one event
// stream. Any thread.
class LiveKitRoom : public Room, public std::enable_shared_from_this<LiveKitRoom> {
public:
    // Waits at most `answer_limit` for the library's answer; a room that comes after that is
    // handed back to the library as soon as it comes.
    static Result<ConnectedRoom>
    connect(std::shared_ptr<LiveKitFfi> ffi, const std::string& url, const std::string& token,
            const RoomOptions& options, PlatformAudioLink platform_audio,
            std::chrono::milliseconds answer_limit = kConnectAnswerLimit);
    ~LiveKitRoom() override;

    std::vector<RemoteParticipant> remote_participants() override;
    void subscribe(const std::string& participant_identity,
                   const std::string& publication_sid) override;
    Result<std::shared_ptr<LocalAudioTrack>>
    publish_device_audio(const std::string& name, const AudioPublishSettings& settings) override;
    Result<std::vector<StatsReport>> receiver_stats(const std::string& participant_identity,
                                                    const std::string& publication_sid) override;
    Result<void> close() override;

    struct State;

private:
    explicit LiveKitRoom(std::shared_ptr<LiveKitFfi> ffi, std::shared_ptr<State> state)
        : m_ffi(std::move(ffi)), m_state(std::move(state)) {}

    std::shared_ptr<LiveKitFfi> m_ffi;
    std::shared_ptr<State> m_state;
};

// A statistics report of the library in the huddle's terms; none for the types the huddle does
// not read.
std::optional<StatsReport> livekit_stats_report(const livekit::proto::RtcStats& stats);

// Asks the library for a track's statistics and waits for its answer.
Result<std::vector<StatsReport>> livekit_track_stats(LiveKitFfi& ffi, std::uint64_t track_handle);

} // namespace corvantile
