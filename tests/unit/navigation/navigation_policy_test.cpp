/*
 * Checks where each navigation may go: stay in the web view, open outside, act as a ping to the
 * application, or wait. The decisions take an address, what is known of the frame and a context
 * with the application's origin, and return a verdict with optional effects. A navigation meets
 * the frame rule first and the top-level rules if that rule passes it on; later stages cover the
 * response, the top document's requests, held-back link clicks and failed loads. The last test
 * hands decisions to carry_out and records what reached the opener, the badge and the log.
 */
#include "config/app_url.hpp"
#include "navigation/navigation_policy.hpp"
#include "test_support/navigation_context.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::kAppPage;
using test_support::test_context;
using V = PolicyVerdict;

// An address, its verdict, and whether it must also be handed to the opener.
struct TopCase {
    const char* uri;
    V verdict;
    bool opens_outside;
};

// The top-level rules, every scheme branch, with the frame known to be the main one.
TEST(NavigationPolicy, SchemesOfTheTopFrame) {
    const TopCase cases[] = {
        // The application's exact origin stays.
        {"https://app.workspace.test/", V::allow, false},
        {"https://app.workspace.test:443/channels?x=1#top", V::allow, false},
        // Same host, other scheme or port: another site, opened outside.
        {"http://app.workspace.test/", V::cancel, true},
        {"http://app.workspace.test:8080/", V::cancel, true},
        {"https://app.workspace.test:8443/", V::cancel, true},
        {"https://elsewhere.test/page", V::cancel, true},
        {"https://sub.app.workspace.test/", V::cancel, true},
        // In-page schemes stay.
        {"about:blank", V::allow, false},
        {"data:text/html,<p>x</p>", V::allow, false},
        {"blob:https://app.workspace.test/1b2c", V::allow, false},
        // Every other scheme is handed to open_outside, which opens only some of them.
        {"mailto:someone@workspace.test", V::cancel, true},
        {"file:///etc/passwd", V::cancel, true},
        {"tel:+123456", V::cancel, true},
        {"spotify:track:4uLU6hMCjMI75M1A2tKUQC", V::cancel, true},
        // No scheme: nothing to open.
        {"", V::cancel, false},
        {"/relative/path", V::cancel, false},
        {"https://", V::cancel, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        // The fields are the address, the frame, whether it is a download, and the page shown at
        // the moment.
        NavigationAttempt request{c.uri, MainFrame::yes, false, std::string(kAppPage)};
        auto decision = decide_navigation(request, test_context());
        EXPECT_EQ(decision.verdict, c.verdict);
        EXPECT_EQ(decision.open_outside.has_value(), c.opens_outside);
        if (c.opens_outside) {
            // Both sides go through the URL parser, so a difference in spelling that parsing evens
            // out does not count as a failure.
            EXPECT_EQ(decision.open_outside->to_string(), Url::parse(c.uri)->to_string());
        }
        // None of these addresses is a ping, and the top-level rules leave no line in the log for
        // them.
        EXPECT_FALSE(decision.ping.has_value());
        EXPECT_FALSE(decision.log_line.has_value());
    }
}

// An address, the page it came from (none if that is not known) and the ping expected, if there is
// one.
struct PingCase {
    const char* uri;
    std::optional<std::string> current_page;
    std::optional<Ping> ping;
};

TEST(NavigationPolicy, PingsAreCancelledAndHonouredOnlyFromTheExactOrigin) {
    const std::string app(kAppPage);
    const PingCase cases[] = {
        {"corvantile://badge/3", app, BadgePing{3}},
        {"CORVANTILE://badge/3", app, BadgePing{3}},
        {"corvantile://theme/dark", app, ThemePing{true, false}},
        {"corvantile://badge/3", "https://app.workspace.test:443/x", BadgePing{3}},
        // The page is elsewhere, or on the application's host but not its origin.
        {"corvantile://badge/3", "https://other.test/", std::nullopt},
        {"corvantile://badge/3", "http://app.workspace.test/", std::nullopt},
        {"corvantile://badge/3", "https://app.workspace.test:8443/", std::nullopt},
        {"corvantile://badge/3", "about:blank", std::nullopt},
        {"corvantile://badge/3", "not a url", std::nullopt},
        // No main window, or its address could not be had.
        {"corvantile://badge/3", std::nullopt, std::nullopt},
        // Accepted, but nothing to do.
        {"corvantile://Update", app, std::nullopt},
        {"corvantile://badge/x", app, std::nullopt},
        {"corvantile:badge/3", app, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " from " + c.current_page.value_or("(none)"));
        // A frame that cannot be told is treated like the main one here, so both must give the
        // same decision.
        for (MainFrame frame : {MainFrame::yes, MainFrame::unknown}) {
            NavigationAttempt request{c.uri, frame, false, c.current_page};
            auto decision = decide_navigation(request, test_context());
            EXPECT_EQ(decision.verdict, V::cancel);
            EXPECT_EQ(decision.ping, c.ping);
            EXPECT_FALSE(decision.open_outside.has_value());
            EXPECT_FALSE(decision.log_line.has_value());
        }
    }
}

// One navigation as the frame rule sees it. The address, the frame and the download flag go in;
// the verdict and log line are what should come out.
struct FrameCase {
    const char* uri;
    MainFrame frame;
    bool download;
    // None: the frame rule passes the navigation on to the top-level rules.
    std::optional<V> verdict;
    // Expected only where the rule decides by itself; a navigation that is passed on has none.
    std::optional<std::string> log_line;
};

// The frame rule alone, for main frame yes / no / unknown.
TEST(NavigationPolicy, FrameRule) {
    const std::string refused(kSubframePingRefusedLine);
    // The order of the rules shows in the rows. A ping from a subframe is refused even when marked
    // as a download, so that check comes before the one that passes downloads on. Hosts are
    // matched at a dot: docs.corvantile.example is quiet, whereas evilcorvantile.example merely
    // ends in the same letters and is logged.
    const FrameCase cases[] = {
        // The main frame: everything goes to the top-level rules.
        {"corvantile://badge/3", MainFrame::yes, false, std::nullopt, std::nullopt},
        {"https://video.test/embed", MainFrame::yes, false, std::nullopt, std::nullopt},
        {"mailto:a@b.test", MainFrame::yes, false, std::nullopt, std::nullopt},

        // A known subframe: pings refused, whatever the case of the scheme.
        {"corvantile://badge/3", MainFrame::no, false, V::cancel, refused},
        {"Corvantile://update", MainFrame::no, false, V::cancel, refused},
        {"corvantile://badge/3", MainFrame::no, true, V::cancel, refused},
        // Downloads go to the top-level rules.
        {"https://video.test/file.zip", MainFrame::no, true, std::nullopt, std::nullopt},
        // In-page schemes and quiet hosts load silently.
        {"about:blank", MainFrame::no, false, V::allow, std::nullopt},
        {"blob:https://app.workspace.test/1", MainFrame::no, false, V::allow, std::nullopt},
        {"data:text/html,x", MainFrame::no, false, V::allow, std::nullopt},
        {"https://app.workspace.test/embed", MainFrame::no, false, V::allow, std::nullopt},
        {"http://app.workspace.test/embed", MainFrame::no, false, V::allow, std::nullopt},
        {"https://docs.corvantile.example/", MainFrame::no, false, V::allow, std::nullopt},
        {"https://js.stripe.com/v3/frame", MainFrame::no, false, V::allow, std::nullopt},
        {"https://challenges.cloudflare.com/t", MainFrame::no, false, V::allow, std::nullopt},
        // Other web pages load and are logged, the product's site and API included.
        {"https://video.test/embed", MainFrame::no, false, V::allow,
         "navigation: subframe on video.test allowed (T-1256)"},
        {"https://www.corvantile.example/", MainFrame::no, false, V::allow,
         "navigation: subframe on www.corvantile.example allowed (T-1256)"},
        {"https://api.corvantile.example/", MainFrame::no, false, V::allow,
         "navigation: subframe on api.corvantile.example allowed (T-1256)"},
        {"https://corvantile.example/", MainFrame::no, false, V::allow,
         "navigation: subframe on corvantile.example allowed (T-1256)"},
        {"https://evilcorvantile.example/", MainFrame::no, false, V::allow,
         "navigation: subframe on evilcorvantile.example allowed (T-1256)"},
        // Other schemes, and addresses that do not parse, go to the top-level rules.
        {"file:///tmp/x.html", MainFrame::no, false, std::nullopt, std::nullopt},
        {"mailto:a@b.test", MainFrame::no, false, std::nullopt, std::nullopt},
        {"", MainFrame::no, false, std::nullopt, std::nullopt},

        // Unknown: a web page off the application's origin waits for the response stage...
        {"https://video.test/embed", MainFrame::unknown, false, V::allow_until_response,
         std::nullopt},
        {"http://app.workspace.test/", MainFrame::unknown, false, V::allow_until_response,
         std::nullopt},
        // ...everything else takes the top-level rules, pings included.
        {"https://app.workspace.test/x", MainFrame::unknown, false, std::nullopt, std::nullopt},
        {"corvantile://badge/3", MainFrame::unknown, false, std::nullopt, std::nullopt},
        {"about:blank", MainFrame::unknown, false, std::nullopt, std::nullopt},
        {"mailto:a@b.test", MainFrame::unknown, false, std::nullopt, std::nullopt},
        {"file:///tmp/x.html", MainFrame::unknown, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + " frame " + std::to_string(static_cast<int>(c.frame)));
        NavigationAttempt request{c.uri, c.frame, c.download, std::string(kAppPage)};
        auto decision = decide_frame(request, test_context());
        // The dereferences below rely on both sides having a verdict, so a mismatch must end the
        // test here.
        ASSERT_EQ(decision.has_value(), c.verdict.has_value());
        if (!decision)
            continue;
        EXPECT_EQ(decision->verdict, *c.verdict);
        EXPECT_EQ(decision->log_line, c.log_line);
        EXPECT_FALSE(decision->ping.has_value());
        EXPECT_FALSE(decision->open_outside.has_value());
    }
}

// The whole decision, for the same navigation from each kind of frame.
TEST(NavigationPolicy, SameNavigationFromEachFrame) {
    // One address with the verdict expected for each of the three kinds of frame.
    struct Row {
        const char* uri;
        V yes, no, unknown;
    };
    // The rows show both rules at work together. From a subframe, video.test is settled by the
    // frame rule as allowed, but the mail address is passed on by it and cancelled by the
    // top-level rules. For video.test the unknown frame gets neither answer yet, because loading
    // it is right in a subframe and wrong at the top.
    const Row rows[] = {
        {"https://video.test/embed", V::cancel, V::allow, V::allow_until_response},
        {"https://app.workspace.test/x", V::allow, V::allow, V::allow},
        {"mailto:a@b.test", V::cancel, V::cancel, V::cancel},
        {"file:///tmp/x", V::cancel, V::cancel, V::cancel},
        {"about:blank", V::allow, V::allow, V::allow},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        // Runs the full decision afresh with the application as the current page, so the frame is
        // all that differs between the calls.
        auto verdict_for = [&](MainFrame frame) {
            return decide_navigation({row.uri, frame, false, std::string(kAppPage)}, test_context())
                .verdict;
        };
        EXPECT_EQ(verdict_for(MainFrame::yes), row.yes);
        EXPECT_EQ(verdict_for(MainFrame::no), row.no);
        EXPECT_EQ(verdict_for(MainFrame::unknown), row.unknown);
    }
    // A ping: honoured from the top frame and from a frame that cannot be told, refused (with
    // its line) from a known subframe.
    const std::string badge = "corvantile://badge/3";
    // Returns the whole decision, not just the verdict, since the ping and the log line are what
    // tell the frames apart here.
    auto from = [&](MainFrame frame) {
        return decide_navigation({badge, frame, false, std::string(kAppPage)}, test_context());
    };
    EXPECT_EQ(from(MainFrame::yes).ping, Ping(BadgePing{3}));
    EXPECT_EQ(from(MainFrame::unknown).ping, Ping(BadgePing{3}));
    EXPECT_FALSE(from(MainFrame::no).ping.has_value());
    EXPECT_EQ(from(MainFrame::no).log_line, std::string(kSubframePingRefusedLine));
}

// An address whose response has arrived, with the frame now known for certain, and the outcome
// expected.
struct ResponseCase {
    const char* uri;
    bool main_frame;
    ResponseVerdict verdict;
    bool opens_outside;
    std::optional<std::string> log_line;
};

TEST(NavigationPolicy, ResponseStage) {
    using R = ResponseVerdict;
    // This settles what allow_until_response put off. The host video.test is cancelled and opened
    // outside as a top document, but goes ahead with a log line as a subframe. An empty address in
    // a subframe also goes ahead, and unlike other hosts that are not quiet it leaves no line.
    const ResponseCase cases[] = {
        {"https://app.workspace.test/inbox", true, R::proceed, false, std::nullopt},
        {"https://video.test/watch", true, R::cancel, true, std::nullopt},
        {"http://app.workspace.test/", true, R::cancel, true, std::nullopt},
        {"https://app.workspace.test:8443/", true, R::cancel, true, std::nullopt},
        {"about:blank", true, R::proceed, false, std::nullopt},
        {"data:text/plain,x", true, R::proceed, false, std::nullopt},
        {"https://video.test/embed", false, R::proceed, false,
         "navigation: subframe on video.test allowed (T-1256)"},
        {"https://js.stripe.com/v3", false, R::proceed, false, std::nullopt},
        {"https://app.workspace.test/frame", false, R::proceed, false, std::nullopt},
        {"about:blank", false, R::proceed, false, std::nullopt},
        {"", false, R::proceed, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.uri) + (c.main_frame ? " (main)" : " (sub)"));
        auto decision = decide_response(c.uri, c.main_frame, test_context());
        EXPECT_EQ(decision.verdict, c.verdict);
        EXPECT_EQ(decision.open_outside.has_value(), c.opens_outside);
        EXPECT_EQ(decision.log_line, c.log_line);
    }
}

