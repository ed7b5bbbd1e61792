/*
 * Switches the microphone of a session placed straight in the slot, without a join, and compares
 * each answer with the complete journal of that switch. The steps share one session, so each
 * starts from the track state the previous one left.
 */
#include "huddle_audio/huddle_microphone.hpp"
#include "huddle_fixture.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::Huddle;

const std::string kPublish = "publish microphone source microphone dtx off red on bitrate 48000";

TEST(HuddleAudioMic, WithoutACallAnswersNotInACall) {
    Huddle huddle;
    const auto answer = huddle_audio_mic(huddle.state, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "not in a call");
    EXPECT_TRUE(huddle.journal.entries().empty());
}

// The page's switches in a row, each with its answer and what it did: the first switch-on
// publishes, later ones mute and unmute that one track, a failed publication changes nothing
// and the next switch-on tries again.
TEST(HuddleAudioMic, PublishesOnceThenMutesAndUnmutes) {
    Huddle huddle;
    auto& room = huddle.start_session(1);
    struct Step {
        bool on;
        std::optional<std::string> publish_error;
        Result<Json> answer;
        std::vector<std::string> journal;
    };
    // Switching off before anything is published only tells the page, as there is no track to
    // mute. The failed publication sends no event, and the step after it publishes again instead
    // of unmuting.
    const std::vector<Step> steps = {
        {false, std::nullopt, Json(false), {R"(send {"kind":"mic","live":false})"}},
        {true,
         "engine: publication timed out",
         make_error("publish microphone: engine: publication timed out"),
         {kPublish,
          "log huddle audio: publish microphone: engine: publication timed out (T-2118)"}},
        {true, std::nullopt, Json(true), {kPublish, R"(send {"kind":"mic","live":true})"}},
        {true, std::nullopt, Json(true), {"unmute", R"(send {"kind":"mic","live":true})"}},
        {false, std::nullopt, Json(false), {"mute", R"(send {"kind":"mic","live":false})"}},
        {true, std::nullopt, Json(true), {"unmute", R"(send {"kind":"mic","live":true})"}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const auto& step = steps[i];
        // Set anew for each step, so the failure in the second does not last into the third.
        room.publish_error = step.publish_error;
        huddle.journal.clear();
        const auto answer = huddle_audio_mic(huddle.state, step.on);
        ASSERT_EQ(bool(answer), bool(step.answer));
        if (answer)
            EXPECT_EQ(*answer, *step.answer);
        else
            EXPECT_EQ(answer.error(), step.answer.error());
        EXPECT_EQ(huddle.journal.entries(), step.journal);
    }
    // The journal shows two attempts, but only the successful one left a track, and the session
    // must hold that same track for later switches to act on it.
    EXPECT_EQ(room.published.size(), 1u);
    EXPECT_EQ(huddle.state.slot.lock()->value().microphone, room.published.front());
}

} // namespace
} // namespace corvantile
