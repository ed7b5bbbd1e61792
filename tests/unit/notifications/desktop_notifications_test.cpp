/*
 * Drives desktop notifications against a fake platform and checks the log lines, what the fake
 * server was shown and what the window received. A test builds a Desktop, sets what the server
 * offers, calls start() to install the route, posts, and then drains the main-thread queue,
 * because nothing is shown before that work runs. A click goes in through the callback stored with
 * a shown notification and ends in the window's page or in the pending click slot. The server's
 * offer has to be set before start(), which already logs the route it leads to. The last test
 * needs none of this: it checks how command arguments become a post.
 */
#include "notifications/notifications.hpp"
#include "notifications/notifications_commands.hpp"
#include "test_support/fake_platform.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace corvantile {
namespace {

// The click tests find this window again with `app.fake("main")`, so the label has to stay "main".
platform::WindowSpec main_spec() {
    platform::WindowSpec spec;
    spec.label = "main";
    return spec;
}

using namespace std::chrono_literals;
using test_support::FakeApp;

// Counts the grants it is told of, so a test can prove that installing the route leaves the number
// at 0.
struct RecordingPush : Push {
    void notification_authorization_granted() override { ++granted; }
    int granted = 0;
};

// Notifications on a fake desktop: its main-thread work waits in a queue the test drains.
struct Desktop {
    std::vector<std::string> log;
    std::deque<std::function<void()>> main;
    // Declared after log and main because its callbacks write to both: they are built before it
    // and destroyed after it.
    DesktopNotifications notifications{
        [this](std::string_view line) { log.emplace_back(line); },
        [this](std::function<void()> fn) { main.push_back(std::move(fn)); }};
    FakeApp app;
    RecordingPush push;
    std::atomic<bool> page_ready{true};
    // Moves only when a test changes it. The lambda given to set_uptime_clock reads this field on
    // each call, so `d.clock += 5s` takes effect at once.
    UptimeClock::time_point clock = UptimeClock::time_point{} + 1000s;

