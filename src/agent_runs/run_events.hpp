#pragma once

#include "platform/page_call.hpp"

#include <optional>
#include <string>
#include <variant>

namespace corvantile {

// The messages on a run's channel, each written with `kind` first and its other members in
// the order declared here.
struct RunLineEvent {
    std::string line;
    bool truncated = false;
};
struct RunStderrEvent {
    std::string line;
};
struct RunExitEvent {
    std::optional<int> code;
};
struct RunPictureEvent {
    std::string toolUseId;
    std::string path;
    std::string mime;
    std::string data;
};
using RunEvent = std::variant<RunLineEvent, RunStderrEvent, RunExitEvent, RunPictureEvent>;

// The event as compact JSON text, members in their declared order.
std::string run_event_json(const RunEvent& event);

// Sends the event as one message. A page that went away is no error of the run's.
void send_run_event(Channel& channel, const RunEvent& event);

// The longest bytes a "line" and a "stderr" event carry.
inline constexpr std::size_t kLineEventBytes = 2'097'152;
inline constexpr std::size_t kStderrEventBytes = 16'384;

} // namespace corvantile
