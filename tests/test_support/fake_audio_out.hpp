#pragma once

// A stand-in for the desktop's sound server: an output whose frames the test pulls itself, so
// that what the mixer produced can be measured sample by sample.
#include "platform/audio_out.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvantile::test_support {

class FakeAudioOut : public AudioOut {
public:
    Result<void> open(Source source) override {
        std::unique_lock lock(m_mutex);
        calls.push_back("open");
        m_changed.notify_all();
        // A server that is slow to answer: open waits until the test lets it go on.
        m_changed.wait(lock, [&] { return !hold_open; });
        if (open_error)
            return make_error(*open_error);
        m_source = std::move(source);
        m_open = true;
        return {};
    }
    Result<void> resume() override {
        std::unique_lock lock(m_mutex);
        calls.push_back("resume");
        m_changed.notify_all();
        // A server that hangs: resume waits until the test lets it go on.
        m_changed.wait(lock, [&] { return !hold_resume; });
        if (resume_error)
            return make_error(*resume_error);
        m_running = true;
        return {};
    }
    void pause() override {
        std::lock_guard lock(m_mutex);
        calls.push_back("pause");
        m_running = false;
        m_changed.notify_all();
    }
    bool is_running() const override {
        std::lock_guard lock(m_mutex);
        return m_running;
    }
    void close() override {
        std::lock_guard lock(m_mutex);
        calls.push_back("close");
        m_source = nullptr;
        m_open = m_running = false;
        m_changed.notify_all();
    }

    // The next `frames` frames the server would play (silence while paused or closed).
    std::vector<float> pull(std::size_t frames) {
        std::vector<float> out(frames * 2, 0.0f);
        std::lock_guard lock(m_mutex);
        if (m_running && m_source)
            m_source(out);
        return out;
    }

    // Waits until `call` was made `count` times; the calls so far.
    std::vector<std::string> wait_for(const std::string& call, std::size_t count = 1) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            return std::size_t(std::count(calls.begin(), calls.end(), call)) >= count;
        });
        return calls;
    }

    void release_resume() {
        std::lock_guard lock(m_mutex);
        hold_resume = false;
        m_changed.notify_all();
    }

    void release_open() {
        std::lock_guard lock(m_mutex);
        hold_open = false;
        m_changed.notify_all();
    }

    std::vector<std::string> recorded() const {
        std::lock_guard lock(m_mutex);
        return calls;
    }

    // Set before the engine uses the output.
    bool hold_open = false;
    bool hold_resume = false;
    std::optional<std::string> open_error;
    std::optional<std::string> resume_error;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> calls;
    Source m_source;
    bool m_open = false;
    bool m_running = false;
};

} // namespace corvantile::test_support
