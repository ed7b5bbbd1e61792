/*
 * Joins a room through the room client library and turns its callbacks into blocking calls and a
 * stream of events. The connect puts a listener in place, sends its request and waits; that
 * listener records the room, its participants and every handle in a State shared under one mutex,
 * then pushes translated events into the queue that the returned stream reads. Publishing, closing
 * and statistics each send a request with a fresh async id and wait, with a limit, for the
 * callback that carries the same id. The room's destructor removes the listener, ends the queue
 * and gives the handles back.
 */
#include "platform/linux/livekit_room.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <utility>

namespace corvantile {

namespace proto = livekit::proto;

namespace {

// The ids the library's answers come back under. Started high, clear of the library's own.
std::uint64_t next_async_id() {
    // The first id is 2^40 = 1099511627776, the next 1099511627777. The counter is atomic and
    // shared by all rooms and tracks of the process, because every listener sees every event and
    // tells its own answer by this id alone.
    static std::atomic<std::uint64_t> next{1ULL << 40};
    return next.fetch_add(1);
}

// Every kind but KIND_VIDEO counts as audio, an unknown one included.
TrackKind kind_of(proto::TrackKind kind) {
    return kind == proto::KIND_VIDEO ? TrackKind::Video : TrackKind::Audio;
}

// A source without a case here becomes Unknown rather than an error, so a publication with a new
// kind of source is still listed.
TrackSource source_of(proto::TrackSource source) {
    switch (source) {
    case proto::SOURCE_CAMERA:
        return TrackSource::Camera;
    case proto::SOURCE_MICROPHONE:
        return TrackSource::Microphone;
    case proto::SOURCE_SCREENSHARE:
        return TrackSource::ScreenShare;
    case proto::SOURCE_SCREENSHARE_AUDIO:
        return TrackSource::ScreenShareAudio;
    default:
        return TrackSource::Unknown;
    }
}

// The inverse of source_of for the four named sources; a source added to one of the two needs its
// case in the other, or it is lost on the way as unknown.
proto::TrackSource proto_source(TrackSource source) {
    switch (source) {
    case TrackSource::Camera:
        return proto::SOURCE_CAMERA;
    case TrackSource::Microphone:
        return proto::SOURCE_MICROPHONE;
    case TrackSource::ScreenShare:
        return proto::SOURCE_SCREENSHARE;
    case TrackSource::ScreenShareAudio:
        return proto::SOURCE_SCREENSHARE_AUDIO;
    default:
        return proto::SOURCE_UNKNOWN;
    }
}

// The room's events for its one reader.
class EventQueue {
public:
    // Blocks until there is an event or the queue has ended. The queue is looked at before the
    // end, so events left by finish() are still handed out: push A, push B, finish gives A, B,
    // then nullopt. After end() the same two are gone and nullopt comes at once.
    std::optional<RoomEvent> next() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_ended || !m_queue.empty(); });
        if (m_queue.empty())
            return std::nullopt;
        RoomEvent event = std::move(m_queue.front());
        m_queue.pop_front();
        return event;
    }
    void push(RoomEvent event) {
        {
            std::lock_guard lock(m_mutex);
            // Once ended, by either side, the queue takes nothing more, so a late event cannot
            // follow the nullopt the reader already got.
            if (m_ended)
                return;
            m_queue.push_back(std::move(event));
        }
        m_cv.notify_all();
    }
    // The reader's close: what is still queued is dropped.
    void end() {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
            m_queue.clear();
        }
        m_cv.notify_all();
    }
    // The library's end of the stream: what came before it (the disconnect, typically, just
    // ahead of it) is still read.
    void finish() {
        {
            std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_cv.notify_all();
    }

private:
    // Guards the queue and the ended flag. It is separate from the room state's mutex, so a reader
    // waiting for events does not hold up calls on the room.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<RoomEvent> m_queue;
    bool m_ended = false;
};

// The reader's end of the queue. It shares ownership, so it can outlive the room: the room's
// destructor ends the queue, and next() then answers nullopt instead of waiting.
class QueueStream : public RoomEventStream {
public:
    explicit QueueStream(std::shared_ptr<EventQueue> queue) : m_queue(std::move(queue)) {}
    std::optional<RoomEvent> next() override { return m_queue->next(); }
    void close() override { m_queue->end(); }

private:
    std::shared_ptr<EventQueue> m_queue;
};

// What a wait on the library's callback came to.
template <class T> struct Awaited {
    std::optional<T> value;
    // The request was refused (no callback will come), or the callback did not come in time.
    bool refused = false;
    // Set only when the request was accepted; with both flags false, `value` holds the callback's
    // answer, which is why callers read it without a further test.
    bool timed_out = false;
};

