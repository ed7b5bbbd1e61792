/*
 * Moves this process's own playback or recording streams to a chosen device, tells whether a
 * client of this process is connected under a given name, and reports the loss of a server
 * connection. The first two open a short-lived Session on the calling thread: connect, send a
 * request, turn the loop until callbacks have filled a lookup on the stack, then read the result.
 * The watch instead keeps its connection on a separate loop thread until it is destroyed. Both
 * ways go through the same lazily loaded libpulse functions and return an error when the library
 * cannot be loaded.
 */
#include "platform/linux/pulse_streams.hpp"

#include "base/shared_library.hpp"

#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvantile {

namespace {

// clang-format off
#define CORVANTILE_PULSE_STREAM_FUNCTIONS(X)     \
    X(pa_context_connect)                        \
    X(pa_context_disconnect)                     \
    X(pa_context_get_client_info_list)           \
    X(pa_context_get_server_info)                \
    X(pa_context_get_sink_info_list)             \
    X(pa_context_get_sink_input_info_list)       \
    X(pa_context_get_source_info_list)           \
    X(pa_context_get_source_output_info_list)    \
    X(pa_context_get_state)                      \
    X(pa_context_move_sink_input_by_name)        \
    X(pa_context_move_source_output_by_name)     \
    X(pa_context_new)                            \
    X(pa_context_set_state_callback)             \
    X(pa_context_unref)                          \
    X(pa_mainloop_dispatch)                      \
    X(pa_mainloop_free)                          \
    X(pa_mainloop_get_api)                       \
    X(pa_mainloop_new)                           \
    X(pa_mainloop_poll)                          \
    X(pa_mainloop_prepare)                       \
    X(pa_operation_get_state)                    \
    X(pa_operation_unref)                        \
    X(pa_proplist_gets)                          \
    X(pa_threaded_mainloop_free)                 \
    X(pa_threaded_mainloop_get_api)              \
    X(pa_threaded_mainloop_lock)                 \
    X(pa_threaded_mainloop_new)                  \
    X(pa_threaded_mainloop_start)                \
    X(pa_threaded_mainloop_stop)                 \
    X(pa_threaded_mainloop_unlock)
// clang-format on

// Loaded at the first device choice, like the interface sounds' library.
CORVANTILE_LAZY_LIBRARY(PulseStreamLibrary, load_pulse_stream_library, "libpulse.so.0",
                        "sound server", CORVANTILE_PULSE_STREAM_FUNCTIONS)

using Clock = std::chrono::steady_clock;

// One connection, driven on the calling thread, every wait bounded by one deadline.
class Session {
public:
    // The deadline is fixed once and not renewed by later requests: with 2 s allowed and 0.5 s
    // spent connecting, 1.5 s are left for the listings and moves that follow.
    Session(const PulseStreamLibrary& lib, Clock::time_point deadline)
        : m_lib(lib), m_deadline(deadline), m_loop(lib.pa_mainloop_new()) {
        m_context = lib.pa_context_new(lib.pa_mainloop_get_api(m_loop), "corvantile devices");
    }
    // The context goes before the loop, because it was built on the loop's API and still has
    // events registered there.
    ~Session() {
        if (m_context) {
            m_lib.pa_context_disconnect(m_context);
            m_lib.pa_context_unref(m_context);
        }
        m_lib.pa_mainloop_free(m_loop);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool connect() {
        if (!m_context ||
            m_lib.pa_context_connect(m_context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return false;
        // The wait ends on success and on failure alike, since a failed or terminated context
        // would otherwise be polled until the deadline. The second state check tells the two
        // apart.
        return run_until([&] {
                   const auto state = m_lib.pa_context_get_state(m_context);
                   return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
               }) &&
               m_lib.pa_context_get_state(m_context) == PA_CONTEXT_READY;
    }

    // Runs the loop until the operation is done; false when the deadline came first.
    bool finish(pa_operation* operation) {
        // libpulse returns a null operation when it could not send the request, so callers can
        // pass the result of a request straight in.
        if (!operation)
            return false;
        const bool done = run_until(
            [&] { return m_lib.pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
        // Our reference is dropped after a timeout too, so the caller must not touch the operation
        // again.
        m_lib.pa_operation_unref(operation);
        return done;
    }

    pa_context* context() const { return m_context; }

private:
    // Tests `done` before the clock, so a condition that already holds succeeds even past the
    // deadline. Callbacks run inside the dispatch step, on this thread, which is why the lookups
    // they fill need no lock.
    template <class Done> bool run_until(Done done) {
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(m_deadline - Clock::now());
            if (left.count() <= 0)
                return false;
            // prepare, poll and dispatch are called separately because only prepare takes a
            // timeout, in microseconds: 40 ms left becomes 40000. A negative timeout would block
            // without limit, which the check above rules out.
            if (m_lib.pa_mainloop_prepare(m_loop, static_cast<int>(left.count())) < 0 ||
                m_lib.pa_mainloop_poll(m_loop) < 0 || m_lib.pa_mainloop_dispatch(m_loop) < 0)
                return false;
        }
        return true;
    }

    const PulseStreamLibrary& m_lib;
    Clock::time_point m_deadline;
    pa_mainloop* m_loop;
    pa_context* m_context = nullptr;
};

// The state that move_streams shares with the callbacks through their data pointer. It must
// outlive the requests that are given its address.
struct Lookup {
    const PulseStreamLibrary* lib = nullptr;
    // A device description to match, or the word "source" or "sink" when the default device is
    // asked for.
    std::string wanted;
    std::string default_name;
    std::optional<std::string> found;
    std::vector<std::uint32_t> streams;
    // Kept as text because property list values are strings: process 4321 is compared as "4321".
    std::string pid = std::to_string(::getpid());
    // Starts true and is only ever lowered, so one refusal among several moves is remembered, and
    // no moves at all count as success.
    bool moved_all = true;
};

// Called once per device and once more at the end of the list, with `eol` set and no entry. The
// match is on the whole description, and the first one wins when two devices share it. What is
// kept is the server's internal name, which the move requests need.
template <class Info> void on_device(pa_context*, const Info* info, int eol, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    if (eol || !info || lookup->found)
        return;
    if (info->description && lookup->wanted == info->description)
        lookup->found = info->name;
}

// Works for sink inputs and source outputs alike, as both carry an index and a property list. A
// stream that does not state a process id is skipped, so other programs' streams are left where
// they are.
template <class Info> void on_stream(pa_context*, const Info* info, int eol, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    if (eol || !info || !info->proplist)
        return;
    const char* pid = lookup->lib->pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (pid && lookup->pid == pid)
        lookup->streams.push_back(info->index);
}

void on_server(pa_context*, const pa_server_info* info, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    // Both names must be present, whichever is wanted. Otherwise `default_name` stays empty, which
    // move_streams reports as a missing device.
    if (info && info->default_source_name && info->default_sink_name)
        lookup->default_name =
            lookup->wanted == "source" ? info->default_source_name : info->default_sink_name;
}

void on_moved(pa_context*, int success, void* data) {
    if (!success)
        static_cast<Lookup*>(data)->moved_all = false;
}

struct ClientLookup {
    const PulseStreamLibrary* lib = nullptr;
    std::string application;
    std::string pid = std::to_string(::getpid());
    bool found = false;
};

// The process id and the application name must both match: one process can hold several
// connections under different names, and another process can use the same name.
void on_client(pa_context*, const pa_client_info* info, int eol, void* data) {
    auto* lookup = static_cast<ClientLookup*>(data);
    if (eol || !info || !info->proplist)
        return;
    const char* pid = lookup->lib->pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    const char* name = lookup->lib->pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
    if (pid && name && lookup->pid == pid && lookup->application == name)
        lookup->found = true;
}

constexpr std::string_view kDefaultPrefix = "default: ";
// How often a stream on its way is looked for.
constexpr std::chrono::milliseconds kStreamPoll{20};

constexpr const char* kNoAnswer = "the sound server did not answer";

// Connects to the sound server within `limit` and hands `use` the library and the session.
template <class T, class Use>
Result<T> with_sound_server(std::chrono::milliseconds limit, Use use) {
    const auto& lib = load_pulse_stream_library();
    if (!lib)
        return make_error(lib.error());
    Session session(*lib, Clock::now() + limit);
    if (!session.connect())
        return make_error(kNoAnswer);
    // The session closes when this returns, so `use` has to give back plain values, not the
    // context or anything tied to it.
    return use(*lib, session);
}

Result<void> move_streams(const PulseStreamLibrary& lib, Session& session,
                          StreamDirection direction, const std::string& description,
                          bool stream_starting, std::chrono::milliseconds limit) {
    const bool recording = direction == StreamDirection::recording;
    Lookup lookup;
    lookup.lib = &lib;
    pa_context* context = session.context();
    // The library lists the default device first, as "default: <its description>".
    if (description.rfind(kDefaultPrefix, 0) == 0) {
        // Only the prefix counts here. The description after it is ignored, and the server is
        // asked which device is its default now.
        lookup.wanted = recording ? "source" : "sink";
        if (!session.finish(lib.pa_context_get_server_info(context, on_server, &lookup)) ||
            lookup.default_name.empty())
            return make_error("Device not found");
        lookup.found = lookup.default_name;
    } else {
        lookup.wanted = description;
        const bool listed = recording ? session.finish(lib.pa_context_get_source_info_list(
                                            context, on_device<pa_source_info>, &lookup))
                                      : session.finish(lib.pa_context_get_sink_info_list(
                                            context, on_device<pa_sink_info>, &lookup));
        if (!listed)
            return make_error(kNoAnswer);
        if (!lookup.found)
            return make_error("Device not found");
    }
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const bool streams_listed = recording
                                        ? session.finish(lib.pa_context_get_source_output_info_list(
                                              context, on_stream<pa_source_output_info>, &lookup))
                                        : session.finish(lib.pa_context_get_sink_input_info_list(
                                              context, on_stream<pa_sink_input_info>, &lookup));
        if (!streams_listed)
            return make_error(kNoAnswer);
        // A caller that expects no new stream takes an empty list as final: nothing is moved and
        // the call succeeds. The list is fetched again only while it is empty, so no index is
        // collected twice.
        if (!lookup.streams.empty() || !stream_starting)
            break;
        // Gives up when the next look would fall on or after the deadline: with a 100 ms limit, an
        // empty list at 80 ms ends the search instead of sleeping once more.
        if (Clock::now() + kStreamPoll >= deadline)
            return make_error("no stream started");
        std::this_thread::sleep_for(kStreamPoll);
    }
    // Moves go one at a time. A refusal does not stop the rest, but a timeout does, and streams
    // already moved stay on the new device.
    for (const std::uint32_t stream : lookup.streams) {
        const bool answered = recording
                                  ? session.finish(lib.pa_context_move_source_output_by_name(
                                        context, stream, lookup.found->c_str(), on_moved, &lookup))
                                  : session.finish(lib.pa_context_move_sink_input_by_name(
                                        context, stream, lookup.found->c_str(), on_moved, &lookup));
        if (!answered)
            return make_error(kNoAnswer);
    }
    if (!lookup.moved_all)
        return make_error("the sound server refused to move the stream");
    return {};
}

// The watch's connection lives on a loop thread of its own; its state changes arrive there,
// with the loop's lock held, and so does the stop (under the same lock).
class PulseWatch final : public SoundServerWatch {
public:
    PulseWatch(const PulseStreamLibrary& lib, std::function<void()> lost)
        : m_lib(lib), m_lost(std::move(lost)), m_loop(lib.pa_threaded_mainloop_new()) {}

    // Also cleans up after a start() that failed halfway, hence a check for each stage.
    ~PulseWatch() override {
        if (m_context) {
            m_lib.pa_threaded_mainloop_lock(m_loop);
            // Set before disconnecting, because the disconnect itself triggers on_state with a
            // terminated context, which would otherwise be reported as a loss.
            m_stopping = true;
            m_lib.pa_context_disconnect(m_context);
            m_lib.pa_threaded_mainloop_unlock(m_loop);
        }
        // Stopping joins the loop thread, so the lock must be released first or that thread could
        // never finish. No callback runs afterwards, and the context and loop can go without the
        // lock.
        if (m_started)
            m_lib.pa_threaded_mainloop_stop(m_loop);
        if (m_context)
            m_lib.pa_context_unref(m_context);
        if (m_loop)
            m_lib.pa_threaded_mainloop_free(m_loop);
    }
    PulseWatch(const PulseWatch&) = delete;
    PulseWatch& operator=(const PulseWatch&) = delete;

    // Returns once the connection is under way, not once it is ready. The callback is set before
    // the thread starts, so no state change is missed and no lock is needed yet.
    bool start() {
        if (!m_loop)
            return false;
        m_context = m_lib.pa_context_new(m_lib.pa_threaded_mainloop_get_api(m_loop),
                                         "corvantile sound server watch");
        if (!m_context)
            return false;
        m_lib.pa_context_set_state_callback(m_context, on_state, this);
        // No server is started for the watch: it watches the one the call already uses.
        if (m_lib.pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        m_started = m_lib.pa_threaded_mainloop_start(m_loop) >= 0;
        return m_started;
    }

private:
    static void on_state(pa_context* context, void* data) {
        auto* self = static_cast<PulseWatch*>(data);
        const auto state = self->m_lib.pa_context_get_state(context);
        // A loss counts only after the connection was ready once: a server that was never reached
        // is not reported.
        if (state == PA_CONTEXT_READY) {
            self->m_ready = true;
        } else if (!PA_CONTEXT_IS_GOOD(state) && self->m_ready && !self->m_stopping &&
                   !self->m_told) {
            // Marked before the call, so `lost` runs at most once. It runs on the loop thread with
            // the lock held, so it must be brief and must not destroy this watch, whose destructor
            // waits for that same thread.
            self->m_told = true;
            self->m_lost();
        }
    }

    const PulseStreamLibrary& m_lib;
    std::function<void()> m_lost;
    pa_threaded_mainloop* m_loop;
    pa_context* m_context = nullptr;
    bool m_started = false;
    // Under the loop's lock.
    bool m_ready = false;
    bool m_stopping = false;
    bool m_told = false;
};

} // namespace

// Success means the watch has started, not that a server answered. On failure the half-started
// watch is destroyed here and `lost` is not called.
Result<std::unique_ptr<SoundServerWatch>> watch_sound_server(std::function<void()> lost) {
    const auto& lib = load_pulse_stream_library();
    if (!lib)
        return make_error(lib.error());
    auto watch = std::make_unique<PulseWatch>(*lib, std::move(lost));
    if (!watch->start())
        return make_error(kNoAnswer);
    return std::unique_ptr<SoundServerWatch>(std::move(watch));
}

Result<void> move_own_streams(StreamDirection direction, const std::string& description,
                              bool stream_starting, std::chrono::milliseconds limit) {
    return with_sound_server<void>(limit, [&](const PulseStreamLibrary& lib, Session& session) {
        return move_streams(lib, session, direction, description, stream_starting, limit);
    });
}

Result<bool> own_client_connected(const std::string& application, std::chrono::milliseconds limit) {
    return with_sound_server<bool>(
        limit, [&](const PulseStreamLibrary& lib, Session& session) -> Result<bool> {
            ClientLookup lookup;
            lookup.lib = &lib;
            lookup.application = application;
            if (!session.finish(
                    lib.pa_context_get_client_info_list(session.context(), on_client, &lookup)))
                return make_error(kNoAnswer);
            // False means the server answered and listed no such client; a server that stays
            // silent gives an error instead.
            return lookup.found;
        });
}

} // namespace corvantile
