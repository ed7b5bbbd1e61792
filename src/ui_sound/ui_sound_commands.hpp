#pragma once

#include "commands/dispatcher.hpp"
#include "ui_sound/ui_sound.hpp"

namespace corvantile {

// ui_sound_load {id, pcm} and ui_sound_play {id, gain}: both answer null or a sentence.
void register_ui_sound_commands(Dispatcher& dispatcher, UiSound& sound);

} // namespace corvantile