// Sends a request and waits, at most `limit`, for the one callback of the library that answers
// it. The callers' own limits are shorter; this one frees the waiting thread should the library
// never answer at all.
template <class T>
Awaited<T> await_callback(LiveKitFfi& ffi, std::chrono::milliseconds limit,
                          const std::function<bool(const proto::FfiEvent&)>& is_ours,
                          const std::function<T(const proto::FfiEvent&)>& take,
                          const std::function<bool()>& send) {
    // Shared with the listener, since the library's thread may still be inside the listener when
    // this function gives up and returns. The listener copies `is_ours` and `take` for the same
    // reason.
    auto reply = std::make_shared<FfiReply<T>>();
    // Listening starts before the request is sent: the callback may come before the send returns,
    // and would otherwise be missed.
    const auto listener = ffi.listen([reply, is_ours, take](const proto::FfiEvent& event) {
        if (is_ours(event))
            reply->set(take(event));
    });
    Awaited<T> awaited;
    if (!send()) {
        ffi.unlisten(listener);
        awaited.refused = true;
        return awaited;
    }
    // An answer that came during the send is already stored, so the wait returns at once. The
    // limit counts from here, not from the start of the send.
    awaited.value = reply->wait_for(limit);
    awaited.timed_out = !awaited.value;
    ffi.unlisten(listener);
    return awaited;
}

// Gives handles back to the library, the last first, on a thread of its own: a listener runs
// on the library's thread, which a room's departure may need.
void give_back_handles(LiveKitFfi* library, std::vector<std::uint64_t> handles) {
    // Nothing to give back, so no thread is started.
    if (handles.empty())
        return;
    std::thread([library, handles = std::move(handles)] {
        // An exception that leaves a thread's function ends the process, so it stops here; the
        // handles after the failing one are then not dropped.
        try {
            for (auto it = handles.rbegin(); it != handles.rend(); ++it)
                library->drop_handle(*it);
        } catch (...) {
        }
    }).detach();
}

// Hands a room the connect gave up on back to the library, on a thread of its own, as a leave
// does: the library holds such a room until it is told that someone reads the room's events
// (for 15 s, then it closes it by itself), so it is told that first; then the room is left,
// and its handles are given back.
void hand_back_room(LiveKitFfi* library, std::uint64_t room, std::vector<std::uint64_t> handles) {
    std::thread([library, room, handles = std::move(handles)]() mutable {
        try {
            proto::FfiRequest ready;
            ready.mutable_ready_for_room_event()->set_room_handle(room);
            (void)library->request(ready);
            // The leave is waited for, up to kCloseAnswerLimit, so that the handles are not pulled
            // away while the library is still busy with it.
            const std::uint64_t async_id = next_async_id();
            proto::FfiRequest leave;
            leave.mutable_disconnect()->set_room_handle(room);
            leave.mutable_disconnect()->set_request_async_id(async_id);
            leave.mutable_disconnect()->set_reason(proto::CLIENT_INITIATED);
            (void)await_callback<bool>(
                *library, kCloseAnswerLimit,
                [async_id](const proto::FfiEvent& e) {
                    return e.has_disconnect() && e.disconnect().async_id() == async_id;
                },
                [](const proto::FfiEvent&) { return true; },
                [&] { return bool(library->request(leave)); });
        } catch (...) {
        }
        // Reached whether the leave was answered, refused, timed out or threw: the handles are
        // ours to return in each case.
        give_back_handles(library, std::move(handles));
    }).detach();
}

} // namespace

// The position in the table is the library's numeric reason, so the order of the names matters: 2
// gives "DuplicateIdentity", 16 gives "AgentError". A number outside the table, such as -1 or 17,
// gives "UnknownReason".
std::string disconnect_reason_name(int reason) {
    static constexpr std::array<const char*, 17> kNames = {
        "UnknownReason",      "ClientInitiated", "DuplicateIdentity", "ServerShutdown",
        "ParticipantRemoved", "RoomDeleted",     "StateMismatch",     "JoinFailure",
        "Migration",          "SignalClose",     "RoomClosed",        "UserUnavailable",
        "UserRejected",       "SipTrunkFailure", "ConnectionTimeout", "MediaFailure",
        "AgentError"};
    if (reason < 0 || static_cast<std::size_t>(reason) >= kNames.size())
        return kNames[0];
    return kNames[static_cast<std::size_t>(reason)];
}

// What the room, its listener and a connect still under way share. It is held by shared_ptr
// because the listener can outlive the connect call that made it, when that call gave up waiting.
struct LiveKitRoom::State {
    struct Publication {
        // The library's handle for the publication, which subscribe() names in its request; it is
        // not the handle of the track, which exists only once subscribed.
        std::uint64_t handle = 0;
        TrackKind kind = TrackKind::Audio;
        TrackSource source = TrackSource::Unknown;
        // The subscribed track's handle, 0 while none.
        std::uint64_t track = 0;
        // Meaningful only while `track` is not 0: an unsubscribe resets the handle and leaves this
        // as it was.
        TrackKind track_kind = TrackKind::Audio;
    };
    struct Participant {
        // Publications by sid, in the order they came.
        std::vector<std::pair<std::string, Publication>> publications;
        // Answers null for an unknown sid. The pointer goes into the vector, so it holds only
        // until a publication is added or removed; use it under the lock and do not keep it.
        Publication* find(const std::string& sid) {
            for (auto& [s, p] : publications)
                if (s == sid)
                    return &p;
            return nullptr;
        }
    };

