#pragma once

// The page's end of a channel: every message as the page receives its text, in order. Its
// waits are barriers; their limit only keeps a broken test from hanging.
#include "base/json.hpp"
#include "platform/page_call.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvantile::test_support {

class RecordingChannel final : public Channel {
public:
    void send(const Json& message) override { send_text(to_compact(message)); }
    void send_text(std::string text) override {
        std::lock_guard lock(m_mutex);
        m_texts.push_back(std::move(text));
        m_changed.notify_all();
    }

    // Waits until `done` holds for the messages so far.
    bool wait_until(const std::function<bool(const std::vector<std::string>&)>& done) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return done(m_texts); });
    }
    // Waits for a message holding `part`.
    bool wait_for_text(const std::string& part) {
        return wait_until([&](const std::vector<std::string>& texts) {
            for (const auto& text : texts)
                if (text.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }
    // Waits for a run's exit event.
    bool wait_for_exit() {
        return wait_until([](const std::vector<std::string>& texts) {
            for (const auto& text : texts)
                if (text.starts_with(R"({"kind":"exit")"))
                    return true;
            return false;
        });
    }
    // Waits for a first message.
    bool wait_for_message() {
        return wait_until([](const std::vector<std::string>& texts) { return !texts.empty(); });
    }

    std::vector<std::string> texts() const {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_texts;
};

} // namespace corvantile::test_support
