/*
 * Checks the three steps from a player's raw text fields to the script run in the page: building
 * the record, reading whole numbers, and wrapping the JSON in a script. Most record cases start
 * from one complete report and change a field or two, so a difference in the JSON comes from that
 * change alone.
 */
#include "now_playing/now_playing_record.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

// A report with every field filled. The spaces around " Song " are there to show trimming, as the
// record must say "Song"; the duration and the position arrive as text and become JSON numbers.
PlayerReport spotify() {
    return {"spotify",
            " Song ",
            "Band",
            "Album",
            "https://i.scdn.co/image/a",
            "https://open.spotify.com/track/x",
            "215000",
            "42"};
}

// Takes the report by value and returns the changed copy, so calls can be nested to alter several
// fields, as the empty album case does.
PlayerReport with(PlayerReport r, std::string PlayerReport::*field, std::string value) {
    r.*field = std::move(value);
    return r;
}

TEST(NowPlayingRecord, FieldsBecomeTheRecordInItsOrder) {
    struct Case {
        std::string name;
        PlayerReport report;
        std::string json; // "none": nothing playing
    };
    const std::string tail = R"("durationMs":215000,"positionSec":42})";
    const Case cases[] = {
        {"every field", spotify(),
         R"({"source":"spotify","track":"Song","artist":"Band","album":"Album",)"
         R"("albumArt":"https://i.scdn.co/image/a","trackUrl":"https://open.spotify.com/track/x",)" +
             tail},
        {"music has no art and no address",
         {"music", "Song", "Band", "Album", "", "", "215000", "42"},
         R"({"source":"music","track":"Song","artist":"Band","album":"Album","albumArt":null,)"
         R"("trackUrl":null,)" +
             tail},
        {"empty artist is nothing playing", with(spotify(), &PlayerReport::artist, ""), "none"},
        {"white-space track is nothing playing", with(spotify(), &PlayerReport::track, " \t\u3000"),
         "none"},
        {"empty album is null",
         with(with(spotify(), &PlayerReport::album, "  "), &PlayerReport::album_art, ""),
         R"({"source":"spotify","track":"Song","artist":"Band","album":null,"albumArt":null,)"
         R"("trackUrl":"https://open.spotify.com/track/x",)" +
             tail},
        {"duration in exponent notation is null",
         with(spotify(), &PlayerReport::duration_ms, "2.15E+5"),
         R"({"source":"spotify","track":"Song","artist":"Band","album":"Album",)"
         R"("albumArt":"https://i.scdn.co/image/a","trackUrl":"https://open.spotify.com/track/x",)"
         R"("durationMs":null,"positionSec":42})"},
    };
    for (const auto& c : cases) {
        auto record = now_playing_record(c.report);
        // No record is written as "none", which no JSON object can equal, so one comparison covers
        // both outcomes.
        EXPECT_EQ(record ? to_compact(*record) : "none", c.json) << c.name;
    }
}

TEST(NowPlayingRecord, WholeNumbersAreUnsigned64BitDecimals) {
    struct Case {
        std::string text;
        std::optional<std::uint64_t> value;
    };
    // The largest accepted value is 2^64 - 1; one more gives nullopt instead of wrapping round to
    // 0. A single leading plus is allowed, but a sign without digits, a second sign, a fraction or
    // an exponent is not, and only ASCII digits count.
    const Case cases[] = {
        {"0", 0},
        {"+7", 7},
        {" 12 ", std::nullopt}, // trimmed by the record, not here
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"++1", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // an Arabic-Indic digit three
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_u64_decimal(c.text), c.value) << c.text;
}

TEST(NowPlayingRecord, TheScriptCarriesTheSameJsonTwice) {
    EXPECT_EQ(now_playing_script(std::nullopt),
              "window.__CORVANTILE_NOW_PLAYING__ = null; window.dispatchEvent(new "
              "CustomEvent('corvantile:now-playing', { detail: null }));");
    // A name with a tag and both kinds of quotes shows that the script takes the compact JSON
    // exactly as it is, in both places: the global and the event's detail.
    const auto record = now_playing_record(with(spotify(), &PlayerReport::track, "</script>'\""));
    ASSERT_TRUE(record);
    const std::string json = to_compact(*record);
    EXPECT_EQ(now_playing_script(record),
              "window.__CORVANTILE_NOW_PLAYING__ = " + json +
                  "; window.dispatchEvent(new CustomEvent('corvantile:now-playing', { detail: " +
                  json + " }));");
}

} // namespace
} // namespace corvantile