    Desktop() {
        // The first flag says that a server answered, the second that it offers actions. This
        // default gives the full route with clicks; tests that need another one overwrite it
        // before start().
        app.fake_notifier.server = {true, true};
        notifications.set_uptime_clock([this] { return clock; });
    }
    void start() { notifications.install_notification_route(app, push, page_ready); }
    // Runs the queue in posting order until it is empty, including work that a task adds while it
    // runs. Each task is moved out and popped before the call, so the queue is already consistent
    // if the task pushes more.
    void drain() {
        while (!main.empty()) {
            auto fn = std::move(main.front());
            main.pop_front();
            fn();
        }
    }
    test_support::FakeNotifier& server() { return app.fake_notifier; }
    // Presses the i-th shown notification, counted from 0 in the order shown. The ASSERTs return
    // from this helper only, so after a failure the calling test goes on and its later checks fail
    // too. The token is optional; without one the callback gets nullopt.
    void click(std::size_t i, std::optional<std::string> token = std::nullopt) {
        ASSERT_LT(i, server().shown.size());
        ASSERT_TRUE(server().shown[i].on_click);
        server().shown[i].on_click(std::move(token));
    }
};

TEST(DesktopNotifications, TheRouteFollowsWhatTheServerOffers) {
    struct Case {
        const char* name;
        NotificationServer server;
        std::optional<std::string> claim_error;
        std::vector<std::string> log;
        bool clicks;
    };
    const std::string with_clicks = "notify: posting through the desktop notification server, "
                                    "which offers actions (a click opens the notification's page)";
    const std::string no_actions = "notify: the desktop notification server offers no actions, "
                                   "posting title and body only (no deep links)";
    const std::string no_server = "notify: no desktop notification server answered, posting "
                                  "title and body only (no deep links)";
    // In the last case the claim fails and the server stays at its default value, so two lines are
    // expected in this order: the failed claim, then the fallback to title and body only.
    const Case cases[] = {
        {"actions", {true, true}, std::nullopt, {with_clicks}, true},
        {"no actions", {true, false}, std::nullopt, {no_actions}, false},
        {"no server", {false, false}, std::nullopt, {no_server}, false},
        {"the claim fails",
         {},
         "no bus",
         {"notify: could not claim com.corvantile.desktop: no bus", no_server},
         false},
    };
    for (const auto& c : cases) {
        Desktop d;
        d.server().server = c.server;
        d.server().claim_error = c.claim_error;
        d.start();
        EXPECT_EQ(d.log, c.log) << c.name;
        // One entry means the server was started exactly once, under the same name even when the
        // claim fails.
        EXPECT_EQ(d.server().started_as, (std::vector<std::string>{"com.corvantile.desktop"}));
        // Push never hears of it: nobody was asked, and there is no push service.
        EXPECT_EQ(d.push.granted, 0) << c.name;
        d.notifications.post_notification({"Hi", "", "/a", std::nullopt});
        d.drain();
        // The post is shown in all four cases, even when no server answered. What the route
        // changes here is whether a click callback comes with it.
        ASSERT_EQ(d.server().shown.size(), 1u) << c.name;
        EXPECT_EQ(bool(d.server().shown[0].on_click), c.clicks) << c.name;
    }
}

// Set-up does not wait for the server: what is posted before it answers waits for the route
// (up to a bound), and goes once the answer comes.
TEST(DesktopNotifications, PostsWaitForTheServersFirstAnswerUpToABound) {
    Desktop d;
    // Keeps the answer in held_answer instead of giving it during start(), so the route stays
    // undecided until the test calls it.
    d.server().hold_answer = true;
    d.start();
    EXPECT_TRUE(d.log.empty());
    // Posts one more than may wait. The surplus post is refused with a log line and the ones
    // already waiting stay, so the last title is the one lost.
    for (std::size_t i = 0; i < DesktopNotifications::kMaxWaitingPosts + 1; ++i)
        d.notifications.post_notification({"N" + std::to_string(i), "", "/a", std::nullopt});
    d.drain();
    // The main-thread work has run by now, so an empty list shows that the posts wait for the
    // server's answer and not merely for the queue.
    EXPECT_TRUE(d.server().shown.empty());
    EXPECT_EQ(d.log, (std::vector<std::string>{"notify: post failed: the notification server "
                                               "has not said what it offers yet"}));
    ASSERT_TRUE(d.server().held_answer);
    // The answer releases the waiting posts within this call, with no drain in between. N0 at the
    // front shows that the oldest post was kept and goes first.
    d.server().held_answer();
    ASSERT_EQ(d.server().shown.size(), DesktopNotifications::kMaxWaitingPosts);
    EXPECT_EQ(d.server().shown.front().title, "N0");
    EXPECT_TRUE(d.server().shown.front().on_click);
}

TEST(DesktopNotifications, PostsCutTextWithPictureAndClickOnTheMainThread) {
    Desktop d;
    d.start();
    // Both texts are one character over their limits: 121 becomes 120 plus the ellipsis, and 241
    // becomes 240 plus the ellipsis. The ellipsis is not counted in the limit, so the shown title
    // is again 121 characters long.
    d.notifications.post_notification(
        {std::string(121, 't'), std::string(241, 'b'), "/chat/1", std::vector<unsigned char>{1}});
    d.notifications.post_notification({"Hi", "", std::nullopt, std::nullopt});
    EXPECT_TRUE(d.server().shown.empty()) << "shown only on the main thread";
    d.drain();
    ASSERT_EQ(d.server().shown.size(), 2u);
    EXPECT_EQ(d.server().shown[0].title, std::string(120, 't') + "\u2026");
    EXPECT_EQ(d.server().shown[0].body, std::string(240, 'b') + "\u2026");
    EXPECT_EQ(d.server().shown[0].png, std::vector<unsigned char>{1});
    EXPECT_EQ(d.server().shown[1].body, "");
    EXPECT_TRUE(d.server().shown[1].on_click) << "a click without destination is still heard";
}

TEST(DesktopNotifications, WithoutActionsOnlyTitleAndBodyGo) {
    Desktop d;
    d.server().server = {true, false};
    d.start();
    // Carries a destination and a picture on purpose: without actions both are left out, so the
    // shown notification has no picture bytes and no callback.
    d.notifications.post_notification({"Hi", "there", "/chat/1", std::vector<unsigned char>{1, 2}});
    d.drain();
    ASSERT_EQ(d.server().shown.size(), 1u);
    EXPECT_EQ(d.server().shown[0].title, "Hi");
    EXPECT_EQ(d.server().shown[0].body, "there");
    EXPECT_TRUE(d.server().shown[0].png.empty());
    EXPECT_FALSE(d.server().shown[0].on_click);
}

TEST(DesktopNotifications, FailuresAreLogged) {
    struct Case {
        const char* name;
        bool actions;
        std::optional<std::string> show_error;
        std::optional<std::string> picture_refused;
        std::string line;
    };
    // The first two cases fail with the same server error but are worded differently, because the
    // route in use picks the log line. The third refuses only the picture.
    const Case cases[] = {
        {"post", true, "server gone", std::nullopt, "notify: post failed: server gone"},
        {"title and body only", false, "server gone", std::nullopt,
         "notify: send failed (title and body only): server gone"},
        {"picture", true, std::nullopt, "too big", "notify: picture not attached: too big"},
    };
    for (const auto& c : cases) {
        Desktop d;
        d.server().server = {true, c.actions};
        d.server().show_error = c.show_error;
        d.server().picture_refused = c.picture_refused;
        d.start();
        // start() has already logged the chosen route. Clearing here leaves just what the post
        // writes, so each case can expect exactly one line.
        d.log.clear();
        d.notifications.post_notification({"Hi", "", std::nullopt, std::vector<unsigned char>{1}});
        d.drain();
        EXPECT_EQ(d.log, std::vector<std::string>{c.line}) << c.name;
    }
}

TEST(DesktopNotifications, AClickBringsTheWindowAndHandsThePageItsDestination) {
    Desktop d;
    d.start();
    ASSERT_TRUE(d.app.create_window(main_spec()));
    // The quotes and the line break test the escaping: in the script they must appear as \" and \n
    // inside a string literal, or the destination would end the literal early.
    d.notifications.post_notification({"Hi", "", "/chat/\"1\"\n", std::nullopt});
    d.drain();
    d.log.clear();
    d.click(0, "token-1");
    auto& window = *d.app.fake("main");
    // Comparing the whole list fixes the order: the token reaches the window before it is shown,
    // and focus comes last.
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"token token-1", "show", "unminimize", "focus"}));
    EXPECT_EQ(d.log, (std::vector<std::string>{"notify: handed to the page"}));
    // The destination appears twice because the script chooses in the page: it calls the open
    // function if the page has defined it, and otherwise leaves the destination in the pending
    // global.
    EXPECT_EQ(window.scripts,
              (std::vector<std::string>{"window.__CORVANTILE_NOTIFY_OPEN__ ? "
                                        "window.__CORVANTILE_NOTIFY_OPEN__(\"/chat/\\\"1\\\"\\n\") "
                                        ": (window.__CORVANTILE_NOTIFY_PENDING__ = "
                                        "\"/chat/\\\"1\\\"\\n\");"}));
    EXPECT_FALSE(d.notifications.pending_click_slot().holds_click());
}