// The top-level document's own requests: where a load leaving the application is stopped.
TEST(NavigationPolicy, TopRequests) {
    // An address and whether its request is both cancelled and opened outside; the two go together
    // at this stage.
    struct Row {
        const char* uri;
        bool stopped_and_opened;
    };
    const Row rows[] = {
        {"https://app.workspace.test/inbox", false},
        {"https://app.workspace.test:443/x?y#z", false},
        {"https://elsewhere.test/page?q=1", true},
        {"http://app.workspace.test/", true},
        {"https://app.workspace.test:8443/", true},
        {"https://unreachable.invalid/", true},
        // Not web addresses: the navigation rules already kept or cancelled them.
        {"about:blank", false},
        {"data:text/html,x", false},
        {"blob:https://app.workspace.test/1", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        const auto decision = decide_top_request(row.uri, test_context());
        EXPECT_EQ(decision.verdict, row.stopped_and_opened ? V::cancel : V::allow);
        ASSERT_EQ(decision.open_outside.has_value(), row.stopped_and_opened);
        if (row.stopped_and_opened) {
            EXPECT_EQ(decision.open_outside->to_string(), Url::parse(row.uri)->to_string());
        }
        EXPECT_FALSE(decision.ping.has_value());
        EXPECT_FALSE(decision.log_line.has_value());
    }
}

TEST(NavigationPolicy, LinkClicksHeldBackByThePage) {
    const std::string app(kAppPage);
    // The link clicked, the page it was clicked on, and whether it should be opened outside.
    struct Row {
        const char* uri;
        std::optional<std::string> current_page;
        bool opened;
    };
    // This is narrower than the navigation rules. A mail address is handed to the opener when
    // navigated to, but not from here, where only http and https links off the application's
    // origin are opened.
    const Row rows[] = {
        {"https://elsewhere.test/a?b#c", app, true},
        {"http://app.workspace.test/x", app, true},
        {"https://app.workspace.test:8443/x", app, true},
        // The application's own origin, or nothing a browser shows.
        {"https://app.workspace.test/x", app, false},
        {"mailto:a@b.test", app, false},
        {"javascript:alert(1)", app, false},
        {"not a url", app, false},
        // Only the application's own page hands links out.
        {"https://elsewhere.test/", "https://other.test/", false},
        {"https://elsewhere.test/", "https://app.workspace.test:8443/", false},
        {"https://elsewhere.test/", std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.uri) + " from " + row.current_page.value_or("(none)"));
        const auto decision = decide_link_click(row.uri, row.current_page, test_context());
        // The verdict is cancel even when nothing is opened, as the page has already held the
        // click back and no load is to follow.
        EXPECT_EQ(decision.verdict, V::cancel);
        ASSERT_EQ(decision.open_outside.has_value(), row.opened);
        if (row.opened) {
            EXPECT_EQ(decision.open_outside->to_string(), Url::parse(row.uri)->to_string());
        }
        EXPECT_FALSE(decision.ping.has_value());
    }
}