    // Guards the room, the participants, the handles and the abandoned flag, which the library's
    // threads and callers both touch. Release it before calling the library: the room's listener
    // takes it too, and would be held up for as long as the call lasts.
    std::mutex mutex;
    // 0 until the connect is answered with a room; the listener ignores room events while it is 0.
    std::uint64_t room = 0;
    std::uint64_t local_participant = 0;
    // A vector rather than a map, so that participants are listed in the order they came; lookups
    // walk it.
    std::vector<std::pair<std::string, Participant>> participants;
    // Every handle the library gave us, given back when the room goes.
    std::vector<std::uint64_t> handles;
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
    // The id to unlisten with, written by connect before it sends the request, so it is set by the
    // time an answer to that request can read it.
    std::uint64_t listener = 0;
    // Hooks to the platform's audio. One of them may be empty, so each is tested before it is
    // called.
    PlatformAudioLink platform_audio;
    // The connect was given up: a room that comes later is given back at once.
    bool abandoned = false;

    // Finds the participant or appends an empty one, so a track event that arrives for an identity
    // not yet seen still has a place to go. Appending may move the others: a reference from an
    // earlier call does not survive it.
    Participant& participant(const std::string& identity) {
        for (auto& [id, p] : participants)
            if (id == identity)
                return p;
        participants.emplace_back(identity, Participant{});
        return participants.back().second;
    }

    // Takes the handle into `handles` as well as into the publication: the first copy is for
    // giving it back, the second for subscribing. The caller holds the lock.
    void add_publication(const std::string& identity, const proto::OwnedTrackPublication& owned) {
        handles.push_back(owned.handle().id());
        Publication publication;
        publication.handle = owned.handle().id();
        publication.kind = kind_of(owned.info().kind());
        publication.source = source_of(owned.info().source());
        participant(identity).publications.emplace_back(owned.info().sid(), publication);
    }

    // Keeps what the event changes, and answers the huddle's view of it. Under the lock.
    RoomEvent take(const proto::RoomEvent& event) {
        if (event.has_track_published()) {
            const auto& published = event.track_published();
            add_publication(published.participant_identity(), published.publication());
            const auto& info = published.publication().info();
            // The last field is false because a publication just announced has no subscribed track
            // yet.
            return room_event::TrackPublished{
                published.participant_identity(),
                {info.sid(), kind_of(info.kind()), source_of(info.source()), false}};
        }
        if (event.has_track_subscription_failed()) {
            const auto& failed = event.track_subscription_failed();
            return room_event::TrackSubscriptionFailed{failed.participant_identity(),
                                                       failed.error()};
        }
        if (event.has_reconnecting())
            return room_event::Reconnecting{};
        if (event.has_reconnected())
            return room_event::Reconnected{};
        if (event.has_disconnected())
            return room_event::Disconnected{
                disconnect_reason_name(static_cast<int>(event.disconnected().reason()))};
        if (event.has_participant_connected()) {
            const auto& owned = event.participant_connected().info();
            handles.push_back(owned.handle().id());
            (void)participant(owned.info().identity());
        } else if (event.has_participant_disconnected()) {
            const auto& identity = event.participant_disconnected().participant_identity();
            // Forgets the participant with its publications. Their handles stay in `handles` and
            // go back with the room.
            std::erase_if(participants, [&](const auto& p) { return p.first == identity; });
        } else if (event.has_track_unpublished()) {
            const auto& gone = event.track_unpublished();
            auto& publications = participant(gone.participant_identity()).publications;
            std::erase_if(publications,
                          [&](const auto& p) { return p.first == gone.publication_sid(); });
        } else if (event.has_track_subscribed()) {
            const auto& subscribed = event.track_subscribed();
            // Recorded before the lookup, so the track's handle is given back even if no
            // publication with that sid is known.
            handles.push_back(subscribed.track().handle().id());
            if (auto* publication = participant(subscribed.participant_identity())
                                        .find(subscribed.track().info().sid())) {
                publication->track = subscribed.track().handle().id();
                publication->track_kind = kind_of(subscribed.track().info().kind());
            }
            // Off the library's thread: the sound server is asked, with a time limit.
            if (platform_audio.playout_started)
                std::thread([started = platform_audio.playout_started] {
                    // The thread works on its own copy of the hook and does not touch the state,
                    // which may be gone by then. Exceptions stop here, as one leaving the thread
                    // would end the process.
                    try {
                        started();
                    } catch (...) {
                    }
                }).detach();
        } else if (event.has_track_unsubscribed()) {
            const auto& gone = event.track_unsubscribed();
            // Back to 0, which remote_participants() and receiver_stats() read as not subscribed.
            // The track's handle stays in `handles`.
            if (auto* publication = participant(gone.participant_identity()).find(gone.track_sid()))
                publication->track = 0;
        }
        // Joins, departures, unpublished tracks and changed subscriptions only update the state
        // above; the reader gets Other for them, as for an event this function does not know.
        return room_event::Other{};
    }
};

