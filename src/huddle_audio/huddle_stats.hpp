#pragma once

#include "base/json.hpp"
#include "huddle_audio/huddle_session.hpp"
#include "platform/room_client.hpp"

#include <chrono>
#include <optional>
#include <span>

namespace corvantile {

// How long each statistics request may hold the slot.
inline constexpr std::chrono::milliseconds kStatsRequestLimit{5000};

// The page's summary of one report: the members its type keeps, by name, the timestamp in
// milliseconds, non-finite floats and missing members as null. None for a type the page does
// not read.
std::optional<Json> summarize_stats_report(const StatsReport& report);

// The summaries of the reports the page reads, in the client's order.
Json summarize_huddle_stats(std::span<const StatsReport> reports);

// {"outbound": <the microphone sender's summaries, or null when there is no live
// microphone>, "inbound": {<identity>: <summaries of its microphone's receiver>}}. Each
// request is given kStatsRequestLimit: a microphone that gives no statistics fails the whole
// command with "stats: <error>" (logged; "stats: timed out" when it ran out of time), a remote
// track that gives none is left out. "not in a call" without a call. Holds the slot
// throughout. Any thread.
Result<Json> huddle_audio_stats(HuddleAudioState& state);

} // namespace corvantile
