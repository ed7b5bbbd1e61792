/*
 * Tests UiSound as the commands use it, with its engine on a separate thread and a fake output
 * that can fail or be held inside a call. A load waits for the engine's answer, while a play
 * returns once it is handed over, so play failures show up in the log and not in the result.
 * Because of that, tests synchronise before looking at the output: with a later load, or by
 * waiting for a call the fake records. Limits and the thread starter are passed in to force
 * timeouts, full queues and a missing thread.
 */
#include "ui_sound/ui_sound.hpp"

#include "test_support/fake_audio_out.hpp"
#include "test_support/log_lines.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <sodium.h>
#include <string>
#include <thread>
#include <vector>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::FakeAudioOut;

// The pcm text of `frames` frames whose every sample is `level`.
std::string pcm(std::size_t frames, float level) {
    std::vector<unsigned char> bytes;
    const auto bits = std::bit_cast<std::uint32_t>(level);
    for (std::size_t i = 0; i < frames * 2; ++i)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<unsigned char>(bits >> shift));
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // Drops the terminating zero that libsodium wrote, which would otherwise count as a symbol of
    // the text.
    text.pop_back();
    return text;
}

// Plays are not answered by the engine: a load sent after them is, in order, so its answer
// is the barrier that says every earlier message was handled.
void handled_so_far(UiSound& sound) {
    // A failed ASSERT here leaves this helper but not the calling test, which carries on with its
    // own checks. The barrier also takes up an id in the registry.
    ASSERT_TRUE(sound.load("barrier", pcm(1, 0)));
}

TEST(UiSound, ALoadedSoundPlaysThroughTheEngineThread) {
    FakeAudioOut out;
    test_support::LogLines log;
    UiSound sound(log.sink());
    sound.use_audio_out(out);
    ASSERT_TRUE(sound.load("ping", pcm(3, 0.5f)));
    EXPECT_TRUE(sound.registry().is_loaded("ping"));
    ASSERT_TRUE(sound.play("ping", 2)); // heard at volume 1
    // Without this the pull could run before the engine thread had started the voice and would
    // read silence.
    handled_so_far(sound);
    EXPECT_EQ(out.pull(4), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ui sound: native engine ready (T-1768)"}));
}

TEST(UiSound, CommandRefusalsNeverReachTheEngine) {
    FakeAudioOut out;
    test_support::LogLines log;
    // Stands in for starting the thread: a refusal that got as far as needing the engine would
    // fail the test here.
    UiSound sound(log.sink(), {}, [](std::function<void()>) -> Result<void> {
        ADD_FAILURE() << "the engine thread was started";
        return make_error("not here");
    });
    sound.use_audio_out(out);
    struct Case {
        std::string name;
        std::function<Result<void>()> call;
        std::string error;
    };
    // AAAAAA== decodes to 4 bytes, one sample where a frame needs two. The last case has a valid
    // id and is turned down from the registry alone.
    const Case cases[] = {
        {"load, empty id", [&] { return sound.load("", pcm(1, 0)); }, "bad ui sound id"},
        {"load, 65-byte id", [&] { return sound.load(std::string(65, 'a'), pcm(1, 0)); },
         "bad ui sound id"},
        {"load, half a frame", [&] { return sound.load("a", "AAAAAA=="); },
         "ui sound is not whole stereo f32 frames"},
        {"play, empty id", [&] { return sound.play("", 1); }, "bad ui sound id"},
        {"play, 65-byte id", [&] { return sound.play(std::string(65, 'a'), 1); },
         "bad ui sound id"},
        {"play, never loaded", [&] { return sound.play("ping", 1); }, "ui sound ping not loaded"},
    };
    for (const auto& c : cases) {
        auto result = c.call();
        EXPECT_EQ(result ? std::string("done") : result.error(), c.error) << c.name;
    }
    EXPECT_TRUE(out.recorded().empty());
}

TEST(UiSound, AnEvictedIdIsNotLoadedForTheCommand) {
    FakeAudioOut out;
    test_support::LogLines log;
    UiSound sound(log.sink());
    sound.use_audio_out(out);
    // Counts 0 to 64, which is 65 ids and one more than are kept, so s0 goes. Every load has been
    // answered before the next starts, so the registry is up to date when play looks.
    for (int i = 0; i <= 64; ++i)
        ASSERT_TRUE(sound.load("s" + std::to_string(i), pcm(1, 0.1f)));
    auto played = sound.play("s0", 1);
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error(), "ui sound s0 not loaded");
    EXPECT_TRUE(sound.play("s64", 1));
}

TEST(UiSound, AnOutputThatCannotOpenFailsEachLoadAndIsTriedAgain) {
    FakeAudioOut out;
    out.open_error = "Connection refused";
    test_support::LogLines log;
    UiSound sound(log.sink());
    sound.use_audio_out(out);
    // A failed open is not remembered: the second load tries again, hence two opens in the record
    // but one line in the log.
    for (int i = 0; i < 2; ++i) {
        auto loaded = sound.load("ping", pcm(1, 0.5f));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "Connection refused");
    }
    EXPECT_FALSE(sound.registry().is_loaded("ping"));
    EXPECT_EQ(out.recorded(), (std::vector<std::string>{"open", "open"}));
    // The same cause twice is one line.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ui sound: Connection refused (T-1768)"}));
}

