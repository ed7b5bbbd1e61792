// The main page as deep links, the View menu, an ended web process and the navigation
// decisions meet it, against fakes of the platform layer.
#include "config/app_url.hpp"
#include "shell/app_events.hpp"
#include "shell/launch_state.hpp"
#include "shell/main_window_navigation.hpp"
#include "shell/page_load.hpp"
#include "shell/view_menu.hpp"
#include "test_support/fake_platform.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace corvantile {
namespace {

// The tests set page_ready by hand, since no page-load event runs here. It alone picks the branch:
// false changes the window's address, true runs a script in the page. Each link has its own code
// value, so a result left over from an earlier link cannot pass for a new one.
TEST(DeepLinks, LoadDirectlyWhileTheFirstDocumentLoadsElseReplaceTheLocation) {
    MainPage page;
    test_support::FakeApp app;
    // The label "main" is what the fake lookup below and the shell find the window by. Asserted
    // because the pointer from that lookup is used unchecked.
    ASSERT_TRUE(app.create_window(platform::WindowSpec{"main", "", 0, 0, 0, 0, "", {}, {}}).ok());
    auto* window = app.fake("main");
    const std::string target = app_url().origin() + "/auth/callback?code=1";

    page.page_ready = false;
    open_deep_links(app, page, {"corvantile://auth/callback?code=1"});
    EXPECT_EQ(window->current_url, target);
    EXPECT_TRUE(window->scripts.empty());

    page.page_ready = true;
    open_deep_links(app, page, {"corvantile://auth/callback?code=2"});
    // Asserted, not just expected, because the next check reads the first script.
    ASSERT_EQ(window->scripts.size(), 1u);
    EXPECT_EQ(window->scripts[0],
              "window.location.replace(\"" + app_url().origin() + "/auth/callback?code=2\");");

    // Anything but the sign-in callback is ignored and brings nothing forward.
    window->calls.clear();
    // Only the calls were cleared, so one script still stands from the link before, and a count of
    // one means that this link added none.
    open_deep_links(app, page, {"corvantile://auth/login?code=3"});
    EXPECT_EQ(window->scripts.size(), 1u);
    EXPECT_TRUE(window->calls.empty());
}

// The menu is installed before page_ready is set, yet the two clicks end differently, so the
// handler has to read the flag at each click. A copy taken at installation would fail here.
TEST(ViewMenu, ReloadAsksThePagesGuardOnlyInALoadedPage) {
    MainPage page;
    test_support::FakeApp app;
    ASSERT_TRUE(app.create_window(platform::WindowSpec{"main", "", 0, 0, 0, 0, "", {}, {}}).ok());
    ASSERT_TRUE(install_view_menu(app, page));
    auto* window = app.fake("main");

    page.page_ready = true;
    app.menu_handler("reload", false);
    EXPECT_EQ(window->scripts, (std::vector<std::string>{std::string(kReloadGuardScript)}));
    // The view itself must not reload yet: in a loaded page the guard script gets the first word,
    // and a direct reload beside it would bypass that.
    EXPECT_TRUE(window->calls.empty());

    // Still loading, or its web process ended: a script would be lost, the view reloads.
    page.page_ready = false;
    app.menu_handler("reload", false);
    EXPECT_EQ(window->scripts.size(), 1u);
    EXPECT_EQ(window->calls, (std::vector<std::string>{"reload"}));
}

// The ten seconds run from the last load, not from the last ended process. The load at 0s blocks
// 2s and 9.999s, 10s loads again, 19s is only nine seconds after that, and 21s is eleven. Counted
// from the last end, 10s would come one millisecond after its predecessor and be refused.
TEST(WebProcess, AnEndedPageIsLoadedAgainAtMostOncePerTenSecondsAndADeepLinkStillLoads) {
    using namespace std::chrono_literals;
    MainPage page;
    std::vector<std::string> log;
    const LogSink log_sink = [&log](std::string_view line) { log.emplace_back(line); };
    test_support::FakeApp app;
    ASSERT_TRUE(app.create_window(platform::WindowSpec{"main", "", 0, 0, 0, 0, "", {}, {}}).ok());
    auto* window = app.fake("main");
    // The handler takes the time as an argument, so made-up time points cover 21 seconds without
    // any waiting.
    const auto start = UptimeClock::time_point{} + 1000s;
    struct Step {
        UptimeClock::duration at;
        platform::WebProcessEnd reason;
        bool loads;
    };
    const Step steps[] = {
        {0s, platform::WebProcessEnd::Crashed, true},
        {2s, platform::WebProcessEnd::Crashed, false}, // the page brings it down as it loads
        {9999ms, platform::WebProcessEnd::ExceededMemoryLimit, false},
        {10s, platform::WebProcessEnd::TerminatedByApi, true},
        {19s, platform::WebProcessEnd::Crashed, false},
        {21s, platform::WebProcessEnd::Crashed, true},
    };
    // The flag and the address are reset for each step so that a result belongs to that step. The
    // page object stays the same, because whether a step may load depends on the steps before it.
    for (const auto& step : steps) {
        page.page_ready = true;
        window->current_url = "about:blank";
        handle_web_process_ended(*window, page, log_sink, step.reason, start + step.at);
        // Readiness is dropped even when the load is refused; otherwise the next deep link would
        // go as a script to a process that is gone.
        EXPECT_FALSE(page.page_ready);
        // The line is logged for refused loads too, so the log tells of each end and not just of
        // the recoveries.
        EXPECT_EQ(log.back(), web_process_ended_line(step.reason));
        EXPECT_EQ(window->current_url, step.loads ? app_url().to_string() : "about:blank")
            << web_process_ended_line(step.reason) << " at +" << step.at.count();
    }
    EXPECT_EQ(web_process_ended_line(platform::WebProcessEnd::Crashed),
              "navigation: web process ended (crashed)");
    EXPECT_EQ(web_process_ended_line(platform::WebProcessEnd::ExceededMemoryLimit),
              "navigation: web process ended (out of memory)");
    EXPECT_EQ(web_process_ended_line(platform::WebProcessEnd::TerminatedByApi),
              "navigation: web process ended (terminated)");

    // Left blank: a deep link loads its page instead of running a script in the dead one.
    open_deep_links(app, page, {"corvantile://auth/callback?code=9"});
    // No page load has finished since the last step, so page_ready is still false and the link
    // takes the direct branch. The script list was not cleared in this test, so its being empty
    // also shows that the recoveries loaded by address.
    EXPECT_EQ(window->current_url, app_url().origin() + "/auth/callback?code=9");
    EXPECT_TRUE(window->scripts.empty());
}

TEST(MainWindowNavigation, LetsEverythingThroughUntilAttachedThenActsOnTheLaunchsSubsystems) {
    Subsystems subsystems;
    MainWindowNavigation navigation(subsystems);
    const platform::NavigationRequest ping{"corvantile://now-playing/start",
                                           platform::FrameKind::Unknown, false};
    EXPECT_EQ(navigation.handle_navigation(ping), platform::NavigationVerdict::Allow);
    // A default Subsystems already has a now-playing part, so it can be asked without installing
    // one. The ping was let through and had no effect on it.
    EXPECT_FALSE(subsystems.now_playing->now_playing_enabled());

    test_support::FakeApp app;
    ASSERT_TRUE(app.create_window(platform::WindowSpec{"main", "", 0, 0, 0, 0, "", {}, {}}).ok());
    // The window's current address tells whose page sent a ping, so it has to be on the app's own
    // origin for the pings below to act.
    app.fake("main")->current_url = app_url().origin() + "/chat";
    navigation.attach(app);
    // A ping is never a navigation; the one the page sends turns the launch's switch.
    EXPECT_EQ(navigation.handle_navigation(ping), platform::NavigationVerdict::Cancel);
    EXPECT_TRUE(subsystems.now_playing->now_playing_enabled());
    // The number after the slash becomes the count: badge/7 leaves exactly one entry, 7, in the
    // fake badge.
    const platform::NavigationRequest badge{"corvantile://badge/7", platform::FrameKind::Unknown,
                                            false};
    EXPECT_EQ(navigation.handle_navigation(badge), platform::NavigationVerdict::Cancel);
    EXPECT_EQ(app.fake_badge.counts, (std::vector<std::optional<std::int64_t>>{7}));
}

// The launch's updates, as far as the shell hands them work.
class RecordingUpdates : public Updates {
public:
    // Keeps the address of the app it was given, so a test can check both how often an install
    // began and for which app.
    void install_update(platform::App& app) override { installs.push_back(&app); }
    std::vector<platform::App*> installs;
};

TEST(MainWindowNavigation, UpdatePingStartsTheLaunchsInstall) {
    Subsystems subsystems;
    auto updates = std::make_unique<RecordingUpdates>();
    // Taken before the pointer is moved away. The move passes on ownership and leaves the object
    // where it is, so the reference holds as long as subsystems keeps this object.
    auto& recorded = *updates;
    subsystems.updates = std::move(updates);
    MainWindowNavigation navigation(subsystems);
    test_support::FakeApp app;
    ASSERT_TRUE(app.create_window(platform::WindowSpec{"main", "", 0, 0, 0, 0, "", {}, {}}).ok());
    app.fake("main")->current_url = app_url().origin() + "/chat";
    navigation.attach(app);
    const platform::NavigationRequest ping{"corvantile://update", platform::FrameKind::Unknown,
                                           false};
    EXPECT_EQ(navigation.handle_navigation(ping), platform::NavigationVerdict::Cancel);
    EXPECT_EQ(recorded.installs, std::vector<platform::App*>{&app});
    // From a page on another site the ping is refused.
    app.fake("main")->current_url = "https://elsewhere.example/";
    // Refusing withholds the install and not the cancellation: the verdict is the same as for an
    // accepted ping, so the install count is what tells the two apart. The address changed after
    // attach, so it is read at each decision.
    EXPECT_EQ(navigation.handle_navigation(ping), platform::NavigationVerdict::Cancel);
    EXPECT_EQ(recorded.installs.size(), 1u);
}

} // namespace
} // namespace corvantile