TEST(DesktopNotifications, ClicksThePageCannotTakeYetAreParked) {
    struct Case {
        const char* name;
        bool window;
        bool page_ready;
        std::optional<std::string> destination;
        std::string line;
        bool parked;
    };
    // A click without a destination has nothing to park, so it is only logged. With a destination,
    // either a missing window or a page that is not ready is enough to park it.
    const Case cases[] = {
        {"no destination", true, true, std::nullopt, "notify: click carried no destination", false},
        {"no window", false, true, "/a", "notify: no webview yet, parking the destination", true},
        {"page loading", true, false, "/a", "notify: page not ready, parking the destination",
         true},
    };
    for (const auto& c : cases) {
        Desktop d;
        d.start();
        if (c.window) {
            ASSERT_TRUE(d.app.create_window(main_spec()));
        }
        d.page_ready = c.page_ready;
        d.notifications.post_notification({"Hi", "", c.destination, std::nullopt});
        d.drain();
        d.log.clear();
        d.click(0);
        EXPECT_EQ(d.log, std::vector<std::string>{c.line}) << c.name;
        EXPECT_EQ(d.notifications.pending_click_slot().holds_click(), c.parked) << c.name;
        // Neither a parked click nor one without a destination may run a script in the window.
        if (c.window) {
            EXPECT_TRUE(d.app.fake("main")->scripts.empty()) << c.name;
        }
    }
}