TEST(UiSound, RepeatedPlayFailuresAreLoggedOnceUntilAnotherErrorComes) {
    FakeAudioOut out;
    out.resume_error = "Connection terminated";
    test_support::LogLines log;
    UiSound sound(log.sink());
    sound.use_audio_out(out);
    ASSERT_TRUE(sound.load("ping", pcm(1, 0.5f)));
    ASSERT_TRUE(sound.play("ping", 1)) << "the command does not wait for the sound";
    ASSERT_TRUE(sound.play("ping", 1));
    // Both plays were accepted before the engine tried to start the output, so the barrier is
    // needed before the log can be read.
    handled_so_far(sound);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ui sound: native engine ready (T-1768)",
                                                     "ui sound: Connection terminated (T-1768)"}));
}

TEST(UiSound, ALoadTheEngineDoesNotAnswerInTimeStillCompletes) {
    FakeAudioOut out;
    out.hold_open = true;
    test_support::LogLines log;
    // The wait is cut to 1 ms while open is held, so the load is certain to time out.
    UiSound sound(log.sink(), {.answer_wait = 1ms});
    sound.use_audio_out(out);
    auto loaded = sound.load("ping", pcm(1, 0.5f));
    ASSERT_FALSE(loaded);
    // Giving up ends the caller's wait and does not withdraw the load, which the engine goes on to
    // finish.
    EXPECT_EQ(loaded.error(), "native ui sound did not answer");
    // The engine is still opening the output for that load; once it may, the load lands.
    out.wait_for("open");
    out.release_open();
    // The load's answer has already been given, so the registry is the place left to see it land.
    while (!sound.registry().is_loaded("ping"))
        std::this_thread::yield();
    EXPECT_TRUE(sound.play("ping", 1));
}

TEST(UiSound, NoEngineThreadMeansUnavailableForEveryCommand) {
    test_support::LogLines log;
    int starts = 0;
    // Unlike a failed open, a failed thread start is remembered: the second load is refused
    // without calling this again.
    UiSound sound(log.sink(), {}, [&](std::function<void()>) -> Result<void> {
        ++starts;
        return make_error("Resource temporarily unavailable");
    });
    FakeAudioOut out;
    sound.use_audio_out(out);
    for (int i = 0; i < 2; ++i) {
        auto loaded = sound.load("ping", pcm(1, 0.5f));
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "native ui sound is unavailable");
    }
    EXPECT_EQ(starts, 1) << "the slot is filled once";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "ui sound: no thread (Resource temporarily unavailable) (T-1768)"}));
}

// A sound server that hangs holds the engine thread: what waits for it stays bounded, the
// oldest waiting play giving way to a new one and a load refused at once.
TEST(UiSound, AHeldUpEngineKeepsABoundedQueueAndNoCommandWaitsBehindIt) {
    FakeAudioOut out;
    test_support::LogLines log;
    UiSoundLimits limits;
    limits.queue = 4;
    UiSound sound(log.sink(), limits);
    sound.use_audio_out(out);
    ASSERT_TRUE(sound.load("a", pcm(4800, 0.5f)));
    // Set after the load, so that the sound is in place before the engine gets stuck on the first
    // play.
    out.hold_resume = true;
    ASSERT_TRUE(sound.play("a", 1));
    // Waits until the engine has taken that play off the queue, so the ten plays below meet an
    // empty queue of 4. The first four fill it, and each of the other six pushes out the oldest
    // one waiting; the command succeeds all the same.
    out.wait_for("resume");
    // The engine thread is inside resume now, and every message waits.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(sound.play("a", 1)) << i;
    // Plays fill the queue, and a load may not push one out, so it is turned away with the same
    // text as a timeout.
    auto load = sound.load("b", pcm(1, 0));
    ASSERT_FALSE(load);
    EXPECT_EQ(load.error(), "native ui sound did not answer");
    out.release_resume();
    // The barrier load is refused until the engine has drained the queue.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    // Retried because a load is refused while the queue is full. Once one is answered, the plays
    // queued ahead of it have been handled.
    while (!sound.load("barrier", pcm(1, 0)))
        ASSERT_LT(std::chrono::steady_clock::now(), limit);
    // The refused load was never queued, so draining the queue does not bring it in late.
    EXPECT_FALSE(sound.registry().is_loaded("b"));
    EXPECT_EQ(out.recorded(), (std::vector<std::string>{"open", "resume"}))
        << "the queued plays found the output running";
}

TEST(UiSound, TheOutputPausesWhenNoMessageCameForTheIdleTime) {
    FakeAudioOut out;
    test_support::LogLines log;
    UiSound sound(log.sink(), {.idle = 1ms});
    sound.use_audio_out(out);
    ASSERT_TRUE(sound.load("ping", pcm(1, 0.5f)));
    ASSERT_TRUE(sound.play("ping", 1));
    // Nothing is sent after the play, so the 1 ms idle time runs out. A pause can't come before
    // the play, as an output that was never started has nothing to pause.
    out.wait_for("pause");
    EXPECT_FALSE(out.is_running());
    ASSERT_TRUE(sound.play("ping", 1));
    // The first play already recorded one resume, so it takes a second to show that playing after
    // the pause started the output again.
    out.wait_for("resume", 2);
}

} // namespace
} // namespace corvantile
