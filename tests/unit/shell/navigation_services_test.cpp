/*
 * Drives deep links, the View menu and recovery from an ended web process through the functions
 * that register_navigation_services puts into a ShellServices. Whether the page is loaded is
 * shared state behind page_ready(), not part of an object a test owns, so each test stores the
 * value it needs before it acts. The time limit on recovery lives apart from that, in a
 * WebProcessRecovery the caller keeps between calls. Results are read from the fake window: its
 * address shows a direct load, its scripts what ran in the page, and its calls what was asked of
 * the window itself.
 */
#include "shell/navigation_services.hpp"

#include "config/app_url.hpp"
#include "navigation/view_menu.hpp"
#include "shell/page_load.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/temp_dir.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace corvantile {
namespace {

TEST(DeepLinks, LoadDirectlyWhileTheFirstDocumentLoadsElseReplaceTheLocation) {
    ShellServices services;
    register_navigation_services(services);
    // Checked first because the slot is called directly below, and it is registration that fills
    // it.
    ASSERT_TRUE(services.handle_deep_links);
    test_support::FakeApp app;
    ASSERT_TRUE(app.create_window(platform::WindowSpec{"main", "", 0, 0, 0, 0, "", {}, {}}).ok());
    auto* window = app.fake("main");
    const std::string target = app_url().origin() + "/auth/callback?code=1";

    // Stored explicitly, since another test in the same process may have left either value behind.
    page_ready().store(false);
    services.handle_deep_links(app, {"corvantile://auth/callback?code=1"});
    EXPECT_EQ(window->current_url, target);
    EXPECT_TRUE(window->scripts.empty());

    page_ready().store(true);
    services.handle_deep_links(app, {"corvantile://auth/callback?code=2"});
    ASSERT_EQ(window->scripts.size(), 1u);
    EXPECT_EQ(window->scripts[0],
              "window.location.replace(\"" + app_url().origin() + "/auth/callback?code=2\");");

    // Anything but the sign-in callback is ignored and brings nothing forward.
    window->calls.clear();
    // The host matches the accepted links and only the path differs, login for callback, so the
    // choice has to look at the path too.
    services.handle_deep_links(app, {"corvantile://auth/login?code=3"});
    EXPECT_EQ(window->scripts.size(), 1u);
    EXPECT_TRUE(window->calls.empty());
}

TEST(ViewMenu, ReloadAsksThePagesGuardOnlyInALoadedPage) {
    ShellServices services;
    register_navigation_services(services);
    test_support::FakeApp app;
    ASSERT_TRUE(app.create_window(platform::WindowSpec{"main", "", 0, 0, 0, 0, "", {}, {}}).ok());
    // Has to run before the clicks: it gives the fake app the menu_handler they go through.
    ASSERT_TRUE(services.view_menu(app));
    auto* window = app.fake("main");

    page_ready().store(true);
    app.menu_handler("reload", false);
    EXPECT_EQ(window->scripts, (std::vector<std::string>{std::string(kReloadGuardScript)}));
    EXPECT_TRUE(window->calls.empty());

    // Still loading, or its web process ended: a script would be lost, the view reloads.
    page_ready().store(false);
    app.menu_handler("reload", false);
    // The one script is from the first click. A second would mean that the guard was sent to a
    // page that cannot answer.
    EXPECT_EQ(window->scripts.size(), 1u);
    EXPECT_EQ(window->calls, (std::vector<std::string>{"reload"}));
}

TEST(WebProcess, AnEndedPageIsLoadedAgainAtMostOncePerTenSecondsAndADeepLinkStillLoads) {
    using namespace std::chrono_literals;
    test_support::TempDir home; // the log lines go to a log of the test's own
    ::setenv("HOME", home.path().c_str(), 1);
    ShellServices services;
    register_navigation_services(services);
    test_support::FakeApp app;
    ASSERT_TRUE(app.create_window(platform::WindowSpec{"main", "", 0, 0, 0, 0, "", {}, {}}).ok());
    auto* window = app.fake("main");
    const auto start = UptimeClock::time_point{} + 1000s;
    struct Step {
        UptimeClock::duration at;
        platform::WebProcessEnd reason;
        bool loads;
    };
    // The steps at 9999ms and 10s pin the edge: ten full seconds since the last load are enough,
    // one millisecond less is not. The reason for the end makes no difference, as crashes occur
    // among both the loads and the refusals.
    const Step steps[] = {
        {0s, platform::WebProcessEnd::Crashed, true},
        {2s, platform::WebProcessEnd::Crashed, false}, // the page brings it down as it loads
        {9999ms, platform::WebProcessEnd::ExceededMemoryLimit, false},
        {10s, platform::WebProcessEnd::TerminatedByApi, true},
        {19s, platform::WebProcessEnd::Crashed, false},
        {21s, platform::WebProcessEnd::Crashed, true},
    };
    // One object for all steps, as it carries what the limit needs from one end to the next. A new
    // one per step would make each end look like the first.
    WebProcessRecovery recovery;
    for (const auto& step : steps) {
        page_ready().store(true);
        window->current_url = "about:blank";
        handle_web_process_ended(*window, recovery, step.reason, start + step.at);
        // Must hold for refused loads as well, because the deep link after the loop relies on the
        // flag being false.
        EXPECT_FALSE(page_ready().load());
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
    services.handle_deep_links(app, {"corvantile://auth/callback?code=9"});
    EXPECT_EQ(window->current_url, app_url().origin() + "/auth/callback?code=9");
    EXPECT_TRUE(window->scripts.empty());
}

} // namespace
} // namespace corvantile
