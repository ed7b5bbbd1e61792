/*
 * Turns a run's events into JSON messages for its channel. send_run_event serialises through
 * run_event_json, which has event_value pick the members by the variant's type. OrderedJson keeps
 * insertion order, so the order of the assignments is the order in the text.
 */
#include "agent_runs/run_events.hpp"

#include "base/json.hpp"

namespace corvantile {

namespace {

OrderedJson event_value(const RunEvent& event) {
    OrderedJson value = OrderedJson::object();
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, RunLineEvent>) {
                value["kind"] = "line";
                value["line"] = e.line;
                value["truncated"] = e.truncated;
            } else if constexpr (std::is_same_v<T, RunStderrEvent>) {
                value["kind"] = "stderr";
                value["line"] = e.line;
            } else if constexpr (std::is_same_v<T, RunExitEvent>) {
                value["kind"] = "exit";
                // The code is written even when it is absent, as {"kind":"exit","code":null}, so a
                // reader finds the member in both cases.
                value["code"] = e.code ? OrderedJson(*e.code) : OrderedJson(nullptr);
            } else {
                // Takes whatever type the branches above did not, so an event type added to
                // RunEvent needs its own branch before this one.
                value["kind"] = "picture";
                value["toolUseId"] = e.toolUseId;
                value["path"] = e.path;
                value["mime"] = e.mime;
                value["data"] = e.data;
            }
        },
        event);
    return value;
}

} // namespace

std::string run_event_json(const RunEvent& event) {
    return to_compact(event_value(event));
}

void send_run_event(Channel& channel, const RunEvent& event) {
    channel.send_text(run_event_json(event));
}

} // namespace corvantile
