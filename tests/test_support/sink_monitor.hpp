#pragma once

// Records what a PulseAudio sink plays, from its monitor source: the measure of a sound test
// that ran on a server of its own. Needs libpulse-simple.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace corvantile::test_support {

class SinkMonitor {
public:
    // `server` as PULSE_SERVER spells it (empty: the client's default, which PULSE_SERVER
    // decides); `source` the monitor, "<sink>.monitor".
    SinkMonitor(const std::string& server, const std::string& source) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
        int error = 0;
        m_simple = pa_simple_new(server.empty() ? nullptr : server.c_str(), "sink monitor",
                                 PA_STREAM_RECORD, source.c_str(), "measure", &spec, nullptr,
                                 nullptr, &error);
        if (!m_simple)
            m_error = pa_strerror(error);
    }
    ~SinkMonitor() {
        if (m_simple)
            pa_simple_free(m_simple);
    }
    SinkMonitor(const SinkMonitor&) = delete;
    SinkMonitor& operator=(const SinkMonitor&) = delete;

    bool ok() const { return m_simple != nullptr; }
    const std::string& error() const { return m_error; }

    // The loudest sample of the next `frames` frames the sink played; -1 when the read failed.
    float peak(std::size_t frames) {
        std::vector<float> samples(frames * 2);
        int error = 0;
        if (pa_simple_read(m_simple, samples.data(), samples.size() * sizeof(float), &error) < 0)
            return -1;
        float loudest = 0;
        for (float s : samples)
            loudest = std::max(loudest, std::fabs(s));
        return loudest;
    }

private:
    pa_simple* m_simple = nullptr;
    std::string m_error;
};

} // namespace corvantile::test_support
