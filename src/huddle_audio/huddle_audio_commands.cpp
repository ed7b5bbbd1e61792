/*
 * Binds the page's huddle commands to the functions that do the work. The dispatcher reads each
 * command's arguments into a small struct through its read_fields, then hands that struct to a
 * lambda, which calls on with the one HuddleAudioState they share. The commands keep no state of
 * their own here.
 */
#include "huddle_audio/huddle_audio_commands.hpp"

#include "huddle_audio/huddle_audio.hpp"
#include "huddle_audio/huddle_devices.hpp"
#include "huddle_audio/huddle_join.hpp"
#include "huddle_audio/huddle_microphone.hpp"
#include "huddle_audio/huddle_stats.hpp"

namespace corvantile {

namespace {

// Either field may be absent, and an absent one leaves that direction's device alone. An empty
// string counts as given and picks the fallback device.
struct UseArgs {
    std::optional<std::string> input;
    std::optional<std::string> output;
    void read_fields(FieldReader& r) {
        r.optional("input", input);
        r.optional("output", output);
    }
};

struct JoinParams {
    JoinArgs args;
    std::shared_ptr<Channel> onEvent;
    void read_fields(ArgumentReader& r) {
        r.required("args", args);
        r.required("onEvent", onEvent);
    }
};

struct MicArgs {
    bool on = false;
    void read_fields(FieldReader& r) { r.required("on", on); }
};

} // namespace

void register_huddle_audio_commands(Dispatcher& dispatcher, HuddleAudioState& state) {
    dispatcher.add<UseArgs>("huddle_audio_use", [&state](UseArgs args) {
        return huddle_audio_use(state, args.input, args.output);
    });
    dispatcher.add<JoinParams>("huddle_audio_join", [&state](JoinParams params) {
        return huddle_audio_join(state, std::move(params.args), std::move(params.onEvent));
    });
    dispatcher.add<NoArguments>("huddle_audio_leave", [&state](NoArguments) -> Result<Json> {
        // The answer is null whether or not a call was open, so the page may leave twice.
        close_huddle_session(state, "page");
        return Json(nullptr);
    });
    dispatcher.add<MicArgs>("huddle_audio_mic",
                            [&state](MicArgs args) { return huddle_audio_mic(state, args.on); });
    dispatcher.add<NoArguments>("huddle_audio_stats",
                                [&state](NoArguments) { return huddle_audio_stats(state); });
}

void RoomHuddleAudio::register_commands(Dispatcher& dispatcher, const LaunchServices&) {
    register_huddle_audio_commands(dispatcher, *state());
}

} // namespace corvantile
