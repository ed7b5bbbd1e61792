#pragma once

#include "commands/dispatcher.hpp"
#include "detection/detection.hpp"

namespace corvantile {

// detect_harnesses, detect_claude and detect_ollama, each answering through `detector`.
// Start-up only.
void register_detection_commands(Dispatcher& dispatcher, Detector detector);

} // namespace corvantile
