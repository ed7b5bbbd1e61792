/*
 * Drives the mixer directly with no audio device behind it: sounds go in through start, render
 * fills a caller's interleaved stereo buffer, and the samples are compared with exact values. The
 * table test keeps one mixer for a whole run of blocks, so play positions carry over from one
 * render to the next. The other test follows ownership, watching through a weak pointer when the
 * mixer lets go of a sound.
 */
#include "ui_sound/sound_mixer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvantile {
namespace {

SoundSamples sound(std::vector<float> samples) {
    return std::make_shared<const std::vector<float>>(std::move(samples));
}

struct Start {
    std::size_t voice;
    SoundSamples sound;
    float gain;
};

struct MixCase {
    std::string name;
    std::vector<Start> starts;
    std::vector<std::size_t> blocks; // frames per render, in order
    std::vector<float> heard;        // every block, one after the other
    // Voices with frames left after the last block. The ramp has three frames, so a block of one
    // leaves 1 and a block of four leaves 0.
    std::size_t sounding_after;
};

TEST(SoundMixer, MixesVoicesFrameByFrame) {
    const auto ramp = sound({1, -1, 2, -2, 3, -3});
    const auto flat = sound({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    // In the summed case the first frame is 1 * 1 + 0.5 * 0.5 = 1.25 on the left and -1 + 0.25 =
    // -0.75 on the right; the fourth is 0.25, since the ramp has ended. These fractions are exact
    // in binary, so plain equality works.
    const MixCase cases[] = {
        {"nothing started is silence", {}, {2}, {0, 0, 0, 0}, 0},
        {"one voice at its gain, then silence once it ends",
         {{0, ramp, 0.5f}},
         {4},
         {0.5f, -0.5f, 1, -1, 1.5f, -1.5f, 0, 0},
         0},
        {"a sound longer than the block goes on in the next block",
         {{3, ramp, 1}},
         {2, 1},
         {1, -1, 2, -2, 3, -3},
         0},
        {"a sound still sounding after the block", {{3, ramp, 1}}, {1}, {1, -1}, 1},
        {"voices are summed",
         {{0, ramp, 1}, {7, flat, 0.5f}},
         {4},
         {1.25f, -0.75f, 2.25f, -1.75f, 3.25f, -2.75f, 0.25f, 0.25f},
         0},
        {"starting a voice again cuts off what it played",
         {{2, ramp, 1}, {2, flat, 1}},
         {4},
         {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
         0},
        {"gain zero is silent but plays its length", {{1, ramp, 0}}, {2}, {0, 0, 0, 0}, 1},
    };
    for (const auto& c : cases) {
        SoundMixer mixer;
        for (const auto& s : c.starts)
            mixer.start(s.voice, s.sound, s.gain);
        std::vector<float> heard;
        for (std::size_t frames : c.blocks) {
            // A render that added to the buffer, or skipped it when silent, would let 42 show
            // through.
            std::vector<float> block(frames * 2, 42.0f); // whatever the buffer held before
            mixer.render(block);
            heard.insert(heard.end(), block.begin(), block.end());
        }
        EXPECT_EQ(heard, c.heard) << c.name;
        EXPECT_EQ(mixer.sounding(), c.sounding_after) << c.name;
    }
}

TEST(SoundMixer, AVoiceKeepsItsSoundWhenTheTableDropsIt) {
    SoundMixer mixer;
    auto samples = sound({0.25f, 0.25f, 0.75f, 0.75f});
    mixer.start(0, samples, 1);
    std::weak_ptr<const std::vector<float>> watch = samples;
    // From here the voice holds the last strong reference. Each one-frame block plays half of the
    // two-frame sound.
    samples.reset();
    std::vector<float> block(2);
    mixer.render(block);
    EXPECT_EQ(block, (std::vector<float>{0.25f, 0.25f}));
    EXPECT_FALSE(watch.expired());
    mixer.render(block);
    EXPECT_EQ(block, (std::vector<float>{0.75f, 0.75f}));
    EXPECT_TRUE(watch.expired()) << "the sound is freed once it has played";
}

} // namespace
} // namespace corvantile
