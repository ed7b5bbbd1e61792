/*
 * Steps the poller through single cycles and compares everything it did with an expected list. The
 * recording window, the recording players and the sleep callback write to one shared Events log,
 * so a list fixes the order of sleeping, asking and publishing as well as the content. Tests
 * change the switch, the playing track or the window between cycles and watch what the poller
 * remembers from one to the next. The last test lets the real task run instead, to check that it
 * ends together with its owner.
 */
#include "now_playing/now_playing_poller.hpp"
#include "now_playing/polled_now_playing.hpp"

#include "test_support/fake_platform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace corvantile {
namespace {

// Everything the poller did, in order: its sleeps, its questions and what it published.
struct Events {
    std::vector<std::string> log;
    // Hands out the log and leaves it empty, so each cycle is compared on its own.
    std::vector<std::string> take() { return std::exchange(log, {}); }
};

class RecordingWindow : public NowPlayingWindow {
public:
    explicit RecordingWindow(Events& events) : m_events(events) {}
    // An absent window is reported as nullopt, and `shown` then has no influence.
    std::optional<State> state() override { return present ? std::optional(shown) : std::nullopt; }
    // Logs only the first JSON value of the script, the text between the fixed prefix and the
    // first semicolon. A track name with a semicolon would be cut there, so the tests must not use
    // one. The result tells the poller whether there was a window to publish to.
    bool publish(std::string script) override {
        const std::string kStart = "window.__CORVANTILE_NOW_PLAYING__ = ";
        const std::string json = script.substr(kStart.size(), script.find(';') - kStart.size());
        m_events.log.push_back(present ? "publish " + json : "publish skipped");
        return present;
    }
    bool present = true;
    State shown;

private:
    Events& m_events;
};

class RecordingPlayers : public MediaPlayers {
public:
    explicit RecordingPlayers(Events& events) : m_events(events) {}
    std::optional<PlayerReport> now_playing() override {
        m_events.log.push_back("ask");
        return playing;
    }
    std::optional<PlayerReport> playing;

private:
    Events& m_events;
};

PlayerReport track(std::string name) {
    return {"music", std::move(name), "Band", "", "", "", "", ""};
}

// The JSON expected for track(name): the fields that track() leaves empty come out as null.
std::string record(const std::string& name) {
    return R"({"source":"music","track":")" + name +
           R"(","artist":"Band","album":null,"albumArt":null,"trackUrl":null,"durationMs":null,"positionSec":null})";
}

struct PollerFixture : ::testing::Test {
    // Comes first because the recorders below keep a reference to it.
    Events events;
    NowPlaying now_playing;
    RecordingPlayers players{events};
    RecordingWindow window{events};
    // Notes the requested wait and returns at once, so no test spends real time sleeping.
    NowPlayingPoller poller{now_playing, players, window, [this](std::chrono::seconds wait) {
                                events.log.push_back("sleep " + std::to_string(wait.count()));
                            }};
    std::vector<std::string> cycle() {
        poller.cycle();
        return events.take();
    }
    using Log = std::vector<std::string>;
};

TEST_F(PollerFixture, OffItOnlyWatchesTheSwitch) {
    // A track is playing, yet no "ask" may appear: while the switch is off the players are not
    // questioned.
    players.playing = track("A");
    EXPECT_EQ(cycle(), (Log{"sleep 10"}));
    EXPECT_EQ(cycle(), (Log{"sleep 10"}));
}

TEST_F(PollerFixture, ATrackIsPublishedEveryCycleAndNullOnceWhenItStops) {
    now_playing.set_now_playing_enabled(true);
    EXPECT_EQ(cycle(), (Log{"ask", "sleep 10"})) << "nothing plays, nothing was published";
    players.playing = track("A");
    EXPECT_EQ(cycle(), (Log{"ask", "publish " + record("A"), "sleep 10"}));
    EXPECT_EQ(cycle(), (Log{"ask", "publish " + record("A"), "sleep 10"})) << "unchanged";
    players.playing = track("B");
    EXPECT_EQ(cycle(), (Log{"ask", "publish " + record("B"), "sleep 10"}));
    // An artist of only spaces counts as nothing playing. B was published before, so this cycle
    // sends null once; the next finds nothing left to withdraw and stays silent.
    players.playing = PlayerReport{"music", "B", "  ", "", "", "", "", ""}; // no artist
    EXPECT_EQ(cycle(), (Log{"ask", "publish null", "sleep 10"}));
    players.playing.reset();
    EXPECT_EQ(cycle(), (Log{"ask", "sleep 10"}));
}

