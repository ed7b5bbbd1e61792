#include "platform/linux/pulse_audio_out.hpp"

#include "base/shared_library.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <memory>

namespace corvantile::platform {

std::unique_ptr<AudioOut> make_desktop_audio_out() {
    return std::make_unique<linux_backend::PulseAudioOut>();
}

} // namespace corvantile::platform

namespace corvantile::platform::linux_backend {

namespace {

// libpulse and the dozen libraries it brings are loaded when the first sound plays, not with
// the program: most launches never play one before the page is up.
// clang-format off
#define CORVANTILE_PULSE_FUNCTIONS(X) \
    X(pa_context_connect)             \
    X(pa_context_disconnect)          \
    X(pa_context_errno)               \
    X(pa_context_get_state)           \
    X(pa_context_new)                 \
    X(pa_context_set_state_callback)  \
    X(pa_context_unref)               \
    X(pa_gettimeofday)                \
    X(pa_operation_cancel)            \
    X(pa_operation_unref)             \
    X(pa_stream_begin_write)          \
    X(pa_stream_connect_playback)     \
    X(pa_stream_cork)                 \
    X(pa_stream_disconnect)           \
    X(pa_stream_get_state)            \
    X(pa_stream_new)                  \
    X(pa_stream_set_state_callback)   \
    X(pa_stream_set_write_callback)   \
    X(pa_stream_unref)                \
    X(pa_stream_write)                \
    X(pa_strerror)                    \
    X(pa_threaded_mainloop_free)      \
    X(pa_threaded_mainloop_get_api)   \
    X(pa_threaded_mainloop_lock)      \
    X(pa_threaded_mainloop_new)       \
    X(pa_threaded_mainloop_signal)    \
    X(pa_threaded_mainloop_start)     \
    X(pa_threaded_mainloop_stop)      \
    X(pa_threaded_mainloop_unlock)    \
    X(pa_threaded_mainloop_wait)      \
    X(pa_timeval_add)                 \
    X(pa_usec_to_bytes)
// clang-format on

// The library's functions, or why they are not there. Loaded once, by the first connection.
CORVANTILE_LAZY_LIBRARY(PulseLibrary, load_pulse_library, "libpulse.so.0", "sound server",
                        CORVANTILE_PULSE_FUNCTIONS)

// Only reached once connect() has loaded the library.
const PulseLibrary& lib() {
    return *load_pulse_library();
}

constexpr pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, std::uint32_t(kAudioOutRate),
                               std::uint8_t(kAudioOutChannels)};
// How much the server keeps queued: short enough that a sound starts promptly, long enough
// that a busy machine does not starve the stream.
constexpr pa_usec_t kTargetLatency = 40'000;

// Holds libpulse's loop lock for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) {
        lib().pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { lib().pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

struct Deadline {
    pa_threaded_mainloop* loop;
    bool passed = false;
};

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* deadline = static_cast<Deadline*>(data);
    deadline->passed = true;
    lib().pa_threaded_mainloop_signal(deadline->loop, 0);
}

} // namespace

PulseAudioOut::PulseAudioOut(std::string server, std::chrono::milliseconds connect_limit)
    : m_server(std::move(server)), m_connect_limit(connect_limit) {}

PulseAudioOut::~PulseAudioOut() {
    close();
}

template <class Done, class Failed> bool PulseAudioOut::wait_until(Done done, Failed failed) {
    // libpulse's own waits have no limit: a server that accepts the socket and then says
    // nothing would hold the engine thread for ever. A timer on the loop wakes the wait.
    Deadline deadline{m_loop};
    pa_mainloop_api* api = lib().pa_threaded_mainloop_get_api(m_loop);
    struct timeval when;
    lib().pa_gettimeofday(&when);
    lib().pa_timeval_add(&when, pa_usec_t(m_connect_limit.count()) * PA_USEC_PER_MSEC);
    pa_time_event* timer = api->time_new(api, &when, on_deadline, &deadline);
    bool ok = false;
    for (;;) {
        if (done()) {
            ok = true;
            break;
        }
        if (failed() || deadline.passed)
            break;
        lib().pa_threaded_mainloop_wait(m_loop);
    }
    api->time_free(timer);
    return ok;
}

std::string PulseAudioOut::failure(const char* what) const {
    const int error = m_context ? lib().pa_context_errno(m_context) : PA_ERR_UNKNOWN;
    return std::string("sound server: ") + what + " (" + lib().pa_strerror(error) + ")";
}

