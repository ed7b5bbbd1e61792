#include "platform/linux/pulse_audio_out.hpp"

#include "base/run_with_timeout.hpp"
#include "test_support/private_sound_clients.hpp"
#include "test_support/sink_monitor.hpp"
#include "test_support/temp_dir.hpp"
#include "ui_sound/ui_sound_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <numbers>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using platform::linux_backend::PulseAudioOut;
using test_support::SinkMonitor;

// A PulseAudio daemon of the test's own, with nothing but a null sink named "probe" and a
// socket in a private folder. It runs as whoever runs the test (root in CI, where no session
// exists) and is ended by its pid.
class PrivateSoundServer {
public:
    PrivateSoundServer() {
        ::chmod(m_dir.path().c_str(), 0700);
        start();
    }
    ~PrivateSoundServer() { stop(); }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    // Starts the daemon on the same socket as before.
    void start() {
        // Daemonized, the starting process ends only once the daemon is ready to serve: that
        // end is the barrier.
        auto started = run_with_timeout(
            ChildCommand("pulseaudio")
                .args({"--daemonize=yes", "--system=false", "-n", "--exit-idle-time=-1",
                       "--use-pid-file=yes", "--log-target=stderr", "-L",
                       "module-null-sink sink_name=probe format=float32le rate=48000", "-L",
                       "module-native-protocol-unix auth-anonymous=1 socket=" + socket()})
                .set_env("HOME", m_dir.path())
                .set_env("XDG_RUNTIME_DIR", m_dir.path())
                .set_env("XDG_CONFIG_HOME", m_dir.path() + "/config")
                .remove_env("PULSE_SERVER")
                .remove_env("PULSE_COOKIE")
                .remove_env("PULSE_RUNTIME_PATH")
                .remove_env("DBUS_SESSION_BUS_ADDRESS"),
            30s);
        if (started && started->status.success())
            m_pid = read_pid();
        else
            m_error = started ? started->stderr_bytes : "pulseaudio did not start";
    }
    // Ends the daemon and waits until it is gone (it is not our child: its end is seen by
    // its pid no longer naming a process).
    bool stop() {
        if (m_pid <= 0)
            return true;
        ::kill(m_pid, SIGTERM);
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (::kill(m_pid, 0) == 0) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        m_pid = 0;
        return true;
    }

    bool ready() const { return m_pid > 0; }
    const std::string& error() const { return m_error; }
    std::string socket() const { return m_dir.path() + "/native"; }
    std::string address() const { return "unix:" + socket(); }

private:
    pid_t read_pid() const {
        std::ifstream file(m_dir.path() + "/pulse/pid");
        pid_t pid = 0;
        file >> pid;
        return pid;
    }

    test_support::TempDir m_dir;
    pid_t m_pid = 0;
    std::string m_error;
};

// Two seconds of a 440 Hz tone at half scale.
std::vector<float> tone() {
    std::vector<float> samples;
    for (int i = 0; i < 96000; ++i) {
        const float s = 0.5f * float(std::sin(2 * std::numbers::pi * 440 * i / 48000.0));
        samples.push_back(s);
        samples.push_back(s);
    }
    return samples;
}

TEST(PulseAudioOut, APlayedSoundReachesTheServersSink) {
    PrivateSoundServer server;
    ASSERT_TRUE(server.ready()) << server.error();
    SinkMonitor monitor(server.address(), "probe.monitor");
    ASSERT_TRUE(monitor.ok()) << monitor.error();

    PulseAudioOut out(server.address());
    UiSoundRegistry registry;
    UiSoundEngine engine(out, registry);
    ASSERT_TRUE(engine.open()) << "the stream opens paused";
    EXPECT_FALSE(out.is_running());
    // The measure hears silence while nothing plays (the sink's own output, no stream).
    EXPECT_EQ(monitor.peak(4800), 0.0f);

    engine.load("tone", tone());
    auto played = engine.play("tone", 1);
    ASSERT_TRUE(played) << played.error();
    EXPECT_TRUE(out.is_running());
    // The tone lasts two seconds; within the next three the sink plays it.
    float loudest = 0;
    for (int block = 0; block < 30 && loudest < 0.25f; ++block)
        loudest = std::max(loudest, monitor.peak(4800));
    EXPECT_GT(loudest, 0.25f) << "the null sink stayed silent";

    engine.idle();
    EXPECT_FALSE(out.is_running()) << "paused (corked)";
    auto again = engine.play("tone", 1);
    EXPECT_TRUE(again) << again.error();
}

// A barrier on the output's own state; the limit only keeps a broken test from hanging.
template <class F> bool eventually(F done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The loudest the sink plays within `blocks` tenths of a second, stopping once it is loud.
float loudest_within(SinkMonitor& monitor, int blocks) {
    float loudest = 0;
    for (int block = 0; block < blocks && loudest < 0.25f; ++block)
        loudest = std::max(loudest, monitor.peak(4800));
    return loudest;
}

// The sound server restarts under a playing stream: the output notices, the next play
// connects again and is heard on the new server's sink; while the server is away each play
// fails on its own (none is kept back to come out later) and the one after it comes back
// connects again.
TEST(PulseAudioOut, SoundsComeBackAfterTheSoundServerRestarts) {
    PrivateSoundServer server;
    ASSERT_TRUE(server.ready()) << server.error();
    PulseAudioOut out(server.address(), 2s);
    UiSoundRegistry registry;
    UiSoundEngine engine(out, registry);
    ASSERT_TRUE(engine.open());
    engine.load("tone", tone());
    {
        SinkMonitor monitor(server.address(), "probe.monitor");
        ASSERT_TRUE(monitor.ok()) << monitor.error();
        ASSERT_TRUE(engine.play("tone", 1));
        EXPECT_GT(loudest_within(monitor, 30), 0.25f);
    }

    // Restarted while the stream runs.
    ASSERT_TRUE(server.stop());
    ASSERT_TRUE(eventually([&] { return !out.is_running(); }))
        << "the output noticed the server is gone";
    for (int i = 0; i < 2; ++i) {
        auto away = engine.play("tone", 1);
        ASSERT_FALSE(away);
        EXPECT_EQ(away.error(), "sound server: cannot connect (Connection refused)");
    }
    server.start();
    ASSERT_TRUE(server.ready()) << server.error();
    SinkMonitor monitor(server.address(), "probe.monitor");
    ASSERT_TRUE(monitor.ok()) << monitor.error();
    EXPECT_EQ(monitor.peak(4800), 0.0f) << "nothing kept back comes out on its own";
    auto back = engine.play("tone", 1);
    ASSERT_TRUE(back) << back.error();
    EXPECT_TRUE(out.is_running());
    EXPECT_GT(loudest_within(monitor, 30), 0.25f) << "the new server's sink stayed silent";
}

TEST(PulseAudioOut, NoServerIsAnError) {
    test_support::TempDir dir;
    PulseAudioOut out("unix:" + dir.path() + "/native");
    auto opened = out.open([](std::span<float>) {});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "sound server: cannot connect (Connection refused)");
    EXPECT_FALSE(out.is_running());
    // A failed open keeps its source: the next resume tries the server again.
    auto resumed = out.resume();
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error(), "sound server: cannot connect (Connection refused)");
    out.close();
    resumed = out.resume();
    ASSERT_FALSE(resumed);
    EXPECT_EQ(resumed.error(), "sound server: the stream is not open");
}

} // namespace
} // namespace corvantile
