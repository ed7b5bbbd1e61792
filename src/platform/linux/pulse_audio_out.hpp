#pragma once

#include "platform/audio_out.hpp"

#include <atomic>
#include <chrono>
#include <string>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace corvantile::platform::linux_backend {

// The audio output on a PulseAudio server (PipeWire's PulseAudio service too): one playback
// stream of float32 little-endian stereo at 48 kHz, created corked; pausing corks it. The
// source runs on libpulse's own loop thread, asked for a few tens of milliseconds at a time.
class PulseAudioOut final : public AudioOut {
public:
    // `server`: a server address ("unix:/run/user/1000/pulse/native"), or empty for the
    // desktop's own (PULSE_SERVER, the session's socket). The server is never started for us.
    // `connect_limit` bounds every wait on the server.
    explicit PulseAudioOut(std::string server = {},
                           std::chrono::milliseconds connect_limit = std::chrono::seconds(5));
    ~PulseAudioOut() override;
    PulseAudioOut(const PulseAudioOut&) = delete;
    PulseAudioOut& operator=(const PulseAudioOut&) = delete;

    Result<void> open(Source source) override;
    Result<void> resume() override;
    void pause() override;
    bool is_running() const override { return m_running.load(); }
    void close() override;

private:
    Result<void> connect();
    void disconnect();
    // Waits (the loop lock held) until `done` holds, the time limit passed or `failed` holds.
    template <class Done, class Failed> bool wait_until(Done done, Failed failed);
    std::string failure(const char* what) const;
    Result<void> set_corked(bool corked);

    static void on_context_state(pa_context* context, void* self);
    static void on_stream_state(pa_stream* stream, void* self);
    static void on_write(pa_stream* stream, std::size_t bytes, void* self);

    std::string m_server;
    std::chrono::milliseconds m_connect_limit;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    // Read by the loop thread under the loop lock.
    Source m_source;
    std::atomic<bool> m_running{false};
};

} // namespace corvantile::platform::linux_backend
