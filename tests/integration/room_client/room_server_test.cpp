// A whole huddle on the room client library against the stand-in room server of
// tests/room_server, on loopback, with the test process's own sound server: the join, the room's
// events, a remote participant's tone played on the speaker, the microphone's packets at the
// server, mute, statistics, a dropped signalling link, a server-side close, a server that dies,
// the leave, calls one after another, and the calls after the sound server restarted.
#include "huddle_audio/huddle_devices.hpp"
#include "huddle_audio/huddle_join.hpp"
#include "huddle_audio/huddle_microphone.hpp"
#include "huddle_audio/huddle_stats.hpp"
#include "platform/linux/livekit_room_client.hpp"
#include "platform/page_call.hpp"
#include "test_support/process_sound_server.hpp"
#include "test_support/room_server.hpp"
#include "test_support/sink_monitor.hpp"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::NullSoundServer;
using test_support::SinkMonitor;
using test_support::StandInRoomServer;
using Clock = std::chrono::steady_clock;

// A token as the room service issues them (the stand-in reads the identity and checks nothing).
constexpr const char* kToken =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJzdWIiOiJtZS1kZXNrdG9wIiwidmlkZW8iOnsicm9vbSI6InN0YW5kLWluIiwicm9vbUpvaW4iOnRydWV9fQ."
    "c2lnbmF0dXJl";

// The page's end of the huddle's channel: every event with the time it came.
class PageChannel : public Channel {
public:
    void send(const Json& message) override { send_text(message.dump()); }
    void send_text(std::string message) override {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(Clock::now(), std::move(message));
        m_changed.notify_all();
    }
    // The time the first event equal to `text` came (from the index `from` on), waiting at
    // most `limit`.
    std::optional<Clock::time_point>
    wait_for(const std::string& text, std::chrono::milliseconds limit, std::size_t from = 0) {
        std::unique_lock lock(m_mutex);
        std::optional<Clock::time_point> at;
        m_changed.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < m_events.size(); ++i)
                if (m_events[i].second == text) {
                    at = m_events[i].first;
                    return true;
                }
            return false;
        });
        return at;
    }
    std::size_t mark() {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }
    std::vector<std::string> events() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> texts;
        for (const auto& [at, text] : m_events)
            texts.push_back(text);
        return texts;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<Clock::time_point, std::string>> m_events;
};

