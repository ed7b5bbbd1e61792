/*
 * Turns a player's text report into a JSON record, then into the script that carries it to the
 * page. Texts are trimmed first and numbers go through a strict decimal reader. An unusable
 * optional field becomes null, while a blank track or artist gives up the whole record.
 */
#include "now_playing/now_playing_record.hpp"

#include "base/utf8.hpp"

#include <limits>

namespace corvantile {

std::optional<std::uint64_t> read_u64_decimal(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // Checked after the sign is removed, so a lone "+" is refused too.
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = std::uint64_t(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. At value
        // 1844674407370955161, digit 5 passes and gives the maximum, while digit 6 lowers the
        // limit to 1844674407370955160 and is refused.
        if (value > (kMax - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

namespace {

std::string trimmed(const std::string& text) {
    const std::string whole = utf8::lossy(text);
    return std::string(utf8::trim(whole));
}

OrderedJson text_or_null(const std::string& text) {
    std::string t = trimmed(text);
    return t.empty() ? OrderedJson(nullptr) : OrderedJson(std::move(t));
}

// A text such as "3.5" or "-1" becomes null, not a rounded number.
OrderedJson number_or_null(const std::string& text) {
    auto n = read_u64_decimal(trimmed(text));
    return n ? OrderedJson(*n) : OrderedJson(nullptr);
}

} // namespace

std::optional<OrderedJson> now_playing_record(const PlayerReport& report) {
    std::string track = trimmed(report.track);
    std::string artist = trimmed(report.artist);
    if (track.empty() || artist.empty())
        return std::nullopt;
    OrderedJson record = OrderedJson::object();
    record["source"] = utf8::lossy(report.source);
    record["track"] = std::move(track);
    record["artist"] = std::move(artist);
    record["album"] = text_or_null(report.album);
    record["albumArt"] = text_or_null(report.album_art);
    record["trackUrl"] = text_or_null(report.track_url);
    record["durationMs"] = number_or_null(report.duration_ms);
    record["positionSec"] = number_or_null(report.position_sec);
    return record;
}

std::string now_playing_script(const std::optional<OrderedJson>& record) {
    // Inserted without quotes, so the page's engine reads it as an object literal or null.
    const std::string json = record ? to_compact(*record) : "null";
    return "window.__CORVANTILE_NOW_PLAYING__ = " + json +
           "; window.dispatchEvent(new CustomEvent('corvantile:now-playing', { detail: " + json +
           " }));";
}

} // namespace corvantile
