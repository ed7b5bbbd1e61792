#include "navigation/ping.hpp"
#include "navigation/theme.hpp"
#include "test_support/navigation_context.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace corvantile {
namespace {

// Parses with the test context's is_app_path rule, which decides whether the url= of a notify ping
// is taken as a destination.
std::optional<Ping> ping_of(std::string_view uri) {
    auto url = Url::parse(uri);
    EXPECT_TRUE(url.ok()) << uri;
    return parse_ping(*url, test_support::test_context().is_app_path);
}

TEST(BadgePing, Paths) {
    struct Case {
        const char* uri;
        // Two kinds of nothing must be kept apart here: std::nullopt means no ping at all, while
        // BadgePing{std::nullopt} is a real ping that clears the badge.
        std::optional<Ping> ping;
    };
    // The number is read first and limited to 999 afterwards, so 1000 and 9223372036854775807 both
    // give 999, but 9223372036854775808 does not fit in 64 bits and gives no ping. Extra leading
    // slashes, one sign and leading zeros are accepted. A trailing slash is not, and %37 is not
    // decoded to 7.
    const Case cases[] = {
        {"corvantile://badge/7", BadgePing{7}},
        {"corvantile://badge//7", BadgePing{7}},
        {"corvantile://badge///7", BadgePing{7}},
        {"corvantile://badge/+7", BadgePing{7}},
        {"corvantile://badge/+5", BadgePing{5}},
        {"corvantile://badge/007", BadgePing{7}},
        {"corvantile://badge/999", BadgePing{999}},
        {"corvantile://badge/1000", BadgePing{999}},
        {"corvantile://badge/9223372036854775807", BadgePing{999}},
        {"corvantile://badge/1", BadgePing{1}},
        // Below 1 clears.
        {"corvantile://badge/0", BadgePing{std::nullopt}},
        {"corvantile://badge/-0", BadgePing{std::nullopt}},
        {"corvantile://badge/-3", BadgePing{std::nullopt}},
        {"corvantile://badge/-9223372036854775808", BadgePing{std::nullopt}},
        // Not a signed 64-bit integer: nothing happens.
        {"corvantile://badge/9223372036854775808", std::nullopt},
        {"corvantile://badge/-9223372036854775809", std::nullopt},
        {"corvantile://badge/99999999999999999999999", std::nullopt},
        {"corvantile://badge/7/", std::nullopt},
        {"corvantile://badge/x", std::nullopt},
        {"corvantile://badge/", std::nullopt},
        {"corvantile://badge", std::nullopt},
        {"corvantile://badge/+", std::nullopt},
        {"corvantile://badge/-", std::nullopt},
        {"corvantile://badge/++7", std::nullopt},
        {"corvantile://badge/+-7", std::nullopt},
        {"corvantile://badge/7%20", std::nullopt},
        {"corvantile://badge/%37", std::nullopt},
        {"corvantile://badge/1e3", std::nullopt},
        {"corvantile://badge/0x10", std::nullopt},
        {"corvantile://Badge/7", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(ping_of(c.uri), c.ping);
    }
    // Returns the raw number, before the limits of a badge apply. The smallest value has no
    // positive counterpart in 64 bits, so reading the digits as a positive number and negating
    // them afterwards would fail here.
    EXPECT_EQ(parse_badge_value("//-9223372036854775808"),
              std::numeric_limits<std::int64_t>::min());
}

TEST(ThemePing, Paths) {
    struct Case {
        const char* uri;
        std::optional<Ping> ping;
    };
    // The first field comes from the path (dark or light), the second from the query. The path
    // must match exactly, while the query is decoded before it is compared, so sys%74em counts as
    // system; the pair may follow others, as after x=1. The value is case-sensitive.
    const Case cases[] = {
        {"corvantile://theme/dark", ThemePing{true, false}},
        {"corvantile://theme/light", ThemePing{false, false}},
        {"corvantile://theme/dark?follow=system", ThemePing{true, true}},
        {"corvantile://theme/light?x=1&follow=system", ThemePing{false, true}},
        {"corvantile://theme/light?follow=System", ThemePing{false, false}},
        {"corvantile://theme/light?follow=systems", ThemePing{false, false}},
        {"corvantile://theme/dark?follow=sys%74em", ThemePing{true, true}},
        {"corvantile://theme/dark?follow", ThemePing{true, false}},
        // Any other path: nothing, whatever the query.
        {"corvantile://theme/dark/", std::nullopt},
        {"corvantile://theme/Dark", std::nullopt},
        {"corvantile://theme?follow=system", std::nullopt},
        {"corvantile://theme/?follow=system", std::nullopt},
        {"corvantile://theme/blue", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(ping_of(c.uri), c.ping);
    }
}

TEST(ThemePing, Settings) {
    // The arguments are the two fields of a ThemePing, in the same order: dark, then follow.
    EXPECT_EQ(theme_settings(true, false), (ThemeSettings{Appearance::dark, kDarkBackground}));
    EXPECT_EQ(theme_settings(false, false), (ThemeSettings{Appearance::light, kLightBackground}));
    // Following the system keeps the page's background.
    EXPECT_EQ(theme_settings(true, true),
              (ThemeSettings{Appearance::follow_system, kDarkBackground}));
    EXPECT_EQ(theme_settings(false, true),
              (ThemeSettings{Appearance::follow_system, kLightBackground}));
    // Before any ping arrives the theme is light and does not follow the system.
    EXPECT_EQ(start_theme(), theme_settings(false, false));
    // Colour channels are fractions of 255: 18/255 is 0.0706 and 21/255 is 0.0824.
    EXPECT_DOUBLE_EQ(kDarkBackground.red, 0.07058823529411765);
    EXPECT_DOUBLE_EQ(kDarkBackground.blue, 0.08235294117647059);

    // A fixed appearance wins over the second argument, which is why dark with 2 is still true.
    // Under follow_system only 1 gives dark; 0, 2 and a missing value all give false.
    EXPECT_TRUE(prefer_dark(Appearance::dark, 2u));
    EXPECT_FALSE(prefer_dark(Appearance::light, 1u));
    EXPECT_TRUE(prefer_dark(Appearance::follow_system, 1u));
    EXPECT_FALSE(prefer_dark(Appearance::follow_system, 2u));
    EXPECT_FALSE(prefer_dark(Appearance::follow_system, 0u));
    EXPECT_FALSE(prefer_dark(Appearance::follow_system, std::nullopt));
}

TEST(OtherPings, WindowNowPlayingUpdateAndUnknownHosts) {
    struct Case {
        const char* uri;
        std::optional<Ping> ping;
    };
    // The hosts differ in strictness. A window path must match exactly or there is no ping; for
    // now-playing anything but /start means off, so even /start/ turns it off; update ignores path
    // and query altogether. Host names are case-sensitive, and an empty host is unknown even when
    // the path reads /badge/3.
    const Case cases[] = {
        {"corvantile://window/close", WindowPing{WindowAction::close}},
        {"corvantile://window/minimize", WindowPing{WindowAction::minimize}},
        {"corvantile://window/maximize", WindowPing{WindowAction::maximize_toggle}},
        {"corvantile://window/Close", std::nullopt},
        {"corvantile://window/close/", std::nullopt},
        {"corvantile://window", std::nullopt},
        {"corvantile://now-playing/start", NowPlayingPing{true}},
        {"corvantile://now-playing/stop", NowPlayingPing{false}},
        {"corvantile://now-playing/start/", NowPlayingPing{false}},
        {"corvantile://now-playing", NowPlayingPing{false}},
        {"corvantile://update", UpdatePing{}},
        {"corvantile://update/anything?x=1", UpdatePing{}},
        {"corvantile://Update", std::nullopt},
        {"corvantile://unknown/x", std::nullopt},
        {"corvantile:///badge/3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(ping_of(c.uri), c.ping);
    }
}

TEST(NotifyPing, QueryPairs) {
    struct Case {
        const char* uri;
        std::optional<Ping> ping;
    };
    // The fields are title, body and destination. The query is split at & before it is decoded, so
    // body=a%20b%26c stays one value and becomes "a b&c". A plus sign becomes a space, and bytes
    // that are not valid UTF-8 become U+FFFD, so a title of %FF still posts.
    const Case cases[] = {
        {"corvantile://notify?title=Hi&body=There&url=/c/1", NotifyPing{"Hi", "There", "/c/1"}},
        {"corvantile://notify?title=New+message&body=a%20b%26c",
         NotifyPing{"New message", "a b&c", ""}},
        {"corvantile://notify?title=Caf%C3%A9", NotifyPing{"Caf\u00e9", "", ""}},
        {"corvantile://notify?title=%FF", NotifyPing{"\uFFFD", "", ""}},
        // A destination that is not a path on the origin posts without one.
        {"corvantile://notify?title=Hi&url=//evil.test/x", NotifyPing{"Hi", "", ""}},
        {"corvantile://notify?title=Hi&url=https://evil.test/", NotifyPing{"Hi", "", ""}},
        // A refused destination leaves an accepted one; a later accepted one replaces it.
        {"corvantile://notify?title=Hi&url=/a&url=//x", NotifyPing{"Hi", "", "/a"}},
        {"corvantile://notify?title=Hi&url=/a&url=/b", NotifyPing{"Hi", "", "/b"}},
        // The last title wins; other keys and empty pieces are ignored.
        {"corvantile://notify?title=One&title=Two&&x=1", NotifyPing{"Two", "", ""}},
        // No title, or an empty one, posts nothing.
        {"corvantile://notify?body=Only", std::nullopt},
        {"corvantile://notify?title=&body=b", std::nullopt},
        {"corvantile://notify", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(ping_of(c.uri), c.ping);
    }
    // Without the destination rule, no destination is ever taken.
    auto url = Url::parse("corvantile://notify?title=Hi&url=/a");
    // Only the destination is lost: the title alone is still enough for a ping.
    EXPECT_EQ(parse_ping(*url, {}), Ping(NotifyPing{"Hi", "", ""}));
}

TEST(FormPairs, Decoding) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A missing query and an empty one both give an empty list, so callers need not tell them
    // apart.
    EXPECT_EQ(parse_form_pairs(std::nullopt), Pairs{});
    EXPECT_EQ(parse_form_pairs(""), Pairs{});
    // Each piece is split at its first = only, so d=e=f keeps "e=f" as its value. A piece without
    // = is a key with an empty value, =c has an empty key, and the empty pieces at the end are
    // skipped.
    EXPECT_EQ(parse_form_pairs("a=1&b&=c&d=e=f&&"),
              (Pairs{{"a", "1"}, {"b", ""}, {"", "c"}, {"d", "e=f"}}));
    // An encoded plus stays a plus while a bare one becomes a space. %zz is not a valid escape and
    // is kept as written.
    EXPECT_EQ(parse_form_pairs("k%2Bx=%2B+%zz"), (Pairs{{"k+x", "+ %zz"}}));
}

// Scheme, host and port must all match; path, query, fragment and the case of the host do not
// matter. The host app.workspace.test.evil.test starts with the right text, so a plain prefix
// comparison would wrongly accept it.
TEST(PingAcceptance, ExactOrigin) {
    const std::string origin(test_support::kOrigin);
    EXPECT_TRUE(ping_accepted("https://app.workspace.test/", origin));
    EXPECT_TRUE(ping_accepted("https://APP.workspace.test/a?b#c", origin));
    EXPECT_FALSE(ping_accepted("http://app.workspace.test/", origin));
    EXPECT_FALSE(ping_accepted("https://app.workspace.test:1/", origin));
    EXPECT_FALSE(ping_accepted("https://app.workspace.test.evil.test/", origin));
    // An empty or missing address is refused, so a ping of unknown origin is not accepted.
    EXPECT_FALSE(ping_accepted("", origin));
    EXPECT_FALSE(ping_accepted(std::nullopt, origin));
    // A development origin with a port is that exact origin.
    EXPECT_TRUE(ping_accepted("http://127.0.0.1:5173/x", "http://127.0.0.1:5173"));
    EXPECT_FALSE(ping_accepted("http://127.0.0.1:5174/x", "http://127.0.0.1:5173"));
}

// Records each count before it reports a failure, so refused calls show up in calls too. An empty
// count stands for clearing the badge.
struct FakeBadge : Badge {
    std::vector<std::optional<std::int64_t>> calls;
    std::optional<std::string> fail;
    Result<void> set_count(std::optional<std::int64_t> count) override {
        calls.push_back(count);
        if (fail)
            return make_error(*fail);
        return {};
    }
};

struct FakeTheme : ThemeControl {
    std::vector<ThemeSettings> applied;
    void apply_theme(const ThemeSettings& settings) override { applied.push_back(settings); }
};

// Keeps a maximized flag, so that a toggle can be followed over several pings. Only real actions
// go into calls; asking is_maximized leaves no entry, which lets the tests count one call for each
// ping.
struct FakeWindow : WindowControl {
    std::vector<std::string> calls;
    bool maximized = false;
    // Makes the question itself fail, apart from fail, which makes the actions fail.
    bool maximized_unknown = false;
    std::optional<std::string> fail;
    Result<void> act(std::string name) {
        calls.push_back(std::move(name));
        if (fail)
            return make_error(*fail);
        return {};
    }
    Result<void> close() override { return act("close"); }
    Result<void> minimize() override { return act("minimize"); }
    Result<bool> is_maximized() override {
        if (maximized_unknown)
            return make_error("no answer");
        return maximized;
    }
    Result<void> maximize() override {
        maximized = true;
        return act("maximize");
    }
    Result<void> unmaximize() override {
        maximized = false;
        return act("unmaximize");
    }
};

// GoogleTest builds a new fixture for each test, so the records start empty in each one, but they
// pile up over the pings within a test.
struct Carrier : ::testing::Test {
    FakeBadge badge;
    FakeTheme theme;
    FakeWindow window;
    std::vector<std::string> log;
    int updates = 0;
    std::vector<NotifyPing> notes;
    NowPlaying now_playing;
    // Each call returns a new PingTargets that points at the same fakes, so a test can change a
    // fake between two pings and see the effect. The pointers and lambdas refer to the fixture and
    // must not outlive it.
    PingTargets targets() {
        PingTargets t;
        t.badge = &badge;
        t.theme = &theme;
        t.window = &window;
        t.now_playing = &now_playing;
        t.install_update = [this] { ++updates; };
        t.post_notification = [this](const NotifyPing& n) { notes.push_back(n); };
        t.log = [this](std::string_view line) { log.emplace_back(line); };
        return t;
    }
};

TEST_F(Carrier, BadgeSetsClearsAndLogsFailures) {
    carry_out_ping(BadgePing{999}, targets());
    carry_out_ping(BadgePing{std::nullopt}, targets());
    EXPECT_EQ(badge.calls, (std::vector<std::optional<std::int64_t>>{999, std::nullopt}));
    EXPECT_TRUE(log.empty());

    // From here on set_count fails after recording the call. A failed clear is logged as badge 0,
    // since there is no number to print.
    badge.fail = "no session bus";
    carry_out_ping(BadgePing{12}, targets());
    carry_out_ping(BadgePing{std::nullopt}, targets());
    EXPECT_EQ(log, (std::vector<std::string>{"badge 12 failed: no session bus",
                                             "badge 0 failed: no session bus"}));
}

TEST_F(Carrier, ThemeAndWindow) {
    carry_out_ping(ThemePing{true, true}, targets());
    ASSERT_EQ(theme.applied.size(), 1u);
    EXPECT_EQ(theme.applied[0], (ThemeSettings{Appearance::follow_system, kDarkBackground}));

    // The toggle asks for the current state first: not maximized gives maximize, then maximized
    // gives unmaximize. When the question fails, the third ping falls back to maximize, and the
    // failed question is not logged.
    carry_out_ping(WindowPing{WindowAction::maximize_toggle}, targets());
    carry_out_ping(WindowPing{WindowAction::maximize_toggle}, targets());
    window.maximized_unknown = true;
    carry_out_ping(WindowPing{WindowAction::maximize_toggle}, targets());
    carry_out_ping(WindowPing{WindowAction::minimize}, targets());
    carry_out_ping(WindowPing{WindowAction::close}, targets());
    EXPECT_EQ(window.calls, (std::vector<std::string>{"maximize", "unmaximize", "maximize",
                                                      "minimize", "close"}));
    EXPECT_TRUE(log.empty());

    window.fail = "the window is gone";
    carry_out_ping(WindowPing{WindowAction::close}, targets());
    // maximized_unknown is still set, so this toggle goes to maximize, and that call fails. The
    // log shows one line for each failed ping, with the action in its path form.
    carry_out_ping(WindowPing{WindowAction::maximize_toggle}, targets());
    EXPECT_EQ(log, (std::vector<std::string>{"window /close failed: the window is gone",
                                             "window /maximize failed: the window is gone"}));
}

TEST_F(Carrier, UpdateNotifyAndNowPlaying) {
    carry_out_ping(UpdatePing{}, targets());
    carry_out_ping(NotifyPing{"t", "b", "/d"}, targets());
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(notes, (std::vector<NotifyPing>{{"t", "b", "/d"}}));

    // Now playing is off until a ping turns it on.
    EXPECT_FALSE(now_playing.now_playing_enabled());
    carry_out_ping(NowPlayingPing{true}, targets());
    EXPECT_TRUE(now_playing.now_playing_enabled());
    carry_out_ping(NowPlayingPing{false}, targets());
    EXPECT_FALSE(now_playing.now_playing_enabled());
}

// A launch without one of the targets (no badge service, no window yet, ...): each ping meant
// for it is dropped without a word, and every other ping still reaches its own target.
TEST_F(Carrier, MissingTargetsDoNothing) {
    // One ping for each target, so with all targets present every record would grow by exactly
    // one.
    const std::vector<Ping> pings = {UpdatePing{}, NotifyPing{"t", "", ""},
                                     BadgePing{3}, ThemePing{},
                                     WindowPing{}, NowPlayingPing{true}};
    const struct {
        // Serves as the trace text and also as the key that the expectations below compare with,
        // so a renamed case must be renamed there too.
        std::string missing;
        // Lambdas without captures convert to a plain function pointer, so each one can change
        // only the PingTargets passed to it.
        void (*drop)(PingTargets&);
    } cases[] = {
        {"update", [](PingTargets& t) { t.install_update = nullptr; }},
        {"notify", [](PingTargets& t) { t.post_notification = nullptr; }},
        {"badge", [](PingTargets& t) { t.badge = nullptr; }},
        {"theme", [](PingTargets& t) { t.theme = nullptr; }},
        {"window", [](PingTargets& t) { t.window = nullptr; }},
        {"now playing", [](PingTargets& t) { t.now_playing = nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        // All rounds run inside one test and share the fixture, so the records must be emptied
        // first; otherwise the counts of the previous round would be added to this one.
        badge.calls.clear();
        theme.applied.clear();
        window.calls.clear();
        log.clear();
        updates = 0;
        notes.clear();
        now_playing.set_now_playing_enabled(false);
        // Starts from the full set each time and then removes one target, so a round never
        // inherits the gap of the round before.
        PingTargets t = targets();
        c.drop(t);
        for (const Ping& ping : pings)
            carry_out_ping(ping, t);
        EXPECT_EQ(updates, c.missing == "update" ? 0 : 1);
        EXPECT_EQ(notes.size(), c.missing == "notify" ? 0u : 1u);
        EXPECT_EQ(badge.calls.size(), c.missing == "badge" ? 0u : 1u);
        EXPECT_EQ(theme.applied.size(), c.missing == "theme" ? 0u : 1u);
        EXPECT_EQ(window.calls.size(), c.missing == "window" ? 0u : 1u);
        EXPECT_EQ(now_playing.now_playing_enabled(), c.missing != "now playing");
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty log.
        EXPECT_TRUE(log.empty()) << log.front();
    }

    // None at all: nothing to carry any ping to, and nowhere to say so.
    const PingTargets none;
    for (const Ping& ping : pings)
        carry_out_ping(ping, none);
}

} // namespace
} // namespace corvantile