// Blocks for at most about `answer_limit` on the answer, besides the requests themselves. On
// success the caller gets the room and the stream of its events; every error is returned as a
// sentence, with no room left to the caller.
Result<ConnectedRoom> LiveKitRoom::connect(std::shared_ptr<LiveKitFfi> ffi, const std::string& url,
                                           const std::string& token, const RoomOptions& options,
                                           PlatformAudioLink platform_audio,
                                           std::chrono::milliseconds answer_limit) {
    // Refused before a listener or a request exists, so there is nothing to undo.
    if (options.end_to_end_encryption)
        return make_error("end-to-end encryption is not offered");
    // The listener holds this state by shared_ptr and the state holds only the listener's id, so
    // there is no cycle: removing the listener lets go of its share.
    auto state = std::make_shared<State>();
    state->platform_audio = std::move(platform_audio);
    const std::uint64_t async_id = next_async_id();
    auto reply = std::make_shared<FfiReply<proto::ConnectCallback>>();
    // The library is never unloaded (see LiveKitFfi::load): its address stays valid.
    LiveKitFfi* library = ffi.get();
    // In place before the request: the answer and the room's first events may come before
    // the request call returns, on the library's threads.
    state->listener = ffi->listen([state, reply, async_id, library](const proto::FfiEvent& event) {
        if (event.has_connect() && event.connect().async_id() == async_id) {
            const auto& connected = event.connect();
            // An answer with an error has no result: the room stays 0 and no handle is recorded,
            // and the waiting connect reads the error from the reply.
            if (connected.has_result()) {
                std::lock_guard lock(state->mutex);
                const auto& result = connected.result();
                state->room = result.room().handle().id();
                state->local_participant = result.local_participant().handle().id();
                // The room's handle goes in first, ahead of the local participant, the others and
                // their publications. Handles are dropped from the back, so the room's own, whose
                // return leaves the room, is the last to go.
                state->handles.push_back(state->room);
                state->handles.push_back(state->local_participant);
                // Those already in the room come with the answer, not as events, so they are
                // entered here in the same way as later arrivals.
                for (const auto& present : result.participants()) {
                    state->handles.push_back(present.participant().handle().id());
                    const auto& identity = present.participant().info().identity();
                    (void)state->participant(identity);
                    for (const auto& publication : present.publications())
                        state->add_publication(identity, publication);
                }
            }
            bool abandoned = false;
            std::uint64_t room = 0;
            std::vector<std::uint64_t> late;
            {
                std::lock_guard lock(state->mutex);
                abandoned = state->abandoned;
                if (abandoned) {
                    // With the room back at 0, room events that still reach this listener fail the
                    // test further down and are ignored.
                    room = std::exchange(state->room, 0);
                    late = std::move(state->handles);
                    state->handles.clear();
                }
            }
            if (abandoned) {
                // The connect was given up before the library answered: the room it brought
                // is left at once, off the library's thread, and nobody listens for it any
                // more. (A listener may remove itself: none runs under the library's lock.)
                if (room != 0)
                    hand_back_room(library, room, std::move(late));
                library->unlisten(state->listener);
                return;
            }
            // Only after the state is filled: the connect wakes on this and reads the room's
            // handle from the state.
            reply->set(connected);
            return;
        }
        if (!event.has_room_event())
            return;
        std::optional<RoomEvent> translated;
        bool ended = false;
        {
            std::lock_guard lock(state->mutex);
            // Each listener gets the events of the whole process, so those of other rooms are
            // sorted out by handle.
            if (state->room == 0 || event.room_event().room_handle() != state->room)
                return;
            ended = event.room_event().has_eos();
            // The end of the stream is no event for the reader, so nothing is translated for it;
            // `translated` is filled exactly when `ended` is false, which the push below relies
            // on.
            if (!ended)
                translated = state->take(event.room_event());
        }
        if (ended)
            state->events->finish();
        else
            state->events->push(std::move(*translated));
    });

    // Ahead of the request, as the library may quote the token in a log line while it is still
    // connecting.
    ffi->hide_in_log(token);
    proto::FfiRequest request;
    auto* connect = request.mutable_connect();
    connect->set_url(url);
    connect->set_token(token);
    connect->set_request_async_id(async_id);
    auto* room_options = connect->mutable_options();
    room_options->set_auto_subscribe(options.auto_subscribe);
    room_options->set_adaptive_stream(options.adaptive_stream);
    auto sent = ffi->request(request);
    // A refused request gets no callback, so the listener would wait for nothing; removing it also
    // frees the state it holds.
    if (!sent) {
        ffi->unlisten(state->listener);
        return make_error(sent.error());
    }
    auto answer = reply->wait_for(answer_limit);
    if (!answer) {
        std::vector<std::uint64_t> late;
        {
            std::lock_guard lock(state->mutex);
            // Set under the lock that the listener reads it with, so an answer handled after this
            // block finds the flag and does not leave a joined room behind.
            state->abandoned = true;
            // It may have come just now, after the wait gave up.
            late = std::move(state->handles);
            state->handles.clear();
        }
        if (!late.empty()) {
            ffi->unlisten(state->listener);
            hand_back_room(library, late.front(), std::move(late));
        }
        // Otherwise the listener stays until the library answers after all: a room that
        // comes then must be handed back, or the library would keep it joined for good.
        return make_error("the connect was not answered");
    }
    // The library answered without a room, so there are no handles to return and only the listener
    // has to go.
    if (!answer->has_result()) {
        ffi->unlisten(state->listener);
        return make_error(answer->has_error() ? answer->error() : "the connect gave no room");
    }
    // From here on the room object cleans up: if a step below fails and returns, its destructor
    // removes the listener, ends the queue and gives the handles back, which leaves the room.
    std::shared_ptr<LiveKitRoom> room(new LiveKitRoom(ffi, state));
    // The library holds the room's events back, and closes the room after a while, until it is
    // told that someone reads them.
    proto::FfiRequest ready;
    {
        std::lock_guard lock(state->mutex);
        ready.mutable_ready_for_room_event()->set_room_handle(state->room);
    }
    auto readied = ffi->request(ready);
    // Two failures end here: the request did not go through, or the response lacks the expected
    // part. Either way nobody would receive events, so the connect fails as a whole.
    if (!readied || !readied->has_ready_for_room_event())
        return make_error(readied ? "the room client refused the room's events" : readied.error());
    return ConnectedRoom{room, std::make_unique<QueueStream>(state->events)};
}

