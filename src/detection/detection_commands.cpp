/*
 * Exposes program detection as three argument-less commands that share one detector and answer
 * with its findings as JSON.
 */
#include "detection/detection_commands.hpp"

#include <memory>

namespace corvantile {

void register_detection_commands(Dispatcher& dispatcher, Detector detector) {
    // Each handler keeps its own reference to this const detector, so it lives as long as any of
    // them.
    auto shared = std::make_shared<const Detector>(std::move(detector));
    dispatcher.add<NoArguments>("detect_harnesses", [shared](NoArguments) {
        return Result<OrderedJson>(harness_infos_json(shared->detect_harnesses()));
    });
    dispatcher.add<NoArguments>("detect_claude", [shared](NoArguments) {
        return Result<OrderedJson>(shared->detect_claude_info().to_json());
    });
    dispatcher.add<NoArguments>("detect_ollama", [shared](NoArguments) {
        return Result<OrderedJson>(shared->detect_ollama_info().to_json());
    });
}

} // namespace corvantile
