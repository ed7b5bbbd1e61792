#include "now_playing/polled_now_playing.hpp"

#include "config/commands.hpp"
#include "now_playing/now_playing_poller.hpp"

#include <future>
#include <memory>
#include <thread>

namespace corvantile {

namespace {

// The main window reached from the poller's thread: each question runs on the main thread,
// and the poller waits for its answer.
class MainThreadWindow final : public NowPlayingWindow {
public:
    explicit MainThreadWindow(platform::App& app) : m_app(app) {}

    std::optional<State> state() override {
        return on_main([&app = m_app]() -> std::optional<State> {
            auto* window = app.window(kMainWindowLabel);
            if (!window)
                return std::nullopt;
            return State{window->is_visible(), window->is_minimized()};
        });
    }

    bool publish(std::string script) override {
        return on_main([&app = m_app, script = std::move(script)]() mutable {
            auto* window = app.window(kMainWindowLabel);
            if (!window)
                return false;
            window->evaluate_script(std::move(script));
            return true;
        });
    }

private:
    template <class F> auto on_main(F fn) -> decltype(fn()) {
        auto answer = std::make_shared<std::promise<decltype(fn())>>();
        auto future = answer->get_future();
        post_to_main([answer, fn = std::move(fn)]() mutable { answer->set_value(fn()); });
        return future.get();
    }

    // The application lives until the process ends.
    platform::App& m_app;
};

} // namespace

void PolledNowPlaying::start_now_playing(platform::App& app) {
    MediaPlayers& players = app.media_players();
    m_spawn("now playing", [this, &app, &players] {
        MainThreadWindow window(app);
        NowPlayingPoller poller(*this, players, window, [](std::chrono::seconds wait) {
            std::this_thread::sleep_for(wait);
        });
        for (;;)
            poller.cycle();
    });
}

} // namespace corvantile
