#pragma once

#include "base/json.hpp"
#include "platform/media_players.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// An unsigned 64-bit decimal: an optional leading "+", then digits only, without overflow.
std::optional<std::uint64_t> read_u64_decimal(std::string_view text);

// The record published to the page for a player's report, members in this order: source,
// track, artist, album, albumArt, trackUrl, durationMs, positionSec. Every text is trimmed of
// white space; an empty album, art or address is null, and a duration or position that is not
// a plain whole number is null. None when the trimmed track or artist is empty: that counts as
// nothing playing.
std::optional<OrderedJson> now_playing_record(const PlayerReport& report);

// The script that hands the page the record (or null): the global and the DOM event, with the
// same JSON text in both places.
std::string now_playing_script(const std::optional<OrderedJson>& record);

} // namespace corvantile
