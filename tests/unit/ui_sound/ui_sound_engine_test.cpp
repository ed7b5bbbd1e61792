#include "ui_sound/ui_sound_engine.hpp"

#include "test_support/fake_audio_out.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvantile {
namespace {

using test_support::FakeAudioOut;

// A sound of `frames` frames whose every sample is `level`.
std::vector<float> level_sound(std::size_t frames, float level) {
    return std::vector<float>(frames * 2, level);
}

struct EngineFixture : ::testing::Test {
    FakeAudioOut out;
    UiSoundRegistry registry;
    UiSoundEngine engine{out, registry};
};

TEST_F(EngineFixture, PlayStartsThePausedOutputAndIsHeardAtItsGain) {
    ASSERT_TRUE(engine.open());
    engine.load("ping", level_sound(4, 0.5f));
    EXPECT_TRUE(registry.is_loaded("ping"));
    EXPECT_EQ(out.pull(1), (std::vector<float>{0, 0})) << "opened paused";

    ASSERT_TRUE(engine.play("ping", 0.5f));
    EXPECT_EQ(out.pull(5),
              (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0, 0}));
    EXPECT_EQ(out.recorded(), (std::vector<std::string>{"open", "resume"}));
}

TEST_F(EngineFixture, RefusedPlays) {
    struct Case {
        std::string name;
        bool open;
        std::optional<std::string> resume_error;
        std::string id;
        std::string error;
    };
    const Case cases[] = {
        {"before any load", false, std::nullopt, "ping", "play before any load"},
        {"an id never loaded", true, std::nullopt, "pong", "no ui sound pong loaded"},
        {"an output that does not start", true, "Connection terminated", "ping",
         "Connection terminated"},
    };
    for (const auto& c : cases) {
        FakeAudioOut output;
        output.resume_error = c.resume_error;
        UiSoundRegistry ids;
        UiSoundEngine e(output, ids);
        if (c.open) {
            ASSERT_TRUE(e.open());
            e.load("ping", level_sound(1, 1));
        }
        auto played = e.play(c.id, 1);
        ASSERT_FALSE(played) << c.name;
        EXPECT_EQ(played.error(), c.error) << c.name;
        EXPECT_EQ(e.next_voice(), 0u) << c.name << ": a refused play takes no voice";
    }
}

TEST_F(EngineFixture, TheNinthPlayCutsOffTheFirst) {
    ASSERT_TRUE(engine.open());
    engine.load("long", level_sound(1000, 0.1f));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(engine.play("long", 1));
    EXPECT_NEAR(out.pull(10)[0], 0.8f, 1e-6) << "eight voices at once";
    EXPECT_EQ(engine.next_voice(), 0u);
    ASSERT_TRUE(engine.play("long", 0));
    // The first voice now plays the sound again at gain 0: seven voices are heard.
    const auto heard = out.pull(1);
    EXPECT_NEAR(heard[0], 0.7f, 1e-6);
    EXPECT_EQ(engine.next_voice(), 1u);
}

TEST_F(EngineFixture, The65thIdEvictsTheOldestAndAReloadKeepsItsAge) {
    ASSERT_TRUE(engine.open());
    for (int i = 0; i < 64; ++i)
        engine.load("s" + std::to_string(i), level_sound(1, 0.5f));
    // Reloading the oldest replaces its sound and leaves it the oldest.
    engine.load("s0", level_sound(1, 0.25f));
    EXPECT_TRUE(registry.is_loaded("s0"));
    engine.load("s64", level_sound(1, 0.5f));
    EXPECT_FALSE(registry.is_loaded("s0"));
    EXPECT_TRUE(registry.is_loaded("s1"));
    EXPECT_TRUE(registry.is_loaded("s64"));
    auto evicted = engine.play("s0", 1);
    ASSERT_FALSE(evicted);
    EXPECT_EQ(evicted.error(), "no ui sound s0 loaded");

    // A reload of an id still held plays the new sound.
    engine.load("s1", level_sound(1, 0.25f));
    ASSERT_TRUE(engine.play("s1", 1));
    EXPECT_EQ(out.pull(1), (std::vector<float>{0.25f, 0.25f}));
}

TEST_F(EngineFixture, IdlePausesARunningOutputAndTheNextPlayStartsIt) {
    engine.idle();
    ASSERT_TRUE(engine.open());
    engine.load("ping", level_sound(1, 1));
    engine.idle(); // open but never started: nothing to pause
    ASSERT_TRUE(engine.play("ping", 1));
    EXPECT_EQ(out.pull(1), (std::vector<float>{1, 1}));
    engine.idle();
    EXPECT_FALSE(out.is_running());
    EXPECT_EQ(out.pull(1), (std::vector<float>{0, 0}));
    ASSERT_TRUE(engine.play("ping", 1));
    EXPECT_EQ(out.pull(1), (std::vector<float>{1, 1})) << "heard after the pause";
    EXPECT_EQ(out.recorded(), (std::vector<std::string>{"open", "resume", "pause", "resume"}));
}

// The output stops on its own when the sound server goes away. What played into it then was
// never heard and must not come out together with the next sound; a play whose restart fails
// starts nothing.
TEST_F(EngineFixture, SoundsNeverHeardDoNotComeOutWithTheNextOne) {
    ASSERT_TRUE(engine.open());
    engine.load("long", level_sound(100, 0.25f));
    engine.load("ping", level_sound(1, 0.5f));
    ASSERT_TRUE(engine.play("long", 1));
    out.pause(); // the server went away
    out.resume_error = "sound server: cannot connect (Connection refused)";
    EXPECT_FALSE(engine.play("long", 1));
    out.resume_error.reset();
    ASSERT_TRUE(engine.play("ping", 1));
    EXPECT_EQ(out.pull(2), (std::vector<float>{0.5f, 0.5f, 0, 0}));
}

TEST(UiSoundEngine, GoingAwayClosesTheOutput) {
    FakeAudioOut out;
    UiSoundRegistry registry;
    {
        UiSoundEngine engine(out, registry);
        ASSERT_TRUE(engine.open());
    }
    EXPECT_EQ(out.recorded(), (std::vector<std::string>{"open", "close"}));
}

} // namespace
} // namespace corvantile
