/*
 * Words the huddle's page events and log lines and takes a session down. A close locks the slot,
 * moves the session out, tells the page and then shuts the session down: first the event task,
 * then the room, then the devices. The room and device steps run as jobs with a time limit, so a
 * stuck library delays the slot's release but does not prevent it.
 */
#include "huddle_audio/huddle_session.hpp"

#include "base/json.hpp"

namespace corvantile {

bool RoomEventsTask::send_if_live(const std::function<void()>& send) {
    // The lock is held while `send` runs, which is what makes abort() wait for it. `send` must
    // therefore not call back into this object, as the mutex is not recursive.
    std::lock_guard lock(m_mutex);
    if (m_aborted)
        return false;
    send();
    return true;
}

void RoomEventsTask::abort() {
    std::shared_ptr<RoomEventStream> events;
    {
        std::lock_guard lock(m_mutex);
        m_aborted = true;
        // Taken out under the lock but closed after it is released, so the close never runs with
        // the mutex held. A second abort finds a null pointer and closes nothing.
        events = std::move(m_events);
    }
    // Wakes the task if it waits for an event; it finds itself aborted and ends.
    if (events)
        events->close();
}

bool RoomEventsTask::aborted() const {
    std::lock_guard lock(m_mutex);
    return m_aborted;
}

std::string huddle_event_json(const HuddleEvent& event) {
    OrderedJson json;
    if (const auto* link = std::get_if<HuddleLinkEvent>(&event)) {
        json["kind"] = "link";
        json["state"] = link->state;
        // The member is written even without a reason, as null.
        json["reason"] = link->reason ? OrderedJson(*link->reason) : OrderedJson(nullptr);
    } else {
        json["kind"] = "mic";
        json["live"] = std::get<HuddleMicEvent>(event).live;
    }
    return to_compact(json);
}

void send_huddle_event(Channel* channel, const HuddleEvent& event) {
    if (!channel)
        return;
    try {
        channel->send_text(huddle_event_json(event));
    } catch (...) {
        // The page has gone: nobody is left to tell.
    }
}

std::string huddle_log_line(std::string_view text) {
    std::string line = "huddle audio: ";
    line += text;
    line += " (T-2118)";
    return line;
}

std::string log_huddle_task_error(const LogSink& log, std::string_view error) {
    return log_huddle_error(log, "device thread", error);
}

std::string log_huddle_error(const LogSink& log, std::string_view label, std::string_view error) {
    std::string text(label);
    text += ": ";
    text += error;
    log(huddle_log_line(text));
    return text;
}

void release_huddle_devices(HuddleAudioState& state, PlatformAudioHandle devices) {
    auto outcome =
        run_blocking_job<bool>(state.spawn, *state.clock, kDeviceJobLimit, "huddle devices",
                               [devices = std::move(devices)]() mutable {
                                   // The handle was moved into the job, so this drop happens on
                                   // the job and not on the caller's thread.
                                   devices.reset();
                                   return true;
                               });
    if (const auto* failure = std::get_if<JobFailure>(&outcome))
        (void)log_huddle_task_error(state.log, failure->error);
}

void close_room_bounded(HuddleAudioState& state, std::shared_ptr<Room> room,
                        std::shared_ptr<LocalAudioTrack> microphone) {
    if (!room && !microphone)
        return;
    (void)run_blocking_job<bool>(
        state.spawn, *state.clock, kRoomCloseLimit, "huddle room close",
        [room = std::move(room), microphone = std::move(microphone)]() mutable {
            if (room)
                (void)room->close();
            microphone.reset();
            room.reset();
            return true;
        });
}

void shutdown_huddle_session(HuddleAudioState& state, HuddleSession session,
                             std::string_view reason) {
    // Comes first so that the task no longer sends anything about the room closing below.
    if (session.event_task)
        session.event_task->abort();
    close_room_bounded(state, std::move(session.room), std::move(session.microphone));
    release_huddle_devices(state, std::move(session.devices));
    state.log(huddle_log_line("session " + std::to_string(session.id) + " closed (" +
                              std::string(reason) + ")"));
    session.event_task.reset();
    session.events.reset();
}

void close_huddle_session(HuddleAudioState& state, std::string_view reason) {
    auto slot = state.slot.lock();
    if (!*slot)
        return;
    // Moving from the session leaves the optional engaged, so the reset is what marks the call as
    // ended. The slot stays locked until the shutdown is over, and the next command then finds no
    // session.
    HuddleSession session = std::move(**slot);
    slot->reset();
    // Sent before the shutdown, which may wait up to 5 s for the room and another 5 s for the
    // devices.
    send_huddle_event(session.events.get(), HuddleLinkEvent{"closed", "left"});
    shutdown_huddle_session(state, std::move(session), reason);
}

} // namespace corvantile