// Sends no disconnect and waits for no answer; close() is the call that does. The handles are
// returned on the destroying thread, without the lock.
LiveKitRoom::~LiveKitRoom() {
    // The listener goes first, so that events delivered after this no longer add handles to the
    // list taken below.
    m_ffi->unlisten(m_state->listener);
    // Wakes a reader blocked in next(), which then gets nullopt; events it had not read are
    // dropped.
    m_state->events->end();
    std::vector<std::uint64_t> handles;
    {
        std::lock_guard lock(m_state->mutex);
        handles = std::move(m_state->handles);
    }
    // Giving the room's handle back leaves the room, if it was still joined.
    for (auto it = handles.rbegin(); it != handles.rend(); ++it)
        m_ffi->drop_handle(*it);
}

// Answers a copy made under the lock, so the caller can walk it while events go on changing the
// room.
std::vector<RemoteParticipant> LiveKitRoom::remote_participants() {
    std::lock_guard lock(m_state->mutex);
    std::vector<RemoteParticipant> participants;
    for (const auto& [identity, participant] : m_state->participants) {
        RemoteParticipant remote{identity, {}};
        // The last field is true only for a subscribed audio track: track 7 of kind Audio gives
        // true, the same publication after its unsubscribe (track 0) gives false, and a subscribed
        // video track gives false.
        for (const auto& [sid, p] : participant.publications)
            remote.publications.push_back(
                {sid, p.kind, p.source, p.track != 0 && p.track_kind == TrackKind::Audio});
        participants.push_back(std::move(remote));
    }
    return participants;
}

// Asks and does not wait. The outcome comes later as a room event: a subscribed track, whose
// handle the listener then stores in the publication, or a failed subscription. For an unknown sid
// nothing is sent.
void LiveKitRoom::subscribe(const std::string& identity, const std::string& sid) {
    proto::FfiRequest request;
    {
        std::lock_guard lock(m_state->mutex);
        const auto* publication = m_state->participant(identity).find(sid);
        if (!publication)
            return;
        request.mutable_set_subscribed()->set_subscribe(true);
        request.mutable_set_subscribed()->set_publication_handle(publication->handle);
    }
    (void)m_ffi->request(request);
}