TEST(NavigationPolicy, FailedTopLevelLoads) {
    // The first three fields describe the failure, the last two the answer: whether the page shown
    // so far stays in place of an error page, and which address is opened, if one is.
    struct Row {
        const char* uri;
        bool interrupted;
        // Set when the address was already opened outside at an earlier stage.
        bool handed_out;
        bool keep_page;
        std::optional<std::string> opened;
    };
    // The flags are weighed in order. Handed out comes first: with both flags set the page is
    // kept, whereas an interruption alone leaves keep_page false. With neither set, the address
    // decides, and just a web address off the application's origin is opened.
    const Row rows[] = {
        // A site off the application's origin that cannot be reached, or is refused.
        {"https://unreachable.invalid/x", false, false, true, "https://unreachable.invalid/x"},
        {"http://app.workspace.test/", false, false, true, "http://app.workspace.test/"},
        // Already stopped and opened at its request: no error page, not opened twice, whatever
        // address it ended on.
        {"https://unreachable.invalid/x", false, true, true, std::nullopt},
        {"data:text/html,x", false, true, true, std::nullopt},
        {"https://unreachable.invalid/x", true, true, true, std::nullopt},
        // Interruptions: the engine shows nothing for them; nothing opens.
        {"https://elsewhere.test/", true, false, false, std::nullopt},
        {"https://app.workspace.test/", true, false, false, std::nullopt},
        // The application's own address: its error page lets the person retry.
        {"https://app.workspace.test/inbox", false, false, false, std::nullopt},
        {"data:text/html,x", false, false, false, std::nullopt},
        {"", false, false, false, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.uri) + (row.interrupted ? " interrupted" : "") +
                     (row.handed_out ? " handed out" : ""));
        const auto decision =
            decide_load_failure({row.uri, row.interrupted, row.handed_out}, test_context());
        EXPECT_EQ(decision.keep_page, row.keep_page);
        // Turns the optional URL into an optional string, so that a row expecting nothing and a
        // row expecting an address can be compared in the same way.
        EXPECT_EQ(decision.open_outside ? std::optional(decision.open_outside->to_string())
                                        : std::nullopt,
                  row.opened);
    }
}

