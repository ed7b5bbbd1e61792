/*
 * Brings a huddle call up, follows its room events and takes it down when the room ends it. A join
 * holds the session slot throughout: it closes an earlier call, prepares the devices, connects,
 * subscribes, publishes the microphone if asked, starts the event task and stores the session. The
 * event task passes link changes to the page, and on a final event it starts another task that
 * queues for the slot and shuts the session down. Session ids tie that late shutdown to the call
 * it was meant for.
 */
#include "huddle_audio/huddle_join.hpp"

#include "base/access_token.hpp"
#include "huddle_audio/huddle_devices.hpp"
#include "huddle_audio/huddle_microphone.hpp"

namespace corvantile {

// With owner "u1", audio from "u2" is taken, while audio from "u1" and video from "u2" are not.
bool should_subscribe(std::string_view identity, TrackKind kind, std::string_view owner) {
    return kind != TrackKind::Video && identity != owner;
}

namespace {

// Covers the tracks published before the join. Later ones arrive as TrackPublished events and pass
// the same test in run_huddle_room_events.
void subscribe_present_audio(Room& room, const std::string& owner) {
    for (const auto& participant : room.remote_participants())
        for (const auto& publication : participant.publications)
            if (should_subscribe(participant.identity, publication.kind, owner))
                room.subscribe(participant.identity, publication.sid);
}

// Logs "session <id> <what>", tells the page link "closed" with `page_reason`, and ends the
// session (logged closed with `close_reason`) on a task of its own, unless the task was aborted.
void end_from_room_events(HuddleAudioState& state, const RoomEventsContext& context,
                          const std::string& what, const std::string& page_reason,
                          std::string close_reason) {
    (void)context.task->send_if_live([&] {
        state.log(huddle_log_line("session " + std::to_string(context.session_id) + " " + what));
        send_huddle_event(context.channel.get(), HuddleLinkEvent{"closed", page_reason});
        // The id and the reason are copied into the new task, because the context ends with the
        // event loop.
        const std::uint64_t id = context.session_id;
        try {
            // Ending the session needs the slot, which a join or a close may hold for long, so the
            // wait for it is left to another task.
            state.spawn("huddle disconnect", [&state, id, close_reason = std::move(close_reason)] {
                end_disconnected_session(state, id, close_reason);
            });
        } catch (const std::exception& e) {
            // The session stays in the slot until the page or the shell closes it.
            (void)log_huddle_error(state.log, "disconnect", e.what());
        }
    });
}

} // namespace

Result<Json> huddle_audio_join(HuddleAudioState& state, JoinArgs args,
                               std::shared_ptr<Channel> events) {
    // Held to the end of the join, so a leave asked for meanwhile waits and then closes the
    // session made here.
    auto slot = state.slot.lock();
    if (*slot) {
        // Moving from an optional leaves it engaged, so the reset is what empties the slot. The
        // earlier call is gone from here on, even if this join fails.
        HuddleSession earlier = std::move(**slot);
        slot->reset();
        shutdown_huddle_session(state, std::move(earlier), "rejoin");
    }

    // The bodies of both jobs capture copies, since a job that times out runs on after this call
    // and its arguments are gone.
    auto prepared_job = run_blocking_job<Result<PreparedDevices>>(
        state.spawn, *state.clock, kDeviceJobLimit, "huddle devices",
        [rooms = state.rooms, log = state.log, input = args.input, output = args.output] {
            return prepare_huddle_devices(*rooms, log, input, output);
        });
    if (const auto* failure = std::get_if<JobFailure>(&prepared_job))
        return make_error(log_huddle_task_error(state.log, failure->error));
    auto& prepared_result = std::get<Result<PreparedDevices>>(prepared_job);
    if (!prepared_result)
        return make_error(prepared_result.error());
    PreparedDevices prepared = std::move(*prepared_result);

    RoomOptions options;
    // Automatic subscription is off because should_subscribe decides track by track.
    options.auto_subscribe = false;
    options.adaptive_stream = false;
    options.end_to_end_encryption = false;
    auto connect_job = run_blocking_job<Result<ConnectedRoom>>(
        state.spawn, *state.clock, kJoinConnectLimit, "huddle connect",
        [rooms = state.rooms, url = args.url, token = args.token, options] {
            return rooms->connect(url, token, options);
        });
    std::optional<std::string> connect_error;
    if (const auto* failure = std::get_if<JobFailure>(&connect_job))
        connect_error = failure->error;
    else if (const auto& connected = std::get<Result<ConnectedRoom>>(connect_job); !connected)
        connect_error = connected.error();
    // Both kinds of failure, the job's own and the one connect answers, end here. The token is
    // stripped from the text before it reaches the log or the page.
    if (connect_error) {
        release_huddle_devices(state, std::move(prepared.devices));
        return make_error(
            log_huddle_error(state.log, "join", strip_access_token(*connect_error, args.token)));
    }
    ConnectedRoom connected = std::move(*std::get<Result<ConnectedRoom>>(connect_job));
    std::shared_ptr<Room> room = std::move(connected.room);
    std::shared_ptr<RoomEventStream> room_events = std::move(connected.events);

    subscribe_present_audio(*room, args.owner);

    std::shared_ptr<LocalAudioTrack> microphone;
    if (args.mic) {
        auto track = publish_huddle_microphone(state.log, *room);
        // There is no session yet to shut down, so the room, the devices and the event stream are
        // given up one by one.
        if (!track) {
            close_room_bounded(state, std::move(room));
            release_huddle_devices(state, std::move(prepared.devices));
            room_events.reset();
            return make_error(track.error());
        }
        microphone = std::move(*track);
    }

    HuddleSession session;
    session.id = state.next_session_id.fetch_add(1);
    session.microphone = std::move(microphone);
    session.room = std::move(room);
    session.devices = std::move(prepared.devices);
    // Copied rather than moved, because the event task's context needs the channel too.
    session.events = events;
    session.event_task = std::make_shared<RoomEventsTask>(room_events);
    try {
        RoomEventsContext context{args.owner,         room_events, session.room,
                                  session.event_task, events,      session.id};
        // The task starts before the session is in the slot. If the room disconnects at once,
        // end_disconnected_session waits for the slot this join still holds, and so finds the
        // session stored.
        state.spawn("huddle room events", [&state, context = std::move(context)]() mutable {
            run_huddle_room_events(state, std::move(context));
        });
    } catch (const std::exception& e) {
        const std::string error = log_huddle_error(state.log, "join", e.what());
        // The session already owns the room, devices and microphone, so one shutdown gives them
        // all up.
        shutdown_huddle_session(state, std::move(session), "join failed");
        return make_error(error);
    }

    const bool mic_live = huddle_microphone_live(session);
    send_huddle_event(session.events.get(), HuddleLinkEvent{"live", std::nullopt});
    send_huddle_event(session.events.get(), HuddleMicEvent{mic_live});
    state.log(huddle_log_line("joined, session " + std::to_string(session.id) + ", mic " +
                              (mic_live ? "true" : "false")));
    *slot = std::move(session);

    Json answer = Json::object();
    // Only the devices were moved out of `prepared`, so its strings are still intact.
    answer["echoCancellation"] = prepared.echo_cancellation;
    answer["noiseSuppression"] = prepared.noise_suppression;
    return answer;
}

void run_huddle_room_events(HuddleAudioState& state, RoomEventsContext context) {
    RoomEventsTask& task = *context.task;
    while (auto event = context.events->next()) {
        // Asked after next() returns, since the abort may have come while it was waiting. The
        // event is then dropped.
        if (task.aborted())
            return;
        if (const auto* published = std::get_if<room_event::TrackPublished>(&*event)) {
            if (!should_subscribe(published->participant_identity, published->publication.kind,
                                  context.owner))
                continue;
            // The session owns the room; once it has let go there is nothing to subscribe in.
            if (auto room = context.room.lock())
                room->subscribe(published->participant_identity, published->publication.sid);
        } else if (const auto* failed = std::get_if<room_event::TrackSubscriptionFailed>(&*event)) {
            (void)task.send_if_live([&] {
                // A failed subscription is only logged: the call goes on without that track.
                state.log(huddle_log_line("could not subscribe to " + failed->participant_identity +
                                          ": " + failed->error));
            });
        } else if (std::holds_alternative<room_event::Reconnecting>(*event)) {
            (void)task.send_if_live([&] {
                // The session stays in the slot while the room reconnects, and the page gets
                // "live" again once it has.
                send_huddle_event(context.channel.get(),
                                  HuddleLinkEvent{"reconnecting", std::nullopt});
            });
        } else if (std::holds_alternative<room_event::Reconnected>(*event)) {
            (void)task.send_if_live([&] {
                send_huddle_event(context.channel.get(), HuddleLinkEvent{"live", std::nullopt});
            });
        } else if (const auto* gone = std::get_if<room_event::Disconnected>(&*event)) {
            end_from_room_events(state, context, "disconnected: " + gone->reason, gone->reason,
                                 "disconnected");
            return;
        } else if (std::holds_alternative<room_event::SoundServerLost>(*event)) {
            // The room would carry on without sound: the page is told the call is over, and
            // a new join says why it cannot have sound until the application restarts.
            end_from_room_events(state, context, "lost its sound server", "SoundServerLost",
                                 "sound server gone");
            return;
        }
    }
}

void end_disconnected_session(HuddleAudioState& state, std::uint64_t session_id,
                              std::string_view close_reason) {
    auto slot = state.slot.lock();
    // The slot may have changed hands during the wait. If session 7 disconnects while a rejoin is
    // storing session 8, this finds 8 and leaves it alone.
    if (!*slot || (*slot)->id != session_id)
        return;
    // The slot is emptied first but stays locked through the shutdown, so the next join starts
    // only after this call is down.
    HuddleSession session = std::move(**slot);
    slot->reset();
    shutdown_huddle_session(state, std::move(session), close_reason);
}

} // namespace corvantile
