/*
 * Checks how a link leaves the app: whether an address names a Spotify item, which URIs it would
 * be opened with, and what an opener really receives. The table tests parse text into a Url and
 * compare the answer of spotify_link or plan_open_outside with an expected value. The tests after
 * them run open_outside with a fake Opener and a log sink, so the order of attempts and the logged
 * lines can be read back. The last test covers new windows, which start from raw text rather than
 * a parsed Url.
 */
#include "navigation/open_outside.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

// The text has to parse, because the result is dereferenced to return a plain Url; the text is
// added to the failure message.
Url url_of(std::string_view text) {
    auto url = Url::parse(text);
    EXPECT_TRUE(url.ok()) << text;
    return *url;
}

// kId16 and kId32 sit on the shortest and longest accepted lengths. The table cuts one character
// from the first (15) and adds one to the second (33), and both are refused.
const std::string kId22 = "4uLU6hMCjMI75M1A2tKUQC";
const std::string kId16 = "abcdefghij012345";
const std::string kId32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

TEST(SpotifyLink, KindsAndIds) {
    struct Case {
        std::string uri;
        // No value means that the address is not a Spotify link; it does not mean a parse error.
        std::optional<SpotifyLink> link;
    };
    // The scheme may be in upper case, the kind may not. Ids are compared undecoded, so %41 is
    // refused although it stands for a letter. For web addresses one leading intl- segment is
    // skipped, empty segments do not count, and query and fragment are dropped; a second intl-
    // segment or anything after the id gives no link.
    const std::vector<Case> cases = {
        {"spotify:track:" + kId22, SpotifyLink{"track", kId22}},
        {"spotify:album:" + kId22, SpotifyLink{"album", kId22}},
        {"spotify:artist:" + kId22, SpotifyLink{"artist", kId22}},
        {"spotify:playlist:" + kId22, SpotifyLink{"playlist", kId22}},
        {"spotify:episode:" + kId22, SpotifyLink{"episode", kId22}},
        {"spotify:show:" + kId22, SpotifyLink{"show", kId22}},
        {"SPOTIFY:show:" + kId22, SpotifyLink{"show", kId22}},
        {"spotify:track:" + kId16, SpotifyLink{"track", kId16}},
        {"spotify:track:" + kId32, SpotifyLink{"track", kId32}},
        // Kinds are lower-case words from the list; ids 16 to 32 ASCII letters or digits.
        {"spotify:Track:" + kId22, std::nullopt},
        {"spotify:user:name", std::nullopt},
        {"spotify:user:" + kId22, std::nullopt},
        {"spotify:track:" + kId16.substr(1), std::nullopt},
        {"spotify:track:" + kId32 + "6", std::nullopt},
        {"spotify:track:abcdefghij01234_", std::nullopt},
        {"spotify:track:abcdefghij01234%41", std::nullopt},
        {"spotify:track:" + kId22 + ":extra", std::nullopt},
        {"spotify:track", std::nullopt},
        {"spotify:", std::nullopt},
        // The web player.
        {"https://open.spotify.com/track/" + kId22, SpotifyLink{"track", kId22}},
        {"https://open.spotify.com/intl-de/track/" + kId22 + "?si=abc#x",
         SpotifyLink{"track", kId22}},
        {"https://open.spotify.com/playlist/" + kId22 + "/", SpotifyLink{"playlist", kId22}},
        {"https://open.spotify.com//album//" + kId22, SpotifyLink{"album", kId22}},
        {"https://open.spotify.com/intl-de/intl-fr/track/" + kId22, std::nullopt},
        {"https://open.spotify.com/user/name", std::nullopt},
        {"https://open.spotify.com/track/" + kId22 + "/more", std::nullopt},
        {"https://open.spotify.com/intl-de/track", std::nullopt},
        {"https://open.spotify.com/", std::nullopt},
        {"http://open.spotify.com/track/" + kId22, std::nullopt},
        {"https://play.spotify.com/track/" + kId22, std::nullopt},
        {"https://example.test/track/" + kId22, std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since all rows share one expectation.
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(spotify_link(url_of(c.uri)), c.link);
    }
}

TEST(OpenOutside, Plans) {
    struct Case {
        std::string uri;
        // Holds the URI to try first and an optional second one for when the first is refused; {}
        // means that nothing is opened.
        OutsidePlan plan;
    };
    // Both Spotify URIs are rebuilt from kind and id, so in the first row intl-de and ?si=1 appear
    // in neither. Other web and mail addresses keep their query and fragment and have no second
    // choice.
    const std::vector<Case> cases = {
        {"https://open.spotify.com/intl-de/track/" + kId22 + "?si=1",
         {"spotify:track:" + kId22, "https://open.spotify.com/track/" + kId22}},
        {"spotify:episode:" + kId22,
         {"spotify:episode:" + kId22, "https://open.spotify.com/episode/" + kId22}},
        {"https://example.test/a?b=1#c", {"https://example.test/a?b=1#c", std::nullopt}},
        {"http://app.corvantile.example/", {"http://app.corvantile.example/", std::nullopt}},
        {"mailto:someone@example.test?subject=Hi",
         {"mailto:someone@example.test?subject=Hi", std::nullopt}},
        // Web-player addresses that are not Spotify links open as ordinary web links.
        {"https://open.spotify.com/user/name",
         {"https://open.spotify.com/user/name", std::nullopt}},
        // Nothing else opens.
        {"spotify:user:name", {}},
        {"spotify:track:" + kId22 + ":extra", {}},
        {"tel:+123", {}},
        {"ftp://example.test/file", {}},
        {"file:///etc/passwd", {}},
        {"javascript:alert(1)", {}},
        {"corvantile://badge/3", {}},
        {"about:blank", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(plan_open_outside(url_of(c.uri)), c.plan);
    }
}

struct RecordingOpener : Opener {
    std::vector<std::string> opened;
    bool spotify_installed = true;
    // Every attempt is recorded, refused ones too. With spotify_installed off only spotify: URIs
    // are refused, so the web address that follows succeeds.
    bool open_uri(const std::string& uri) override {
        opened.push_back(uri);
        return spotify_installed || !uri.starts_with("spotify:");
    }
};

TEST(OpenOutside, SpotifyFallsBackToTheWebPlayerWithOneLine) {
    std::vector<std::string> log;
    LogSink sink = [&](std::string_view line) { log.emplace_back(line); };
    const Url link = url_of("https://open.spotify.com/intl-de/track/" + kId22 + "?si=1");

    // Success on the first URI must end the work: one entry in opened, nothing logged. Both runs
    // share the log, so it has to be checked as empty before the second run.
    RecordingOpener with_app;
    open_outside(link, with_app, sink);
    EXPECT_EQ(with_app.opened, std::vector<std::string>{"spotify:track:" + kId22});
    EXPECT_TRUE(log.empty());

    RecordingOpener without_app;
    without_app.spotify_installed = false;
    open_outside(link, without_app, sink);
    EXPECT_EQ(without_app.opened,
              (std::vector<std::string>{"spotify:track:" + kId22,
                                        "https://open.spotify.com/track/" + kId22}));
    // The whole log is compared, so a second line or a different text would fail as well.
    EXPECT_EQ(log, std::vector<std::string>{std::string(kSpotifyFallbackLine)});
}

TEST(OpenOutside, OrdinaryLinksOpenOnceAndFailuresStaySilent) {
    std::vector<std::string> log;
    LogSink sink = [&](std::string_view line) { log.emplace_back(line); };
    // Refuses everything, to show that a link without a second address is tried once and then
    // given up.
    struct Refusing : Opener {
        std::vector<std::string> opened;
        bool open_uri(const std::string& uri) override {
            opened.push_back(uri);
            return false;
        }
    } opener;
    // The address is handed over as one argument, whatever it holds.
    open_outside(url_of("https://example.test/a b;$(x)`y`"), opener, sink);
    open_outside(url_of("mailto:a@example.test"), opener, sink);
    // A tel: link has an empty plan, so the opener is not called: three links, two recorded
    // entries.
    open_outside(url_of("tel:+1"), opener, sink);
    // Parsing has turned the space into %20 and the backticks into %60, while ; $ ( ) arrive
    // unchanged.
    EXPECT_EQ(opener.opened, (std::vector<std::string>{"https://example.test/a%20b;$(x)%60y%60",
                                                       "mailto:a@example.test"}));
    // Two refusals and still no log line: the fallback line goes with a Spotify link whose first
    // URI was refused.
    EXPECT_TRUE(log.empty());
}

TEST(OpenOutside, NewWindowsAlwaysOpenOutside) {
    EXPECT_EQ(new_window_opens_outside("https://app.corvantile.example/x")->to_string(),
              "https://app.corvantile.example/x");
    EXPECT_EQ(new_window_opens_outside("mailto:a@b.test")->to_string(), "mailto:a@b.test");
    // Text that is not an absolute address, empty or relative, gives no Url, so there is nothing
    // to open.
    EXPECT_FALSE(new_window_opens_outside("").has_value());
    EXPECT_FALSE(new_window_opens_outside("/relative").has_value());
}

} // namespace
} // namespace corvantile