// A question mark stands in for an empty host, so the line never has a gap where the name belongs.
TEST(NavigationPolicy, SubframeLineForAUrlWithoutHost) {
    EXPECT_EQ(subframe_allowed_line(""), "navigation: subframe on ? allowed (T-1256)");
}

// Ties the default context to the configured origin, so a build with another address needs no
// change here. The host used for frames must come from that same origin. The current page is left
// out, as staying on the application's own origin does not depend on it.
TEST(NavigationPolicy, DefaultContextUsesTheBuildsOrigin) {
    auto context = default_navigation_context();
    EXPECT_EQ(context.app_origin, app_origin());
    EXPECT_EQ(context.frame_hosts.app_host, Url::parse(app_origin())->host());
    auto decision =
        decide_navigation({app_origin() + "/x", MainFrame::yes, false, std::nullopt}, context);
    EXPECT_EQ(decision.verdict, V::allow);
}

// Subdomains of corvantile.example are quiet at any depth, but the bare domain is not, and www and
// api are exceptions. The name xcorvantile.example fails for want of a dot before the suffix.
TEST(FrameHosts, QuietHosts) {
    auto hosts = default_frame_hosts("app.workspace.test");
    EXPECT_TRUE(is_quiet_frame_host(hosts, "app.workspace.test"));
    EXPECT_TRUE(is_quiet_frame_host(hosts, "a.b.corvantile.example"));
    EXPECT_TRUE(is_quiet_frame_host(hosts, "hooks.stripe.com"));
    EXPECT_FALSE(is_quiet_frame_host(hosts, "corvantile.example"));
    EXPECT_FALSE(is_quiet_frame_host(hosts, "xcorvantile.example"));
    EXPECT_FALSE(is_quiet_frame_host(hosts, "www.corvantile.example"));
    EXPECT_FALSE(is_quiet_frame_host(hosts, "api.corvantile.example"));
    EXPECT_FALSE(is_quiet_frame_host(hosts, ""));
    // With no application host configured, a plain comparison would find two empty names equal. An
    // empty host must still not be quiet.
    EXPECT_FALSE(is_quiet_frame_host(default_frame_hosts(""), ""));
}

} // namespace
} // namespace corvantile