TEST_F(PollerFixture, AWindowOutOfSightStretchesThePeriod) {
    now_playing.set_now_playing_enabled(true);
    players.playing = track("A");
    struct Case {
        std::string name;
        bool present;
        bool visible;
        bool minimized;
        Log events;
    };
    // Out of sight, 50 s are added before the question, which makes 60 s per cycle with the usual
    // 10 s at the end. Being minimised is enough even if the window counts as visible, and so is
    // having no window.
    const Case cases[] = {
        {"shown", true, true, false, {"ask", "publish " + record("A"), "sleep 10"}},
        {"hidden", true, false, false, {"sleep 50", "ask", "publish " + record("A"), "sleep 10"}},
        {"minimised", true, true, true, {"sleep 50", "ask", "publish " + record("A"), "sleep 10"}},
        {"no window", false, true, false, {"sleep 50", "ask", "publish skipped", "sleep 10"}},
        {"shown again", true, true, false, {"ask", "publish " + record("A"), "sleep 10"}},
    };
    for (const auto& c : cases) {
        window.present = c.present;
        window.shown = {c.visible, c.minimized};
        EXPECT_EQ(cycle(), c.events) << c.name;
    }
}

TEST_F(PollerFixture, OptingOutForgetsThePublishedTrack) {
    now_playing.set_now_playing_enabled(true);
    players.playing = track("A");
    EXPECT_EQ(cycle(), (Log{"ask", "publish " + record("A"), "sleep 10"}));
    // Out: the page's global stays as it was (no null), and the memory is reset.
    now_playing.set_now_playing_enabled(false);
    EXPECT_EQ(cycle(), (Log{"sleep 10"}));
    // The track stops while the switch is off. Had the poller still remembered A, the next cycle
    // would publish null.
    players.playing.reset();
    now_playing.set_now_playing_enabled(true);
    EXPECT_EQ(cycle(), (Log{"ask", "sleep 10"})) << "no null for a track published before";
    players.playing = track("B");
    EXPECT_EQ(cycle(), (Log{"ask", "publish " + record("B"), "sleep 10"}));
}

TEST_F(PollerFixture, AnAbsentWindowStillUpdatesTheMemory) {
    now_playing.set_now_playing_enabled(true);
    players.playing = track("A");
    // The publish is skipped, but A is remembered all the same. That is why the window gets a null
    // once it is back, although it never received the track.
    window.present = false;
    EXPECT_EQ(cycle(), (Log{"sleep 50", "ask", "publish skipped", "sleep 10"}));
    window.present = true;
    players.playing.reset();
    EXPECT_EQ(cycle(), (Log{"ask", "publish null", "sleep 10"}));
}

} // namespace
} // namespace corvantile

namespace corvantile {
namespace {

// The poller's task holds its owner: the owner going away stops it at its sleep and waits for
// it (the application's owner never goes; a test's does).
TEST(PolledNowPlaying, TheOwnerGoingAwayStopsThePollersTask) {
    test_support::FakeApp app;
    std::atomic<int> started{0};
    {
        // The inner scope decides when the owner is destroyed. The callback starts the body on a
        // real detached task, so the poller is actually running or asleep when the scope closes.
        PolledNowPlaying now_playing([&](std::string name, std::function<void()> body) {
            EXPECT_EQ(name, "now playing");
            ++started;
            spawn_detached(std::move(name), std::move(body));
        });
        now_playing.start_now_playing(app);
    }
    // Read after the scope has closed: the owner has waited for its task by then, so nothing can
    // still change these counts.
    EXPECT_EQ(started.load(), 1);
    EXPECT_EQ(app.fake_media_players.asked, 0) << "the switch was off";
}

} // namespace
} // namespace corvantile
