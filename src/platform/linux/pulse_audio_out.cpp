#include "platform/linux/pulse_audio_out.hpp"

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

constexpr pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, std::uint32_t(kAudioOutRate),
                               std::uint8_t(kAudioOutChannels)};
// How much the server keeps queued: short enough that a sound starts promptly, long enough
// that a busy machine does not starve the stream.
constexpr pa_usec_t kTargetLatency = 40'000;

// Holds libpulse's loop lock for a scope.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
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
    pa_threaded_mainloop_signal(deadline->loop, 0);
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
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(m_connect_limit.count()) * PA_USEC_PER_MSEC);
    pa_time_event* timer = api->time_new(api, &when, on_deadline, &deadline);
    bool ok = false;
    for (;;) {
        if (done()) {
            ok = true;
            break;
        }
        if (failed() || deadline.passed)
            break;
        pa_threaded_mainloop_wait(m_loop);
    }
    api->time_free(timer);
    return ok;
}

std::string PulseAudioOut::failure(const char* what) const {
    const int error = m_context ? pa_context_errno(m_context) : PA_ERR_UNKNOWN;
    return std::string("sound server: ") + what + " (" + pa_strerror(error) + ")";
}

void PulseAudioOut::on_context_state(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseAudioOut*>(self)->m_loop, 0);
}

void PulseAudioOut::on_stream_state(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseAudioOut*>(self)->m_loop, 0);
}

void PulseAudioOut::on_write(pa_stream* stream, std::size_t bytes, void* data) {
    auto* self = static_cast<PulseAudioOut*>(data);
    constexpr std::size_t kFrame = sizeof(float) * kAudioOutChannels;
    bytes -= bytes % kFrame;
    if (bytes == 0)
        return;
    void* buffer = nullptr;
    if (pa_stream_begin_write(stream, &buffer, &bytes) < 0 || !buffer)
        return;
    bytes -= bytes % kFrame;
    std::span<float> samples(static_cast<float*>(buffer), bytes / sizeof(float));
    if (self->m_source)
        self->m_source(samples);
    else
        std::fill(samples.begin(), samples.end(), 0.0f);
    pa_stream_write(stream, buffer, bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

// Any failure leaves the half-made connection for the caller to take down, without the lock.
Result<void> PulseAudioOut::connect() {
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return make_error("sound server: no event loop");
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Corvantile");
    if (!m_context)
        return make_error("sound server: no context");
    pa_context_set_state_callback(m_context, on_context_state, this);
    if (pa_threaded_mainloop_start(m_loop) < 0)
        return make_error("sound server: no event loop thread");
    LoopLock lock(m_loop);
    // NOAUTOSPAWN: a desktop without a sound server gets an error, not a server started for
    // it by a program that only wanted to beep.
    if (pa_context_connect(m_context, m_server.empty() ? nullptr : m_server.c_str(),
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return make_error(failure("cannot connect"));
    auto context_state = [this] { return pa_context_get_state(m_context); };
    if (!wait_until([&] { return context_state() == PA_CONTEXT_READY; },
                    [&] { return !PA_CONTEXT_IS_GOOD(context_state()); }))
        return make_error(failure("cannot connect"));

    m_stream = pa_stream_new(m_context, "Interface sounds", &kSpec, nullptr);
    if (!m_stream)
        return make_error(failure("cannot create the stream"));
    pa_stream_set_state_callback(m_stream, on_stream_state, this);
    pa_stream_set_write_callback(m_stream, on_write, this);
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = std::uint32_t(pa_usec_to_bytes(kTargetLatency, &kSpec));
    attr.prebuf = std::uint32_t(-1);
    attr.minreq = std::uint32_t(-1);
    attr.fragsize = std::uint32_t(-1);
    const auto flags =
        pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                          PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
    if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) < 0)
        return make_error(failure("cannot start the stream"));
    auto stream_state = [this] { return pa_stream_get_state(m_stream); };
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
    pa_threaded_mainloop_stop(m_loop);
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
}

Result<void> PulseAudioOut::open(Source source) {
    if (!m_loop) {
        if (auto connected = connect(); !connected) {
            disconnect();
            return connected;
        }
    }
    LoopLock lock(m_loop);
    m_source = std::move(source);
    return {};
}

Result<void> PulseAudioOut::set_corked(bool corked) {
    struct Answer {
        pa_threaded_mainloop* loop;
        bool done = false;
        bool ok = false;
    } answer{m_loop};
    LoopLock lock(m_loop);
    pa_operation* op = pa_stream_cork(
        m_stream, corked ? 1 : 0,
        [](pa_stream*, int success, void* data) {
            auto* a = static_cast<Answer*>(data);
            a->done = true;
            a->ok = success != 0;
            pa_threaded_mainloop_signal(a->loop, 0);
        },
        &answer);
    if (!op)
        return make_error(failure(corked ? "cannot pause" : "cannot play"));
    const bool answered =
        wait_until([&] { return answer.done; },
                   [&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)); });
    // An operation still pending holds no reference to `answer` once it is cancelled.
    if (!answered)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!answered || !answer.ok)
        return make_error(failure(corked ? "cannot pause" : "cannot play"));
    return {};
}

Result<void> PulseAudioOut::resume() {
    if (!m_loop)
        return make_error("sound server: the stream is not open");
    bool dropped;
    {
        LoopLock lock(m_loop);
        dropped = pa_context_get_state(m_context) != PA_CONTEXT_READY ||
                  pa_stream_get_state(m_stream) != PA_STREAM_READY;
    }
    if (dropped) {
        // The server went away (restarted, or the user switched servers): a new connection,
        // with the same source.
        Source source;
        {
            LoopLock lock(m_loop);
            source = std::move(m_source);
        }
        disconnect();
        if (auto reopened = open(std::move(source)); !reopened)
            return reopened;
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
