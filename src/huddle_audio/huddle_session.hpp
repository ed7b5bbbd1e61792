#pragma once

#include "base/log.hpp"
#include "base/task.hpp"
#include "huddle_audio/fifo_slot.hpp"
#include "huddle_audio/huddle_jobs.hpp"
#include "platform/page_call.hpp"
#include "platform/room_client.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvantile {

// How long a room close and each device job may hold the huddle slot.
inline constexpr std::chrono::milliseconds kRoomCloseLimit{5000};
inline constexpr std::chrono::milliseconds kDeviceJobLimit{5000};

// The handle of the task that reads a session's room events. The task sends through
// send_if_live; once abort() has returned it sends nothing more, and its stream has ended.
// Any thread.
class RoomEventsTask {
public:
    explicit RoomEventsTask(std::shared_ptr<RoomEventStream> events)
        : m_events(std::move(events)) {}
    // Runs `send` unless the task was aborted; an abort waits for a send under way.
    bool send_if_live(const std::function<void()>& send);
    void abort();
    bool aborted() const;

private:
    mutable std::mutex m_mutex;
    bool m_aborted = false;
    std::shared_ptr<RoomEventStream> m_events;
};

// The live huddle. Owned by the slot.
struct HuddleSession {
    std::shared_ptr<LocalAudioTrack> microphone;
    std::shared_ptr<Room> room;
    PlatformAudioHandle devices;
    std::shared_ptr<Channel> events;
    std::shared_ptr<RoomEventsTask> event_task;
    std::uint64_t id = 0;
};

// The huddle's messages to the page.
struct HuddleLinkEvent {
    std::string state; // "live", "reconnecting", "closed"
    std::optional<std::string> reason;
};
struct HuddleMicEvent {
    bool live = false;
};
using HuddleEvent = std::variant<HuddleLinkEvent, HuddleMicEvent>;

// {"kind":"link","state":...,"reason":...} or {"kind":"mic","live":...}, compact, members in
// that order.
std::string huddle_event_json(const HuddleEvent& event);

// Sends the event on the channel; a page that has gone (a failing or missing channel) is
// ignored. Any thread.
void send_huddle_event(Channel* channel, const HuddleEvent& event);

// "huddle audio: <text> (T-2118)": the form of every huddle log line.
std::string huddle_log_line(std::string_view text);

// Logs "device thread: <error>" and answers that text.
std::string log_huddle_task_error(const LogSink& log, std::string_view error);
// Logs "<label>: <error>" and answers that text.
std::string log_huddle_error(const LogSink& log, std::string_view label, std::string_view error);

// What the huddle's commands and closes share, for the whole launch.
struct HuddleAudioState {
    HuddleAudioState(std::shared_ptr<RoomClient> rooms, LogSink log = app_log_sink(),
                     std::shared_ptr<JobClock> clock = std::make_shared<SteadyJobClock>(),
                     TaskSpawner spawn = spawn_detached)
        : rooms(std::move(rooms)), log(std::move(log)), clock(std::move(clock)),
          spawn(std::move(spawn)) {}

    // The live huddle. Every command and close that reads or changes it holds the slot, in
    // the order they asked for it.
    FifoSlot<std::optional<HuddleSession>> slot;
    // The next session's id; the first of a launch is 1, and none is used twice.
    std::atomic<std::uint64_t> next_session_id{1};

    std::shared_ptr<RoomClient> rooms;
    LogSink log;
    std::shared_ptr<JobClock> clock;
    // Starts the device jobs, the room closes and the room-events tasks.
    TaskSpawner spawn;
};

// Gives up one hold on the audio device on a job of its own and waits for it (at most
// kDeviceJobLimit); a job that fails or runs late is logged as a device-thread error and not
// tried again (a late job still drops the hold when it ends). Any thread.
void release_huddle_devices(HuddleAudioState& state, PlatformAudioHandle devices);

// Asks the room to close and drops it and the microphone, on one job waited for at most
// kRoomCloseLimit (the outcome ignored): a library whose threads wait on a sound server that has
// gone never returns from a close or a drop, which then keeps only the job, and a late job drops
// them when it ends. Either may be null. Any thread.
void close_room_bounded(HuddleAudioState& state, std::shared_ptr<Room> room,
                        std::shared_ptr<LocalAudioTrack> microphone = nullptr);

// Tears one session down, in order: its room-events task is aborted, its room closed and its
// microphone and room dropped (close_room_bounded), the devices released, "session <id> closed
// (<reason>)" logged, and the channel dropped. Sends nothing to the page. The caller holds the
// slot.
void shutdown_huddle_session(HuddleAudioState& state, HuddleSession session,
                             std::string_view reason);

// Ends the live huddle, if any: the page gets link "closed" with the reason "left" (the
// `reason` goes only into the log), then the session is shut down. Nothing at all without a
// session. Blocks behind whatever holds the slot. Any thread.
void close_huddle_session(HuddleAudioState& state, std::string_view reason);

} // namespace corvantile
