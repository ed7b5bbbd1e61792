/*
 * Checks what a page gets back from the load and play commands, going through a real dispatcher, a
 * real UiSound and a fake output. Each call is turned into a blocking one by a promise that the
 * answer callback fulfils, and the answer is flattened to text for comparison. The cases share one
 * UiSound, so what an earlier case loaded is there for later ones.
 */
#include "ui_sound/ui_sound_commands.hpp"

#include "test_support/fake_audio_out.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace corvantile {
namespace {

using namespace std::chrono_literals;

// Runs one page call through the dispatcher to its answer.
Result<OrderedJson> call(const Dispatcher& dispatcher, const std::string& command, Json args) {
    // Shared with the callback, so a late answer still has a live promise to set after the wait
    // below has given up.
    auto answer = std::make_shared<std::promise<Result<OrderedJson>>>();
    auto future = answer->get_future();
    Invoke invoke{command, std::move(args), {}, [answer](Result<OrderedJson> result) {
                      answer->set_value(std::move(result));
                  }};
    // The bracketed texts match no expected answer, so a lost call fails its case instead of
    // hanging the test.
    if (!dispatcher.dispatch(std::move(invoke)))
        return make_error("<not dispatched>");
    if (future.wait_for(20s) != std::future_status::ready)
        return make_error("<no answer>");
    return future.get();
}

std::string text(const Result<OrderedJson>& answer) {
    return answer ? answer->dump() : answer.error();
}

TEST(UiSoundCommands, LoadThenPlayAnswerNullAndEveryRefusalIsASentence) {
    // Declared before the sound that plays into it, so it is destroyed after it.
    test_support::FakeAudioOut out;
    UiSound sound([](std::string_view) {});
    sound.use_audio_out(out);
    Dispatcher dispatcher(spawn_detached, [](std::string_view) {});
    register_ui_sound_commands(dispatcher, sound);

    struct Case {
        std::string command;
        Json args;
        std::string answer;
    };
    // Order matters: the first play is refused because the load comes second. Gains of 7 and -3
    // still answer null, as an out-of-range gain is no reason to refuse, while a gain of the wrong
    // type is.
    const Case cases[] = {
        {"ui_sound_play", {{"id", "ping"}, {"gain", 1}}, "ui sound ping not loaded"},
        // One frame of two zero samples.
        {"ui_sound_load", {{"id", "ping"}, {"pcm", "AAAAAAAAAAA="}}, "null"},
        {"ui_sound_play", {{"id", "ping"}, {"gain", 0.5}}, "null"},
        {"ui_sound_play", {{"id", "ping"}, {"gain", 7}}, "null"},
        {"ui_sound_play", {{"id", "ping"}, {"gain", -3}}, "null"},
        {"ui_sound_load", {{"id", ""}, {"pcm", "AAAAAAAAAAA="}}, "bad ui sound id"},
        {"ui_sound_load", {{"id", "ping"}, {"pcm", ""}}, "ui sound of 0 bytes refused"},
        {"ui_sound_load",
         {{"id", "ping"}},
         "invalid args `pcm` for command `ui_sound_load`: missing field `pcm`"},
        {"ui_sound_play",
         {{"id", "ping"}, {"gain", "loud"}},
         "invalid args `gain` for command `ui_sound_play`: invalid type: string \"loud\", "
         "expected a number"},
        {"ui_sound_play",
         {{"id", 5}, {"gain", 1}},
         "invalid args `id` for command `ui_sound_play`: invalid type: integer `5`, expected a "
         "string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(call(dispatcher, c.command, c.args)), c.answer)
            << c.command << " " << c.args.dump();
}

} // namespace
} // namespace corvantile