namespace {

// A published microphone or other device track. It owns the two handles it is given and shares the
// library object, so it can be destroyed after the room.
class LiveKitLocalAudioTrack : public LocalAudioTrack {
public:
    LiveKitLocalAudioTrack(std::shared_ptr<LiveKitFfi> ffi, std::uint64_t source,
                           std::uint64_t track)
        : m_ffi(std::move(ffi)), m_source(source), m_track(track) {}
    // The track goes back before the source it was made from, the reverse of their creation.
    ~LiveKitLocalAudioTrack() override {
        m_ffi->drop_handle(m_track);
        m_ffi->drop_handle(m_source);
    }
    void mute() override { set_muted(true); }
    void unmute() override { set_muted(false); }
    // Reads the last recorded value without asking the library, and is atomic so that another
    // thread may ask during a mute.
    bool muted() const override { return m_muted.load(); }
    Result<std::vector<StatsReport>> sender_stats() override {
        return livekit_track_stats(*m_ffi, m_track);
    }

private:
    // The library answers this request at once, so there is no callback to wait for. The state in
    // its answer, when there is one, is what muted() reports.
    void set_muted(bool mute) {
        proto::FfiRequest request;
        request.mutable_local_track_mute()->set_track_handle(m_track);
        request.mutable_local_track_mute()->set_mute(mute);
        auto answer = m_ffi->request(request);
        m_muted =
            answer && answer->has_local_track_mute() ? answer->local_track_mute().muted() : mute;
    }

    std::shared_ptr<LiveKitFfi> m_ffi;
    std::uint64_t m_source;
    std::uint64_t m_track;
    std::atomic<bool> m_muted{false};
};

} // namespace

// Works in three steps: an audio source tied to the platform's audio, a track on that source, then
// the publication, which alone is answered by a callback. Blocks until that callback, for at most
// kPublishAnswerLimit. What was made so far is given back when a later step fails.
Result<std::shared_ptr<LocalAudioTrack>>
LiveKitRoom::publish_device_audio(const std::string& name, const AudioPublishSettings& settings) {
    // A missing hook and a handle of 0 mean the same here: there is no platform audio to record
    // from.
    const std::uint64_t platform_audio =
        m_state->platform_audio.handle ? m_state->platform_audio.handle() : 0;
    if (platform_audio == 0)
        return make_error("Failed to initialize platform audio");
    proto::FfiRequest request;
    auto* source_request = request.mutable_new_audio_source();
    source_request->set_type(proto::AUDIO_SOURCE_PLATFORM);
    source_request->set_platform_audio_handle(platform_audio);
    auto source = m_ffi->request(request);
    if (!source || !source->has_new_audio_source())
        return make_error(source ? "the audio source was refused" : source.error());
    const std::uint64_t source_handle = source->new_audio_source().source().handle().id();

    request.Clear();
    request.mutable_create_audio_track()->set_name(name);
    request.mutable_create_audio_track()->set_source_handle(source_handle);
    auto track = m_ffi->request(request);
    if (!track || !track->has_create_audio_track()) {
        // Nothing owns the source yet at this point, so it is dropped by hand.
        m_ffi->drop_handle(source_handle);
        return make_error(track ? "the audio track was refused" : track.error());
    }
    // Takes over both handles: each error return below destroys this object, which drops the track
    // and then the source.
    auto local = std::make_shared<LiveKitLocalAudioTrack>(
        m_ffi, source_handle, track->create_audio_track().track().handle().id());
    const std::uint64_t track_handle = track->create_audio_track().track().handle().id();

    const std::uint64_t async_id = next_async_id();
    request.Clear();
    auto* publish = request.mutable_publish_track();
    {
        // Held just to read the handle, not during the publication, which may wait for seconds and
        // would keep the room's events from being handled.
        std::lock_guard lock(m_state->mutex);
        publish->set_local_participant_handle(m_state->local_participant);
    }
    publish->set_track_handle(track_handle);
    publish->set_request_async_id(async_id);
    auto* options = publish->mutable_options();
    options->set_source(proto_source(settings.source));
    options->set_dtx(settings.dtx);
    options->set_red(settings.red);
    options->mutable_audio_encoding()->set_max_bitrate(settings.max_bitrate);
    auto awaited = await_callback<proto::PublishTrackCallback>(
        *m_ffi, kPublishAnswerLimit,
        [async_id](const proto::FfiEvent& e) {
            return e.has_publish_track() && e.publish_track().async_id() == async_id;
        },
        [](const proto::FfiEvent& e) { return e.publish_track(); },
        [&] { return bool(m_ffi->request(request)); });
    if (awaited.refused)
        return make_error("the publication was refused");
    if (awaited.timed_out)
        return make_error("the publication was not answered");
    const auto& answer = awaited.value;
    // Neither flag was set, so there is a value. An accepted request can still fail, and then says
    // so in its callback.
    if (answer->has_error())
        return make_error(answer->error());
    // The publication's handle is not kept: the track goes with the room.
    m_ffi->drop_handle(answer->publication().handle().id());
    // Told only once the publication has succeeded. It runs on the caller's thread, unlike
    // playout_started, which is called from a listener and so gets a thread of its own.
    if (m_state->platform_audio.recording_started)
        m_state->platform_audio.recording_started();
    return std::shared_ptr<LocalAudioTrack>(std::move(local));
}

