#include "ui_sound/ui_sound.hpp"

#include "base/panic.hpp"
#include "base/task.hpp"
#include "platform/app.hpp"
#include "ui_sound/ui_sound_engine.hpp"
#include "ui_sound/ui_sound_input.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <optional>
#include <pthread.h>
#include <variant>

namespace corvantile {

namespace {

constexpr std::size_t kThreadStack = std::size_t{2} << 20;

std::string tagged(std::string_view text) {
    return "ui sound: " + std::string(text) + " (T-1768)";
}

} // namespace

struct LoadMessage {
    std::string id;
    std::vector<float> samples;
    // Answered exactly once; a message dropped unanswered breaks the promise, which the
    // waiting command reads as no answer.
    std::shared_ptr<std::promise<Result<void>>> answer;
};

struct PlayMessage {
    std::string id;
    float gain = 0;
};

struct UiSoundMessage {
    std::variant<LoadMessage, PlayMessage> body;
};

// What the commands and the engine thread share: the bounded channel between them, the
// registry, the output and the log. The thread holds it, so it outlives the owner's wait.
struct UiSound::Shared {
    explicit Shared(LogSink sink) : log(std::move(sink)) {}

    LogSink log;
    UiSoundRegistry registry;
    std::atomic<AudioOut*> out{nullptr};

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<UiSoundMessage> queue;
    bool sender_gone = false;   // the owner closed the channel
    bool receiver_gone = false; // the engine thread ended
    bool thread_done = false;

    enum class Wait { Message, Timeout, Closed };
    Wait receive(std::chrono::steady_clock::time_point deadline,
                 std::optional<UiSoundMessage>& out_message) {
        std::unique_lock lock(mutex);
        if (!wake.wait_until(lock, deadline, [&] { return !queue.empty() || sender_gone; }))
            return Wait::Timeout;
        if (queue.empty())
            return Wait::Closed;
        out_message = std::move(queue.front());
        queue.pop_front();
        return Wait::Message;
    }
};

namespace {

// The engine thread's body: one message at a time, in arrival order, until the channel
// closes; the output pauses after the idle time without a message.
void ui_sound_thread(const std::shared_ptr<UiSound::Shared>& shared, UiSoundLimits limits) {
    std::unique_ptr<UiSoundEngine> engine;
    std::string last_error;
    // A cause that repeats (a server that is gone, a page playing before it loads) is logged
    // once until another error comes between.
    auto report = [&](const std::string& error) {
        if (error == last_error)
            return;
        last_error = error;
        shared->log(tagged(error));
    };
    auto handle_load = [&](LoadMessage& load) -> Result<void> {
        if (!engine) {
            AudioOut* out = shared->out.load();
            if (!out)
                return make_error("no audio output");
            auto made = std::make_unique<UiSoundEngine>(*out, shared->registry);
            if (auto opened = made->open(); !opened)
                return opened;
            shared->log(tagged("native engine ready"));
            engine = std::move(made);
        }
        engine->load(load.id, std::move(load.samples));
        return {};
    };
    for (;;) {
        std::optional<UiSoundMessage> message;
        const auto deadline = std::chrono::steady_clock::now() + limits.idle;
        switch (shared->receive(deadline, message)) {
        case UiSound::Shared::Wait::Timeout:
            if (engine)
                engine->idle();
            continue;
        case UiSound::Shared::Wait::Closed:
            return;
        case UiSound::Shared::Wait::Message:
            break;
        }
        if (auto* load = std::get_if<LoadMessage>(&message->body)) {
            Result<void> done = handle_load(*load);
            if (!done)
                report(done.error());
            load->answer->set_value(std::move(done));
        } else {
            const auto& play = std::get<PlayMessage>(message->body);
            Result<void> played = engine ? engine->play(play.id, play.gain)
                                         : Result<void>(make_error("play before any load"));
            if (!played)
                report(played.error());
        }
    }
}

} // namespace

Result<void> start_ui_sound_thread(std::function<void()> body) {
    pthread_attr_t attr;
    if (int e = pthread_attr_init(&attr); e != 0)
        return make_error(std::strerror(e));
    pthread_attr_setstacksize(&attr, kThreadStack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* job = new std::function<void()>(std::move(body));
    pthread_t thread;
    const int e = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(data));
            set_current_thread_name("ui-sound");
            (*run)();
            return nullptr;
        },
        job);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        delete job;
        return make_error(std::strerror(e));
    }
    return {};
}

