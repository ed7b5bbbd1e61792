#pragma once

#include "commands/dispatcher.hpp"
#include "huddle_audio/huddle_session.hpp"

namespace corvantile {

// Registers the huddle's commands, each body capturing `state`, which outlives the dispatcher
// (both belong to the launch). Start-up only.
void register_huddle_audio_commands(Dispatcher& dispatcher, HuddleAudioState& state);

} // namespace corvantile
