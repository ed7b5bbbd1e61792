#include "huddle_audio/huddle_audio_commands.hpp"

#include "huddle_audio/huddle_devices.hpp"

namespace corvantile {

namespace {

struct UseArgs {
    std::optional<std::string> input;
    std::optional<std::string> output;
    void read_fields(FieldReader& r) {
        r.optional("input", input);
        r.optional("output", output);
    }
};

} // namespace

void register_huddle_audio_commands(Dispatcher& dispatcher, HuddleAudioState& state) {
    dispatcher.add<UseArgs>("huddle_audio_use", [&state](UseArgs args) {
        return huddle_audio_use(state, args.input, args.output);
    });
}

} // namespace corvantile
