#pragma once

#include "base/field_reader.hpp"
#include "base/json.hpp"
#include "huddle_audio/huddle_session.hpp"
#include "platform/room_client.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// How long the room client may take to connect.
inline constexpr std::chrono::milliseconds kJoinConnectLimit{20000};

// What the page joins with.
struct JoinArgs {
    std::string url;
    std::string token;
    // A participant whose tracks are never subscribed (the page's own other device).
    std::string owner;
    // Whether the microphone is published during the join.
    bool mic = false;
    std::optional<std::string> input;
    std::optional<std::string> output;

    void read_fields(FieldReader& r) {
        r.required("url", url);
        r.required("token", token);
        r.required("owner", owner);
        r.required("mic", mic);
        r.optional("input", input);
        r.optional("output", output);
    }
};

// The rule for a remote publication: audio of anyone but `owner` (compared byte for byte).
bool should_subscribe(std::string_view identity, TrackKind kind, std::string_view owner);

// Joins the room: an earlier call is shut down ("rejoin"), the devices are prepared, the room
// connected (within kJoinConnectLimit), the audio already there subscribed, the microphone
// published when asked, the room's events followed on a task of their own; the page gets link
// "live" and a mic event. Answers {"echoCancellation": <mode>, "noiseSuppression": <mode>}, or
// the error text after releasing what the join had taken. Holds the slot throughout. Any
// thread.
Result<Json> huddle_audio_join(HuddleAudioState& state, JoinArgs args,
                               std::shared_ptr<Channel> events);

// What a session's room-events task works with.
struct RoomEventsContext {
    // The join's `owner`: never subscribed.
    std::string owner;
    std::shared_ptr<RoomEventStream> events;
    // The session's room, for subscriptions; the session owns it.
    std::weak_ptr<Room> room;
    std::shared_ptr<RoomEventsTask> task;
    std::shared_ptr<Channel> channel;
    std::uint64_t session_id = 0;
};

// Reads one session's room events until the stream ends, the task is aborted, the room
// disconnects or the sound server goes: later audio publications are subscribed by the join's
// rule, failed subscriptions logged, reconnections told to the page, and a disconnect logged,
// told (link "closed" with its reason) and handed to end_disconnected_session on a task of its
// own; so is a lost sound server (reason "SoundServerLost", closed as "sound server gone"). The
// body of the session's room-events task.
void run_huddle_room_events(HuddleAudioState& state, RoomEventsContext context);

// Shuts the stored session down (logged closed with `close_reason`) when it is still session
// `session_id`; a session that was closed or replaced meanwhile is left alone. Any thread.
void end_disconnected_session(HuddleAudioState& state, std::uint64_t session_id,
                              std::string_view close_reason = "disconnected");

} // namespace corvantile