class LogLines {
public:
    void add(std::string_view line) {
        std::lock_guard lock(m_mutex);
        m_lines.emplace_back(line);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool any(std::string_view part) {
        for (const auto& line : lines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Whether a line holding `part` comes within `limit`.
    bool wait_for(std::string_view part, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!any(part) && Clock::now() < end)
            std::this_thread::sleep_for(10ms);
        return any(part);
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The sound in dBFS of the loudest sample of the sink's next half second.
float peak_dbfs(SinkMonitor& monitor) {
    const float peak = monitor.peak(24000);
    return peak > 0 ? 20.0f * std::log10(peak) : -200.0f;
}

constexpr std::string_view kLive = R"({"kind":"link","state":"live","reason":null})";

class RoomServerCall : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.error();
        // The sink shares the lines rather than pointing into the test: the library keeps the
        // writer of the last client that loaded it for the rest of the process, and a late
        // device job still logs, both after this test has gone.
        auto sink = [log = log](std::string_view line) {
            log->add(line);
            std::cout << line << "\n";
        };
        auto rooms = std::make_shared<LiveKitRoomClient>(room_client_library_paths(), sink);
        state.emplace(rooms, sink);
    }
    void TearDown() override {
        if (HasFailure())
            for (const auto& event : server.events())
                std::cout << "server: " << event.dump() << "\n";
        if (state)
            close_huddle_session(*state, "exit");
    }

    // Joins with the microphone as asked; answers the time from the join's start to "live".
    std::optional<Clock::duration> join(bool mic, std::optional<std::string> input = std::nullopt) {
        JoinArgs args;
        args.input = std::move(input);
        args.url = server.url();
        args.token = kToken;
        args.owner = "me";
        args.mic = mic;
        const auto start = Clock::now();
        auto joined = huddle_audio_join(*state, args, channel);
        EXPECT_TRUE(joined) << joined.error();
        if (!joined)
            return std::nullopt;
        const auto live = channel->wait_for(std::string(kLive), 1s);
        EXPECT_TRUE(live);
        if (!live)
            return std::nullopt;
        return *live - start;
    }

    // Alice publishes her tone, and the server has her track.
    void publish_alice() {
        server.command("publish alice");
        ASSERT_TRUE(server.wait_for(
            [](const auto& e) {
                return e.value("event", "") == "published" && e["identity"] == "alice";
            },
            10s));
    }

    // A remote tone reaches the speaker from now on (nothing played before is measured).
    void expect_tone_on_speaker(const std::string& when) {
        SinkMonitor monitor(sound.address, "huddle_sink.monitor");
        ASSERT_TRUE(monitor.ok()) << monitor.error();
        float heard = -200;
        for (int i = 0; i < 40 && heard < -30; ++i)
            heard = peak_dbfs(monitor);
        EXPECT_GT(heard, -30.0f) << "no tone on the speaker " << when;
    }

    NullSoundServer& sound = test_support::process_sound_server();
    StandInRoomServer server;
    std::shared_ptr<LogLines> log = std::make_shared<LogLines>();
    std::shared_ptr<PageChannel> channel = std::make_shared<PageChannel>();
    std::optional<HuddleAudioState> state;
};

TEST_F(RoomServerCall, AJoinCarriesAudioBothWaysAndEndsWhenThePageLeaves) {
    // One participant is there before the join, another publishes after it; the page's own
    // other device ("me") publishes too and is never subscribed.
    server.command("publish alice");
    server.command("publish me");
    ASSERT_TRUE(server.wait_for(
        [](const auto& e) { return e.value("event", "") == "published" && e["identity"] == "me"; },
        10s));
    const auto to_live = join(true);
    ASSERT_TRUE(to_live);
    std::cout << "join to live: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(*to_live).count() << " ms\n";
    EXPECT_TRUE(channel->wait_for(R"({"kind":"mic","live":true})", 1s));

    // The microphone's packets reach the server.
    ASSERT_TRUE(server.wait_for("mic-rtp", 20s)) << "no packet of the microphone";
    // Alice, there at the join, is subscribed; Bob, who publishes later, is subscribed too.
    auto subscribed = [&](const std::string& who) {
        return server.wait_for(
            [&](const auto& e) {
                return e.value("event", "") == "subscribed" && e["identity"] == who;
            },
            20s);
    };
    EXPECT_TRUE(subscribed("alice"));
    server.command("publish bob");
    EXPECT_TRUE(subscribed("bob"));
    server.command("publish carol video");

    // The tone reaches the speaker.
    SinkMonitor monitor(sound.address, "huddle_sink.monitor");
    ASSERT_TRUE(monitor.ok()) << monitor.error();
    float heard = -200;
    for (int i = 0; i < 40 && heard < -30; ++i)
        heard = peak_dbfs(monitor);
    std::cout << "tone heard on the speaker: " << heard << " dBFS peak\n";
    // Two tones of 0.3 (-10.5 dBFS) each; decoding and mixing keep them well above this.
    EXPECT_GT(heard, -30.0f);

    // Statistics from both directions.
    auto stats = huddle_audio_stats(*state);
    ASSERT_TRUE(stats) << stats.error();
    std::cout << "stats: " << stats->dump().substr(0, 400) << "...\n";
    ASSERT_TRUE((*stats)["outbound"].is_array());
    EXPECT_FALSE((*stats)["outbound"].empty());
    EXPECT_TRUE((*stats)["inbound"].contains("alice"));
    EXPECT_TRUE((*stats)["inbound"].contains("bob"));
    EXPECT_FALSE((*stats)["inbound"].contains("me"));

    // Mute and unmute reach the server.
    const auto before_mute = server.mark();
    ASSERT_TRUE(huddle_audio_mic(*state, false));
    EXPECT_TRUE(server.wait_for(
        [](const auto& e) { return e.value("event", "") == "mute" && e["muted"] == true; }, 10s,
        before_mute));
    ASSERT_TRUE(huddle_audio_mic(*state, true));
    EXPECT_TRUE(server.wait_for(
        [](const auto& e) { return e.value("event", "") == "mute" && e["muted"] == false; }, 10s,
        before_mute));

    // A dropped signalling link is resumed: the page sees reconnecting, then live.
    const auto before_drop = channel->mark();
    server.command("drop");
    EXPECT_TRUE(channel->wait_for(R"({"kind":"link","state":"reconnecting","reason":null})", 20s,
                                  before_drop));
    EXPECT_TRUE(channel->wait_for(std::string(kLive), 20s, before_drop));

    // The leave ends the call within a second.
    const auto leaving = Clock::now();
    close_huddle_session(*state, "page");
    const auto left = Clock::now() - leaving;
    std::cout << "leave: " << std::chrono::duration_cast<std::chrono::milliseconds>(left).count()
              << " ms\n";
    EXPECT_LT(left, 1s);
    EXPECT_TRUE(channel->wait_for(R"({"kind":"link","state":"closed","reason":"left"})", 1s));
    EXPECT_TRUE(server.wait_for("client-leave", 10s) || server.wait_for("signal-closed", 10s));
    EXPECT_FALSE(server.wait_for(
        [](const auto& e) { return e.value("event", "") == "subscribed" && e["identity"] == "me"; },
        0ms));
    EXPECT_FALSE(server.wait_for(
        [](const auto& e) {
            return e.value("event", "") == "subscribed" && e["identity"] == "carol";
        },
        0ms));
    EXPECT_FALSE(log->any("timed out waiting for ReadyForRoomEvent"));
    for (const auto& line : log->lines())
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

// The server dies in the middle of a call (a crash, a killed process): the library tries to
// reach it again for a while, the page sees the call reconnecting, and then the call ends and
// the page is told.
TEST_F(RoomServerCall, AServerThatDiesMidCallIsTriedAgainThenTheCallEndsAndThePageIsTold) {
    ASSERT_TRUE(join(false));
    const auto before = channel->mark();
    server.kill();
    EXPECT_TRUE(
        channel->wait_for(R"({"kind":"link","state":"reconnecting","reason":null})", 10s, before));
    // The library gives up after ten attempts, about 25 s here.
    EXPECT_TRUE(channel->wait_for(R"({"kind":"link","state":"closed","reason":"UnknownReason"})",
                                  90s, before));
    EXPECT_TRUE(log->wait_for("huddle audio: session 1 closed (disconnected) (T-2118)", 5s));
    EXPECT_FALSE(*state->slot.lock());
    EXPECT_EQ(channel->events().back(),
              R"({"kind":"link","state":"closed","reason":"UnknownReason"})");
}

TEST_F(RoomServerCall, AServerSideCloseReachesThePageWithItsReason) {
    ASSERT_TRUE(join(false));
    EXPECT_TRUE(channel->wait_for(R"({"kind":"mic","live":false})", 1s));
    // Without the microphone nothing was published.
    EXPECT_FALSE(server.wait_for("add-track", 0ms));
    // 3: the room service's "server shutdown". The library ends the room's event stream just
    // after the disconnect: the disconnect must still be read.
    server.command("leave 3");
    EXPECT_TRUE(
        channel->wait_for(R"({"kind":"link","state":"closed","reason":"ServerShutdown"})", 20s));
    // The session then ends itself, and the slot is empty.
    EXPECT_TRUE(log->wait_for("huddle audio: session 1 closed (disconnected) (T-2118)", 5s));
    EXPECT_TRUE(log->any("huddle audio: session 1 disconnected: ServerShutdown (T-2118)"));
    EXPECT_FALSE(*state->slot.lock());
}

// A launch's calls one after another in one process, as a user leaves a call and joins the next:
// each call carries the microphone to the server and the remote tone to the speaker, after a
// leave from the page and after a close by the server alike. (The library makes its audio
// device module once and keeps it from the first room on: the later calls run on it.)
TEST_F(RoomServerCall, EachCallOfALaunchCarriesAudioBothWays) {
    ASSERT_NO_FATAL_FAILURE(publish_alice());
    struct Ending {
        std::string how;
        std::function<void()> end;
        std::string closed;
    };
    const std::vector<Ending> endings = {
        {"a leave from the page", [&] { close_huddle_session(*state, "page"); },
         R"({"kind":"link","state":"closed","reason":"left"})"},
        {"a close by the server", [&] { server.command("leave 3"); },
         R"({"kind":"link","state":"closed","reason":"ServerShutdown"})"},
    };
    for (std::size_t call = 0; call <= endings.size(); ++call) {
        const std::string after = call == 0 ? "the first call" : "after " + endings[call - 1].how;
        channel = std::make_shared<PageChannel>();
        const auto joined_at = server.mark();
        ASSERT_TRUE(join(true)) << after;
        EXPECT_TRUE(server.wait_for("mic-rtp", 20s, joined_at)) << "no microphone " << after;
        EXPECT_TRUE(server.wait_for(
            [](const auto& e) {
                return e.value("event", "") == "subscribed" && e["identity"] == "alice";
            },
            20s, joined_at))
            << after;
        // Measured from this call on: nothing the previous call played counts.
        ASSERT_NO_FATAL_FAILURE(expect_tone_on_speaker(after));
        if (call == endings.size())
            break;
        endings[call].end();
        EXPECT_TRUE(channel->wait_for(endings[call].closed, 20s)) << endings[call].how;
        // The session has gone from the slot before the next join (a server's close ends it on
        // a thread of its own).
        for (int i = 0; i < 500 && *state->slot.lock(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(*state->slot.lock()) << endings[call].how;
    }
    EXPECT_TRUE(log->any("huddle audio: joined, session 3, mic true (T-2118)"));
    EXPECT_FALSE(log->any("Failed to initialize platform audio"));
    EXPECT_FALSE(log->any("huddle audio: device thread: "));
}

// The sound server restarts while the application runs (PulseAudio or PipeWire restarted on
// the desktop). The library keeps the audio device module it made at the first call, tied to the
// server as it was: every later call of the launch is refused with the reason, at once, and
// nothing waits on the lost server. Each case runs in a process of its own (this binary again,
// the case's scenario alone): the restart leaves the library of its process without a sound
// server for good, which every later call of that process would meet.
class SoundServerRestart : public RoomServerCall {
protected:
    // The first call carries the microphone to the server and alice's tone to the speaker.
    void first_call_carries_audio() {
        ASSERT_NO_FATAL_FAILURE(publish_alice());
        ASSERT_TRUE(join(true));
        EXPECT_TRUE(server.wait_for("mic-rtp", 20s)) << "no microphone";
        expect_tone_on_speaker("in the first call");
    }

    // The joins after the restart are each refused with the reason, before any room is joined,
    // and leave the slot empty.
    void later_calls_are_refused() {
        constexpr std::string_view kRefused =
            "audio devices: the sound server has restarted since the first call; call audio "
            "comes back once Corvantile restarts";
        const auto before = server.mark();
        for (int call = 2; call <= 3; ++call) {
            channel = std::make_shared<PageChannel>();
            JoinArgs args;
            args.url = server.url();
            args.token = kToken;
            args.owner = "me";
            args.mic = true;
            auto joined = huddle_audio_join(*state, args, channel);
            ASSERT_FALSE(joined) << "call " << call << " joined: " << joined->dump();
            EXPECT_EQ(joined.error(), kRefused) << "call " << call;
            EXPECT_EQ(channel->events(), std::vector<std::string>{}) << "call " << call;
            EXPECT_FALSE(*state->slot.lock());
        }
        EXPECT_TRUE(log->any("huddle audio: " + std::string(kRefused) + " (T-2118)"));
        EXPECT_FALSE(server.wait_for("join", 0ms, before)) << "a refused call joined the room";
        // A leave with no call is answered as ever.
        close_huddle_session(*state, "page");
    }
};

TEST_F(SoundServerRestart, DISABLED_BetweenCalls) {
    first_call_carries_audio();
    close_huddle_session(*state, "page");
    ASSERT_FALSE(*state->slot.lock());
    ASSERT_TRUE(sound.restart());
    later_calls_are_refused();
    // Nothing ran into a limit on the way.
    EXPECT_FALSE(log->any("huddle audio: device thread: "));
}

TEST_F(SoundServerRestart, DISABLED_DuringACall) {
    first_call_carries_audio();
    ASSERT_TRUE(sound.restart());
    // The room is still connected, but the call has lost its sound for good: the page is told
    // the call is over, with the reason, and the session ends by itself. Its close runs into
    // the library's threads that may wait on the lost server, each bounded.
    EXPECT_TRUE(
        channel->wait_for(R"({"kind":"link","state":"closed","reason":"SoundServerLost"})", 10s));
    EXPECT_TRUE(log->any("huddle audio: session 1 lost its sound server (T-2118)"));
    EXPECT_TRUE(log->wait_for("huddle audio: session 1 closed (sound server gone) (T-2118)", 20s));
    ASSERT_FALSE(*state->slot.lock());
    // The page's commands after it are answered at once, and its leave finds no call to end.
    auto answer_text = [](const Result<Json>& answer) {
        return answer ? answer->dump() : "error " + answer.error();
    };
    std::cout << "device switch: "
              << answer_text(huddle_audio_use(*state, "Huddle-Test-Mic", std::nullopt)) << "\n";
    std::cout << "mute: " << answer_text(huddle_audio_mic(*state, false)) << "\n";
    close_huddle_session(*state, "page");
    EXPECT_FALSE(channel->wait_for(R"({"kind":"link","state":"closed","reason":"left"})", 0ms));
    later_calls_are_refused();
}

// Runs one scenario of SoundServerRestart in a process of its own; its output is this test's.
void run_restart_scenario(const std::string& scenario) {
    ChildCommand command(std::filesystem::read_symlink("/proc/self/exe").string());
    command
        .args({"--gtest_filter=SoundServerRestart.DISABLED_" + scenario,
               "--gtest_also_run_disabled_tests"})
        .stdout_mode(ChildStdio::kInherit)
        .stderr_mode(ChildStdio::kInherit);
    auto child = Child::spawn(command);
    ASSERT_TRUE(child) << child.error();
    auto ended = child->wait_for(240s);
    ASSERT_TRUE(ended) << ended.error();
    ASSERT_TRUE(ended->has_value()) << "the scenario did not end";
    EXPECT_TRUE((*ended)->success()) << "the scenario " << scenario << " failed";
}

TEST(SoundServerRestartCall, TheNextCallAfterARestartBetweenCallsIsRefusedWithTheReason) {
    run_restart_scenario("BetweenCalls");
}

TEST(SoundServerRestartCall, ACallUnderARestartEndsWithTheReasonAndTheNextIsRefused) {
    run_restart_scenario("DuringACall");
}

// The library records from the sound server's default source whatever device it is asked for
// (it lists PulseAudio's devices without ids): the sound server moves the stream. And nothing
// records while the microphone is off.
TEST_F(RoomServerCall, ADeviceChoiceMovesTheCaptureAndNothingRecordsWithTheMicrophoneOff) {
    using Sources = std::vector<std::string>;
    ASSERT_TRUE(join(false, "Huddle-Test-Mic-B"));
    EXPECT_EQ(sound.recording_sources(), Sources{});
    // A switch with the microphone off chooses the device and starts nothing.
    ASSERT_TRUE(huddle_audio_use(*state, "Huddle-Test-Mic", std::nullopt));
    EXPECT_EQ(sound.recording_sources(), Sources{});
    // The microphone records from the device chosen last.
    ASSERT_TRUE(huddle_audio_mic(*state, true));
    EXPECT_EQ(sound.recording_sources(), Sources{"huddle_source"});
    ASSERT_TRUE(huddle_audio_use(*state, "huddle-test-mic-b ", std::nullopt));
    EXPECT_EQ(sound.recording_sources(), Sources{"huddle_source_b"});
    // Its packets still reach the server after the move.
    const auto moved = server.mark();
    EXPECT_TRUE(server.wait_for("mic-rtp", 20s, moved) || server.wait_for("mic-rtp", 0ms));
    // The speaker, by name, for the remote participant's tone.
    ASSERT_TRUE(huddle_audio_use(*state, std::nullopt, "Huddle-Test-Speaker"));
    EXPECT_FALSE(log->any("huddle audio: microphone: "));
    EXPECT_FALSE(log->any("huddle audio: speaker: "));
}

// The library closes a room whose events nobody asked for after 15 seconds; a call must last.
TEST_F(RoomServerCall, ACallStaysLiveForAMinuteWithRoomEventsFlowing) {
    ASSERT_TRUE(join(true));
    const auto live_mark = channel->mark();
    for (int second = 0; second < 60; second += 10) {
        std::this_thread::sleep_for(10s);
        server.command("publish p" + std::to_string(second));
        EXPECT_TRUE(server.wait_for(
            [&](const auto& e) {
                return e.value("event", "") == "subscribed" &&
                       e["identity"] == "p" + std::to_string(second);
            },
            20s))
            << "no subscription after " << second + 10 << " s";
    }
    // Nothing but what the test caused reached the page: no closed event.
    for (std::size_t i = live_mark; i < channel->events().size(); ++i)
        EXPECT_EQ(channel->events()[i].find("closed"), std::string::npos) << channel->events()[i];
    // Every participant's tone is received (the last one's track may still be on its way).
    Result<Json> stats = make_error("not asked");
    for (int i = 0; i < 100; ++i) {
        stats = huddle_audio_stats(*state);
        if (!stats || (*stats)["inbound"].size() == 6)
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ((*stats)["inbound"].size(), 6u) << stats->dump();
    EXPECT_FALSE(log->any("timed out waiting for ReadyForRoomEvent"));
}

} // namespace
} // namespace corvantile