UiSound::UiSound(LogSink log, UiSoundLimits limits, UiSoundThreadStarter start_thread)
    : m_limits(limits), m_start_thread(std::move(start_thread)),
      m_shared(std::make_shared<Shared>(std::move(log))) {}

UiSound::~UiSound() {
    if (!m_started)
        return;
    std::unique_lock lock(m_shared->mutex);
    m_shared->sender_gone = true;
    m_shared->wake.notify_all();
    m_shared->wake.wait(lock, [&] { return m_shared->thread_done; });
}

void UiSound::attach(platform::App& app) {
    use_audio_out(app.audio_out());
}

void UiSound::use_audio_out(AudioOut& out) {
    m_shared->out.store(&out);
}

const UiSoundRegistry& UiSound::registry() const {
    return m_shared->registry;
}

Result<void> UiSound::send(UiSoundMessage message) {
    std::call_once(m_start_once, [&] {
        auto started = m_start_thread([shared = m_shared, limits = m_limits] {
            run_catching_panics([&] { ui_sound_thread(shared, limits); });
            std::lock_guard lock(shared->mutex);
            // Messages still queued are dropped: a waiting load hears no answer.
            shared->receiver_gone = true;
            shared->queue.clear();
            shared->thread_done = true;
            shared->wake.notify_all();
        });
        if (!started)
            m_shared->log(tagged("no thread (" + started.error() + ")"));
        m_started = started.ok();
    });
    if (!m_started)
        return make_error("native ui sound is unavailable");
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->receiver_gone)
        return make_error("native ui sound stopped");
    auto& queue = m_shared->queue;
    if (queue.size() >= m_limits.queue) {
        // The engine is held up (a sound server that does not answer): a play still waiting
        // is stale by now and makes room; a load, or a play when only loads wait, is not
        // queued behind it.
        auto stale = std::find_if(queue.begin(), queue.end(), [](const UiSoundMessage& m) {
            return std::holds_alternative<PlayMessage>(m.body);
        });
        if (stale == queue.end() || !std::holds_alternative<PlayMessage>(message.body))
            return make_error("native ui sound did not answer");
        queue.erase(stale);
    }
    queue.push_back(std::move(message));
    m_shared->wake.notify_all();
    return {};
}

Result<void> UiSound::load(const std::string& id, const std::string& pcm) {
    if (auto checked = check_ui_sound_id(id); !checked)
        return checked;
    auto samples = decode_ui_sound_pcm(pcm);
    if (!samples)
        return make_error(samples.error());
    auto answer = std::make_shared<std::promise<Result<void>>>();
    auto future = answer->get_future();
    if (auto sent = send({LoadMessage{id, std::move(*samples), std::move(answer)}}); !sent)
        return sent;
    if (future.wait_for(m_limits.answer_wait) != std::future_status::ready)
        return make_error("native ui sound did not answer");
    try {
        return future.get();
    } catch (const std::future_error&) {
        return make_error("native ui sound did not answer");
    }
}

Result<void> UiSound::play(const std::string& id, double gain) {
    if (auto checked = check_ui_sound_id(id); !checked)
        return checked;
    const float volume = clamp_ui_sound_gain(gain);
    if (!m_shared->registry.is_loaded(id))
        return make_error("ui sound " + id + " not loaded");
    return send({PlayMessage{id, volume}});
}

} // namespace corvantile
