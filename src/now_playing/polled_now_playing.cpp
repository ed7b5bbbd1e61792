#include "now_playing/polled_now_playing.hpp"

#include "config/commands.hpp"
#include "now_playing/now_playing_poller.hpp"

#include <future>
#include <memory>

namespace corvantile {

namespace {

// The main window reached from the poller's thread: each question runs on the main thread,
// and the poller waits for its answer, at most kMainAnswerWait: a main thread that does not
// answer (a stuck loop, or no loop left to run the question) counts as no window.
class MainThreadWindow final : public NowPlayingWindow {
public:
    explicit MainThreadWindow(platform::App& app) : m_app(app) {}

    std::optional<State> state() override {
        return on_main(
            [&app = m_app]() -> std::optional<State> {
                auto* window = app.window(kMainWindowLabel);
                if (!window)
                    return std::nullopt;
                return State{window->is_visible(), window->is_minimized()};
            },
            std::nullopt);
    }

    bool publish(std::string script) override {
        return on_main(
            [&app = m_app, script = std::move(script)]() mutable {
                auto* window = app.window(kMainWindowLabel);
                if (!window)
                    return false;
                window->publish_script(std::move(script));
                return true;
            },
            false);
    }

private:
    static constexpr std::chrono::seconds kMainAnswerWait{5};

    template <class F> auto on_main(F fn, decltype(fn()) unanswered) -> decltype(fn()) {
        // Shared with the posted closure, which may run after this wait gave up.
        auto answer = std::make_shared<std::promise<decltype(fn())>>();
        auto future = answer->get_future();
        post_to_main([answer, fn = std::move(fn)]() mutable { answer->set_value(fn()); });
        if (future.wait_for(kMainAnswerWait) != std::future_status::ready)
            return unanswered;
        try {
            return future.get();
        } catch (const std::future_error&) {
            // The closure was dropped unrun (no main loop any more).
            return unanswered;
        }
    }

    // The application lives until the process ends.
    platform::App& m_app;
};

// Thrown out of a sleep when the poller is to stop.
struct PollerStopped {};

// Tells the owner the poller's thread no longer uses it, however the thread ends.
struct RunningMark {
    std::shared_ptr<PolledNowPlaying::Control> control;
    ~RunningMark() {
        std::lock_guard lock(control->mutex);
        control->running = false;
        control->changed.notify_all();
    }
};

} // namespace

PolledNowPlaying::~PolledNowPlaying() {
    std::unique_lock lock(m_control->mutex);
    m_control->stop = true;
    m_control->changed.notify_all();
    m_control->changed.wait(lock, [&] { return !m_control->running; });
}

void PolledNowPlaying::start_now_playing(platform::App& app) {
    MediaPlayers& players = app.media_players();
    {
        std::lock_guard lock(m_control->mutex);
        m_control->running = true;
    }
    // A spawn that throws started no thread, and only this mark clears the flag then; once
    // the thread runs, its own mark does.
    RunningMark not_started{m_control};
    m_spawn("now playing", [this, &app, &players, control = m_control] {
        RunningMark mark{control};
        MainThreadWindow window(app);
        auto sleep = [&control](std::chrono::seconds wait) {
            std::unique_lock lock(control->mutex);
            if (control->changed.wait_for(lock, wait, [&] { return control->stop; }))
                throw PollerStopped{};
        };
        NowPlayingPoller poller(*this, players, window, sleep);
        try {
            for (;;)
                poller.cycle();
        } catch (const PollerStopped&) {
        }
    });
    not_started.control = std::make_shared<Control>();
}

} // namespace corvantile