void PulseAudioOut::on_context_state(pa_context* context, void* data) {
    auto* self = static_cast<PulseAudioOut*>(data);
    // The server went away (restarted, or crashed): the stream no longer plays, so the next
    // sound finds it stopped and connects again instead of feeding a mix nobody hears.
    if (!PA_CONTEXT_IS_GOOD(lib().pa_context_get_state(context)))
        self->m_running = false;
    lib().pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseAudioOut::on_stream_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseAudioOut*>(data);
    if (!PA_STREAM_IS_GOOD(lib().pa_stream_get_state(stream)))
        self->m_running = false;
    lib().pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseAudioOut::on_write(pa_stream* stream, std::size_t bytes, void* data) {
    auto* self = static_cast<PulseAudioOut*>(data);
    constexpr std::size_t kFrame = sizeof(float) * kAudioOutChannels;
    bytes -= bytes % kFrame;
    if (bytes == 0)
        return;
    void* buffer = nullptr;
    if (lib().pa_stream_begin_write(stream, &buffer, &bytes) < 0 || !buffer)
        return;
    bytes -= bytes % kFrame;
    std::span<float> samples(static_cast<float*>(buffer), bytes / sizeof(float));
    if (self->m_source)
        self->m_source(samples);
    else
        std::fill(samples.begin(), samples.end(), 0.0f);
    lib().pa_stream_write(stream, buffer, bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

// Any failure leaves the half-made connection for the caller to take down, without the lock.
Result<void> PulseAudioOut::connect() {
    if (const auto& library = load_pulse_library(); !library)
        return make_error(library.error());
    m_loop = lib().pa_threaded_mainloop_new();
    if (!m_loop)
        return make_error("sound server: no event loop");
    m_context = lib().pa_context_new(lib().pa_threaded_mainloop_get_api(m_loop), "Corvantile");
    if (!m_context)
        return make_error("sound server: no context");
    lib().pa_context_set_state_callback(m_context, on_context_state, this);
    if (lib().pa_threaded_mainloop_start(m_loop) < 0)
        return make_error("sound server: no event loop thread");
    LoopLock lock(m_loop);
    // NOAUTOSPAWN: a desktop without a sound server gets an error, not a server started for
    // it by a program that only wanted to beep.
    if (lib().pa_context_connect(m_context, m_server.empty() ? nullptr : m_server.c_str(),
                                 PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return make_error(failure("cannot connect"));
    auto context_state = [this] { return lib().pa_context_get_state(m_context); };
    if (!wait_until([&] { return context_state() == PA_CONTEXT_READY; },
                    [&] { return !PA_CONTEXT_IS_GOOD(context_state()); }))
        return make_error(failure("cannot connect"));

    m_stream = lib().pa_stream_new(m_context, "Interface sounds", &kSpec, nullptr);
    if (!m_stream)
        return make_error(failure("cannot create the stream"));
    lib().pa_stream_set_state_callback(m_stream, on_stream_state, this);
    lib().pa_stream_set_write_callback(m_stream, on_write, this);
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(lib().pa_usec_to_bytes(kTargetLatency, &kSpec));
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(-1);
    const auto flags =
        pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                          PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (lib().pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
        return make_error(failure("cannot start the stream"));
    auto stream_state = [this] { return lib().pa_stream_get_state(m_stream); };
    if (!wait_until([&] { return stream_state() == PA_STREAM_READY; },
                    [&] { return !PA_STREAM_IS_GOOD(stream_state()); }))
        return make_error(failure("cannot start the stream"));
    return {};
}

void PulseAudioOut::disconnect() {
    m_running = false;
    if (!m_loop)
        return;
    // The loop thread is stopped first: after that no callback runs, and the objects it
    // used can go without the lock.
    lib().pa_threaded_mainloop_stop(m_loop);
    if (m_stream) {
        lib().pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        lib().pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        lib().pa_stream_disconnect(m_stream);
        lib().pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        lib().pa_context_set_state_callback(m_context, nullptr, nullptr);
        lib().pa_context_disconnect(m_context);
        lib().pa_context_unref(m_context);
        m_context = nullptr;
    }
    lib().pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

Result<void> PulseAudioOut::open(Source source) {
    if (m_loop) {
        LoopLock lock(m_loop);
        m_source = std::move(source);
        return {};
    }
    // No loop thread runs: the source is ours alone. It is kept when the connection fails,
    // so a later resume can connect again with it.
    m_source = std::move(source);
    if (auto connected = connect(); !connected) {
        disconnect();
        return connected;
    }
    return {};
}

Result<void> PulseAudioOut::set_corked(bool corked) {
    struct Answer {
        pa_threaded_mainloop* loop;
        bool done = false;
        bool ok = false;
    } answer{m_loop};
    LoopLock lock(m_loop);
    pa_operation* op = lib().pa_stream_cork(
        m_stream, corked ? 1 : 0,
        [](pa_stream*, int success, void* data) {
            auto* a = static_cast<Answer*>(data);
            a->done = true;
            a->ok = success != 0;
            lib().pa_threaded_mainloop_signal(a->loop, 0);
        },
        &answer);
    if (!op)
        return make_error(failure(corked ? "cannot pause" : "cannot play"));
    const bool answered =
        wait_until([&] { return answer.done; },
                   [&] { return !PA_STREAM_IS_GOOD(lib().pa_stream_get_state(m_stream)); });
    // An operation still pending holds no reference to `answer` once it is cancelled.
    if (!answered)
        lib().pa_operation_cancel(op);
    lib().pa_operation_unref(op);
    if (!answered || !answer.ok)
        return make_error(failure(corked ? "cannot pause" : "cannot play"));
    return {};
}

Result<void> PulseAudioOut::resume() {
    bool dropped = !m_loop;
    if (m_loop) {
        LoopLock lock(m_loop);
        dropped = lib().pa_context_get_state(m_context) != PA_CONTEXT_READY ||
                  lib().pa_stream_get_state(m_stream) != PA_STREAM_READY;
    }
    if (dropped) {
        if (!m_loop && !m_source)
            return make_error("sound server: the stream is not open");
        // The server went away (restarted, or the user switched servers), or an earlier
        // attempt to come back failed: a new connection, with the same source. A failure
        // here leaves the next resume to try again.
        disconnect();
        if (auto connected = connect(); !connected) {
            disconnect();
            return connected;
        }
    }
    if (auto played = set_corked(false); !played)
        return played;
    m_running = true;
    return {};
}

void PulseAudioOut::pause() {
    if (!m_loop || !m_running)
        return;
    m_running = false;
    // A failure leaves the stream playing silence at worst: nothing to report.
    (void)set_corked(true);
}

void PulseAudioOut::close() {
    disconnect();
    m_source = nullptr;
}

} // namespace corvantile::platform::linux_backend