// Finds the subscribed track by identity and publication sid, then asks the library for its
// statistics. The lock covers only the lookup, as the wait for the answer can last up to
// kStatsAnswerLimit.
Result<std::vector<StatsReport>> LiveKitRoom::receiver_stats(const std::string& identity,
                                                             const std::string& sid) {
    std::uint64_t track = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (const auto* publication = m_state->participant(identity).find(sid))
            track = publication->track;
    }
    if (track == 0)
        return make_error("track is not subscribed");
    return livekit_track_stats(*m_ffi, track);
}

// Leaves the room and waits, at most kCloseAnswerLimit, for the library to confirm it. The handles
// and the listener stay until the destructor, so the reader still gets the events that come with
// the departure, up to the library's end of the stream.
Result<void> LiveKitRoom::close() {
    std::uint64_t room = 0;
    {
        std::lock_guard lock(m_state->mutex);
        room = m_state->room;
    }
    const std::uint64_t async_id = next_async_id();
    proto::FfiRequest request;
    request.mutable_disconnect()->set_room_handle(room);
    request.mutable_disconnect()->set_request_async_id(async_id);
    request.mutable_disconnect()->set_reason(proto::CLIENT_INITIATED);
    auto awaited = await_callback<bool>(
        *m_ffi, kCloseAnswerLimit,
        [async_id](const proto::FfiEvent& e) {
            return e.has_disconnect() && e.disconnect().async_id() == async_id;
        },
        [](const proto::FfiEvent&) { return true; }, [&] { return bool(m_ffi->request(request)); });
    if (awaited.refused)
        return make_error("the room client refused the disconnect");
    if (awaited.timed_out)
        return make_error("the disconnect was not answered");
    return {};
}