TEST(DesktopNotifications, AParkedClickIsTimedByTheInjectedClockAndANewerOneReplacesIt) {
    Desktop d;
    d.start();
    ASSERT_TRUE(d.app.create_window(main_spec()));
    d.page_ready = false;
    d.notifications.post_notification({"A", "", "/a", std::nullopt});
    d.notifications.post_notification({"B", "", "/b", std::nullopt});
    d.drain();
    d.click(0);
    d.clock += 5s;
    d.click(1);
    std::vector<std::string> replayed;
    // Asks for the parked click as if `after` had passed since d.clock, without moving the clock
    // itself. The callback runs only when there is a click to replay.
    auto take_at = [&](std::chrono::seconds after) {
        d.notifications.pending_click_slot().take(
            d.clock + after,
            [&](const std::string& destination) { replayed.push_back(destination); });
    };
    // The click on B was parked at d.clock, so it is exactly 60 s old and still valid. The click
    // on A came 5 s earlier and would be 65 s old; only /b comes back because it took the slot.
    take_at(60s);
    EXPECT_EQ(replayed, std::vector<std::string>{"/b"});
    take_at(0s);
    EXPECT_EQ(replayed, std::vector<std::string>{"/b"}) << "taken once";
    // The same notification can be clicked again, which parks /b with a fresh time. At 61 s it is
    // past the limit, so the list does not grow.
    d.click(1);
    take_at(61s);
    EXPECT_EQ(replayed, std::vector<std::string>{"/b"}) << "dropped after 61 s";
}

TEST(NotifyPost, WhatIsPosted) {
    // Stands in for the real path check and accepts nothing but "/", so "//x" is dropped because
    // this predicate refuses it.
    const auto only_root = [](std::string_view path) { return path == "/"; };
    const std::string png = "iVBORw0KGgoA"; // the signature and one byte
    struct Case {
        const char* name;
        NotifyPostArgs args;
        std::optional<NotificationPost> post;
    };
    // Only an empty title stops the post. A missing body becomes an empty one, and a refused
    // destination or picture is left out while the rest still goes.
    const Case cases[] = {
        {"empty title posts nothing", {"", "b", "/", png}, std::nullopt},
        {"everything",
         {"T", "b", "/", png},
         NotificationPost{
             "T", "b", "/",
             std::vector<unsigned char>{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00}}},
        {"a refused destination is dropped",
         {"T", std::nullopt, "//x", std::nullopt},
         NotificationPost{"T", "", std::nullopt, std::nullopt}},
        {"a bad picture is dropped",
         {"T", std::nullopt, std::nullopt, "not base64"},
         NotificationPost{"T", "", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        auto post = notify_post_notification(c.args, only_root);
        // Has to come before the field checks: once both sides agree, a present post means that
        // c.post can be dereferenced as well.
        ASSERT_EQ(post.has_value(), c.post.has_value()) << c.name;
        if (!post)
            continue;
        EXPECT_EQ(post->title, c.post->title) << c.name;
        EXPECT_EQ(post->body, c.post->body) << c.name;
        EXPECT_EQ(post->destination, c.post->destination) << c.name;
        EXPECT_EQ(post->picture, c.post->picture) << c.name;
    }
}

} // namespace
} // namespace corvantile