namespace corvantile {
namespace {

// Keeps the addresses in the order they were asked for and reports success, without starting
// anything.
struct RecordingOpener : Opener {
    std::vector<std::string> opened;
    bool open_uri(const std::string& uri) override {
        opened.push_back(uri);
        return true;
    }
};

// Keeps each count as it was passed on, so a test sees the value after any limit has been applied.
struct RecordingBadge : Badge {
    std::vector<std::optional<std::int64_t>> counts;
    Result<void> set_count(std::optional<std::int64_t> count) override {
        counts.push_back(count);
        return {};
    }
};

// The adapter's round trip: decide, then carry out; the verdict alone goes to the web view.
TEST(NavigationEffects, DecisionsAreCarriedOut) {
    // These three are declared ahead of the effects because the effects merely refer to them,
    // through pointers and a lambda that captures the log by reference. They have to live at least
    // as long.
    RecordingOpener opener;
    RecordingBadge badge;
    std::vector<std::string> log;
    NavigationEffects effects;
    effects.opener = &opener;
    effects.pings.badge = &badge;
    effects.log = [&](std::string_view line) { log.emplace_back(line); };
    auto context = test_support::test_context();
    const std::string page(test_support::kAppPage);

    // Cancelled and opened outside: the frame is unknown, but a mail address takes the top-level
    // rules all the same.
    carry_out(decide_navigation({"mailto:a@b.test", MainFrame::unknown, false, page}, context),
              effects);
    // The badge is asked for 1000, but the count that arrives is 999, so the number is capped on
    // the way.
    carry_out(
        decide_navigation({"corvantile://badge/1000", MainFrame::unknown, false, page}, context),
        effects);
    // Refused because it comes from a known subframe. It adds the first log line and must leave
    // the badge alone.
    carry_out(decide_navigation({"corvantile://badge/4", MainFrame::no, false, page}, context),
              effects);
    // Still waiting for the response, so carrying it out does nothing yet. The next step decides
    // the same address as a top document, and that is what opens it, once.
    carry_out(decide_navigation({"https://video.test/", MainFrame::unknown, false, page}, context),
              effects);
    carry_out(decide_response("https://video.test/", true, context), effects);
    // The same site in a subframe is allowed, which yields the second log line and no opening.
    carry_out(decide_response("https://video.test/embed", false, context), effects);
    carry_out(decide_top_request("https://elsewhere.test/a", context), effects);
    carry_out(decide_link_click("https://elsewhere.test/b", page, context), effects);
    // The two failed loads differ in their last flag. The first was not handed out before and is
    // opened now; the second was, so it must not show up among the opened addresses.
    carry_out(decide_load_failure({"https://elsewhere.test/c", false, false}, context), effects);
    carry_out(decide_load_failure({"https://elsewhere.test/d", false, true}, context), effects);

    // Five of the ten decisions open something, in the order they were carried out. The address
    // ending in "/d" is missing, and video.test appears once although it was decided on twice as a
    // whole page.
    EXPECT_EQ(opener.opened,
              (std::vector<std::string>{"mailto:a@b.test", "https://video.test/",
                                        "https://elsewhere.test/a", "https://elsewhere.test/b",
                                        "https://elsewhere.test/c"}));
    // A single entry: the 4 from the subframe never arrived.
    EXPECT_EQ(badge.counts, (std::vector<std::optional<std::int64_t>>{999}));
    EXPECT_EQ(log,
              (std::vector<std::string>{std::string(kSubframePingRefusedLine),
                                        "navigation: subframe on video.test allowed (T-1256)"}));
}

} // namespace
} // namespace corvantile