// Turns one of the library's statistics into a flat report: a type name and members under the
// names the WebRTC statistics use. One branch applies per message; a kind without a branch gives
// nullopt.
std::optional<StatsReport> livekit_stats_report(const proto::RtcStats& stats) {
    using U = std::uint64_t;
    using I = std::int64_t;
    StatsReport report;
    auto& m = report.members;
    // Fills what every kind of report has: its type, its id and its timestamp. Each branch calls
    // it first.
    auto base = [&](const char* type, const proto::RtcStatsData& rtc) {
        report.type = type;
        m["id"] = rtc.id();
        m["timestamp"] = I{rtc.timestamp()};
    };
    if (stats.has_inbound_rtp()) {
        const auto& s = stats.inbound_rtp();
        base("inbound-rtp", s.rtc());
        m["kind"] = s.stream().kind();
        m["packetsReceived"] = U{s.received().packets_received()};
        // Signed on purpose: RTP's count of lost packets is expected minus received, so duplicates
        // can bring it below zero.
        m["packetsLost"] = I{s.received().packets_lost()};
        m["jitter"] = s.received().jitter();
        const auto& in = s.inbound();
        m["totalSamplesReceived"] = U{in.total_samples_received()};
        m["concealedSamples"] = U{in.concealed_samples()};
        m["silentConcealedSamples"] = U{in.silent_concealed_samples()};
        m["concealmentEvents"] = U{in.concealment_events()};
        m["insertedSamplesForDeceleration"] = U{in.inserted_samples_for_deceleration()};
        m["removedSamplesForAcceleration"] = U{in.removed_samples_for_acceleration()};
        // A running sum in seconds, of use only together with the count on the next line: a delay
        // of 960 over 48000 emitted samples is a mean of 960 / 48000 = 0.02 s.
        m["jitterBufferDelay"] = in.jitter_buffer_delay();
        m["jitterBufferEmittedCount"] = U{in.jitter_buffer_emitted_count()};
        m["totalSamplesDuration"] = in.total_samples_duration();
        m["totalAudioEnergy"] = in.total_audio_energy();
        m["audioLevel"] = in.audio_level();
        m["playoutId"] = in.playout_id();
    } else if (stats.has_outbound_rtp()) {
        const auto& s = stats.outbound_rtp();
        base("outbound-rtp", s.rtc());
        m["kind"] = s.stream().kind();
        m["packetsSent"] = U{s.sent().packets_sent()};
        m["bytesSent"] = U{s.sent().bytes_sent()};
        m["mediaSourceId"] = s.outbound().media_source_id();
    } else if (stats.has_remote_inbound_rtp()) {
        const auto& s = stats.remote_inbound_rtp();
        base("remote-inbound-rtp", s.rtc());
        m["kind"] = s.stream().kind();
        // What the far end reports about a stream sent from here; this id names the outbound-rtp
        // report it belongs to.
        m["localId"] = s.remote_inbound().local_id();
        m["fractionLost"] = s.remote_inbound().fraction_lost();
        m["packetsLost"] = I{s.received().packets_lost()};
        m["jitter"] = s.received().jitter();
        m["roundTripTime"] = s.remote_inbound().round_trip_time();
    } else if (stats.has_media_source()) {
        const auto& s = stats.media_source();
        base("media-source", s.rtc());
        m["kind"] = s.source().kind();
        m["audioLevel"] = s.audio().audio_level();
        m["totalAudioEnergy"] = s.audio().total_audio_energy();
        m["totalSamplesDuration"] = s.audio().total_samples_duration();
        m["echoReturnLoss"] = s.audio().echo_return_loss();
        m["echoReturnLossEnhancement"] = s.audio().echo_return_loss_enhancement();
    } else if (stats.has_media_playout()) {
        const auto& s = stats.media_playout();
        base("media-playout", s.rtc());
        const auto& p = s.audio_playout();
        m["kind"] = p.kind();
        m["synthesizedSamplesEvents"] = U{p.synthesized_samples_events()};
        m["synthesizedSamplesDuration"] = p.synthesized_samples_duration();
        m["totalSamplesDuration"] = p.total_samples_duration();
        m["totalPlayoutDelay"] = p.total_playout_delay();
        m["totalSamplesCount"] = U{p.total_samples_count()};
    } else if (stats.has_transport()) {
        base("transport", stats.transport().rtc());
        m["selectedCandidatePairId"] = stats.transport().transport().selected_candidate_pair_id();
    } else if (stats.has_candidate_pair()) {
        static constexpr std::array<const char*, 5> kStates = {"Frozen", "Waiting", "InProgress",
                                                               "Failed", "Succeeded"};
        const auto& s = stats.candidate_pair();
        base("candidate-pair", s.rtc());
        const auto& c = s.candidate_pair();
        // The state's number is the position in kStates: 2 gives "InProgress". If it is absent or
        // outside the table, such as 5, the member is left out; a negative number becomes huge as
        // size_t and fails the same test.
        if (c.has_state() && static_cast<std::size_t>(c.state()) < kStates.size())
            m["state"] = std::string(kStates[static_cast<std::size_t>(c.state())]);
        m["nominated"] = c.nominated();
        m["localCandidateId"] = c.local_candidate_id();
        m["currentRoundTripTime"] = c.current_round_trip_time();
        m["availableOutgoingBitrate"] = c.available_outgoing_bitrate();
    } else if (stats.has_local_candidate()) {
        static constexpr std::array<const char*, 4> kTypes = {"Host", "Srflx", "Prflx", "Relay"};
        static constexpr std::array<const char*, 3> kRelays = {"Udp", "Tcp", "Tls"};
        const auto& s = stats.local_candidate();
        base("local-candidate", s.rtc());
        const auto& c = s.candidate();
        // Looked up like the pair's state: 3 gives "Relay", and an absent or unlisted type leaves
        // the member out.
        if (c.has_candidate_type() && static_cast<std::size_t>(c.candidate_type()) < kTypes.size())
            m["candidateType"] = std::string(kTypes[static_cast<std::size_t>(c.candidate_type())]);
        m["protocol"] = c.protocol();
        // Left out when the library gives no relay protocol, so a reader of the report must allow
        // for the missing member.
        if (c.has_relay_protocol() && static_cast<std::size_t>(c.relay_protocol()) < kRelays.size())
            m["relayProtocol"] = std::string(kRelays[static_cast<std::size_t>(c.relay_protocol())]);
    } else {
        return std::nullopt;
    }
    return report;
}

// Serves both directions: a local track's sender statistics and a remote track's receiver
// statistics differ only in the handle. Blocks the caller for at most kStatsAnswerLimit, so it
// must not be called from a listener.
Result<std::vector<StatsReport>> livekit_track_stats(LiveKitFfi& ffi, std::uint64_t track_handle) {
    const std::uint64_t async_id = next_async_id();
    proto::FfiRequest request;
    request.mutable_get_stats()->set_track_handle(track_handle);
    request.mutable_get_stats()->set_request_async_id(async_id);
    auto awaited = await_callback<proto::GetStatsCallback>(
        ffi, kStatsAnswerLimit,
        [async_id](const proto::FfiEvent& e) {
            return e.has_get_stats() && e.get_stats().async_id() == async_id;
        },
        [](const proto::FfiEvent& e) { return e.get_stats(); },
        [&] { return bool(ffi.request(request)); });
    if (awaited.refused)
        return make_error("the room client refused the request");
    if (awaited.timed_out)
        return make_error("the statistics were not answered");
    const auto& answer = awaited.value;
    if (answer->has_error())
        return make_error(answer->error());
    std::vector<StatsReport> reports;
    // Keeps the library's order and skips the kinds livekit_stats_report does not know, so the
    // list may be shorter than the answer, or empty, without being an error.
    for (const auto& stats : answer->stats())
        if (auto report = livekit_stats_report(stats))
            reports.push_back(std::move(*report));
    return reports;
}

} // namespace corvantile
