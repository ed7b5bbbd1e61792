// The shell's window, page-load and application-event handling, against fakes of the
// platform layer.
#include "base/version.hpp"
#include "config/app_url.hpp"
#include "config/commands.hpp"
#include "shell/app_events.hpp"
#include "shell/main_window.hpp"
#include "shell/page_load.hpp"
#include "shell/setup.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::FakeApp;
using test_support::FakeWindow;

// Everything the shell asked of the other subsystems, in order. Some of it happens on other
// threads: the waits end when the calls arrive (the limit is only there to end a failing test).
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return calls;
    }
    bool wait_until(const std::function<bool(const std::vector<std::string>&)>& condition) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, [&] { return condition(calls); });
    }
    bool wait_for(const std::string& call) {
        return wait_until([&](const std::vector<std::string>& all) {
            return std::find(all.begin(), all.end(), call) != all.end();
        });
    }
};

ShellServices recording_services(Recorder& r) {
    ShellServices s;
    s.kill_runs_on_shutdown = [&r](LocalAgentState&) { r.add("kill runs"); };
    s.close_huddle_session = [&r](const std::string& reason) { r.add("close huddle: " + reason); };
    s.announce_update = [&r](platform::App&) { r.add("announce update"); };
    s.replay_notification_click = [&r](platform::Window&, const std::string& destination) {
        r.add("replay " + destination);
    };
    s.publish_push_state = [&r](platform::Window&) { r.add("publish push"); };
    return s;
}

// Lines the shell logs go to a log of the test's own.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    test_support::TempDir home;
};

TEST(DesktopScript, IsTheExactStatement) {
    EXPECT_EQ(
        desktop_script("0.9.13", 28),
        "window.__CORVANTILE_DESKTOP__ = { version: '0.9.13', themeChannel: true, nowPlaying: "
        "true, nowPlayingOptIn: true, localAgent: true, localApps: true, notifyChannel: true, "
        "badgeChannel: true, titlebarInset: 28, newWindow: true, harnesses: true, harnessRuns: "
        "true, targetBranch: true, builderEnv: true, systemTheme: true, downloads: true, "
        "corvantileMcp: true, ollama: true, execPolicy: true, remoteAccess: true, chromeRuns: "
        "true, uiSound: true, huddleAudio: true, appIcon: true, notifyPicture: true, "
        "webCacheClear: true, claudeAccounts: true, wholeGifs: true, windowControls: false };");
    EXPECT_EQ(kShellScript.size(), 50u);
}

TEST(MainWindowSpec, SizesTitleScriptsInOrder) {
    auto address = Url::parse("https://app.example:8443/");
    auto spec = main_window_spec(*address, 45, {});
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.title, "Corvantile");
    EXPECT_EQ(std::tie(spec.width, spec.height, spec.min_width, spec.min_height),
              std::make_tuple(1280, 832, 900, 600));
    EXPECT_EQ(spec.url, "https://app.example:8443/");
    ASSERT_EQ(spec.scripts.size(), 2u);
    EXPECT_EQ(spec.scripts[0].source, desktop_script(kVersion, 45));
    EXPECT_FALSE(spec.scripts[0].all_frames);
    EXPECT_EQ(spec.scripts[1].source, kShellScript);
    EXPECT_TRUE(spec.scripts[1].all_frames);
}

TEST(InsetMemory, WritesFirstForcedAndOnFullScreenChangesOnly) {
    struct Step {
        bool fullscreen, force, writes;
    };
    const Step steps[] = {
        {false, false, true},                        // unknown at start: the first call writes
        {false, false, false},                       // a windowed resize
        {false, true, true},                         // a new document
        {true, false, true},                         // entering full screen
        {true, false, false},  {false, false, true}, // leaving it
    };
    InsetMemory memory;
    for (const auto& step : steps)
        EXPECT_EQ(memory.should_write(step.fullscreen, step.force), step.writes);
}

TEST(InsetCss, ZeroInFullScreenElseTheInset) {
    FakeWindow window({});
    InsetMemory memory;
    const std::string inset = std::to_string(titlebar_inset()) + "px";
    set_titlebar_inset_css(window, false, memory);
    window.fullscreen = true;
    set_titlebar_inset_css(window, false, memory);
    set_titlebar_inset_css(window, false, memory);
    window.fullscreen = false;
    set_titlebar_inset_css(window, false, memory);
    EXPECT_EQ(window.scripts,
              (std::vector<std::string>{titlebar_inset_css_script(titlebar_inset()),
                                        titlebar_inset_css_script(0),
                                        titlebar_inset_css_script(titlebar_inset())}));
    EXPECT_EQ(titlebar_inset_css_script(0),
              "document.documentElement.style.setProperty('--titlebar-inset', '0px')");
}

TEST(PendingClick, ReplayedUpToSixtySeconds) {
    const auto parked = UptimeClock::time_point{} + 1000s;
    EXPECT_TRUE(click_replayable(parked, parked + 59s));
    EXPECT_TRUE(click_replayable(parked, parked + 60s));
    EXPECT_FALSE(click_replayable(parked, parked + 60s + 1ms));
    EXPECT_FALSE(click_replayable(parked, parked + 61s));
}

TEST_F(ShellTest, NewDocumentStopsRunsAndTheCallFinishedOneTellsThePage) {
    Recorder r;
    auto services = recording_services(r);
    FakeApp app;
    FakeWindow window({});
    LocalAgentState local_agent;
    const auto now = UptimeClock::now();
    park_notification_click("/chat/1", now - 59s);

    handle_page_load(app, window, services, local_agent,
                     {platform::PageLoadEvent::Kind::Started, "x"}, now);
    EXPECT_FALSE(page_ready());
    EXPECT_TRUE(r.wait_for("close huddle: new document"));
    EXPECT_EQ(r.snapshot().front(), "kill runs");

    handle_page_load(app, window, services, local_agent,
                     {platform::PageLoadEvent::Kind::Finished, "x"}, now);
    EXPECT_TRUE(page_ready());
    EXPECT_EQ(r.snapshot(),
              (std::vector<std::string>{"kill runs", "close huddle: new document",
                                        "announce update", "replay /chat/1", "publish push"}));
    EXPECT_EQ(window.scripts,
              (std::vector<std::string>{titlebar_inset_css_script(titlebar_inset())}));

    // The slot is empty now; a click parked too long ago is dropped unseen.
    handle_page_load(app, window, services, local_agent,
                     {platform::PageLoadEvent::Kind::Finished, "x"}, now);
    park_notification_click("/chat/2", now - 61s);
    handle_page_load(app, window, services, local_agent,
                     {platform::PageLoadEvent::Kind::Finished, "x"}, now);
    auto calls = r.snapshot();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("replay", 0) == 0; }),
              1);
    EXPECT_FALSE(pending_click_slot().click.has_value());

    std::ifstream log(home.path() + "/.local/state/Corvantile/shell.log");
    std::string line;
    int loaded = 0;
    while (std::getline(log, line))
        loaded += line == "main document loaded";
    EXPECT_EQ(loaded, 3);
}

TEST(WindowEvents, CloseHidesDestroyStopsFocusChecksWhenDue) {
    Recorder r;
    ShellContext shell;
    shell.services = recording_services(r);
    bool due = true;
    int checks = 0;
    shell.services.update_check_due = [&] { return std::exchange(due, false); };
    shell.services.check_for_update = [&](platform::App&) { ++checks; };
    FakeApp app;
    ASSERT_TRUE(app.create_window(main_window_spec(*Url::parse("https://a.example/"), 28, {})));
    FakeWindow& window = *app.fake("main");
    watch_main_window(shell, app, window);
    ASSERT_TRUE(window.listener);

    window.listener(platform::WindowEventKind::CloseRequested);
    EXPECT_FALSE(window.visible);
    window.listener(platform::WindowEventKind::FocusGained);
    window.listener(platform::WindowEventKind::FocusGained);
    window.listener(platform::WindowEventKind::FocusLost);
    EXPECT_EQ(checks, 1);
    window.listener(platform::WindowEventKind::Resized);
    window.listener(platform::WindowEventKind::Resized);
    EXPECT_EQ(window.scripts.size(), 1u);
    window.listener(platform::WindowEventKind::Destroyed);
    EXPECT_TRUE(r.wait_for("close huddle: window destroyed"));
    EXPECT_EQ(r.snapshot().front(), "kill runs");
}

TEST(AppEvents, SecondLaunchShowsUnminimizesFocusesInThatOrder) {
    FakeApp app;
    focus_main_window(app); // no window yet: nothing
    ASSERT_TRUE(app.create_window(main_window_spec(*Url::parse("https://a.example/"), 28, {})));
    auto& window = *app.fake("main");
    window.visible = false;
    window.minimized = true;
    focus_main_window(app);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST(AppEvents, ExitStopsRunsReopenShowsOnlyWithoutVisibleWindows) {
    Recorder r;
    ShellContext shell;
    shell.services = recording_services(r);
    // The runs stopped are the launch's own.
    shell.services.kill_runs_on_shutdown = [&](LocalAgentState& state) {
        r.add(&state == &shell.local_agent ? "kill runs" : "kill someone else's runs");
    };
    FakeApp app;
    ASSERT_TRUE(app.create_window(main_window_spec(*Url::parse("https://a.example/"), 28, {})));
    auto& window = *app.fake("main");
    handle_run_event(shell, app, {platform::AppEventKind::Reopen, true});
    EXPECT_TRUE(window.calls.empty());
    handle_run_event(shell, app, {platform::AppEventKind::Reopen, false});
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));

    handle_run_event(shell, app, {platform::AppEventKind::ExitRequested});
    handle_run_event(shell, app, {platform::AppEventKind::Exit});
    EXPECT_TRUE(r.wait_until([](const std::vector<std::string>& calls) {
        return std::count(calls.begin(), calls.end(), "close huddle: exit") == 2;
    }));
    auto calls = r.snapshot();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "kill runs"), 2);
}

TEST(AppIcon, AcceptsNineBytesToFourMebibytesOfPng) {
    const std::vector<unsigned char> signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    auto png_of = [&](std::size_t size) {
        std::vector<unsigned char> bytes(size, 0);
        std::copy(signature.begin(), signature.begin() + std::min<std::size_t>(8, size),
                  bytes.begin());
        return bytes;
    };
    struct Case {
        std::size_t size;
        bool accepted;
    };
    for (const Case c : {Case{8, false}, Case{9, true}, Case{kAppIconMaxBytes, true},
                         Case{kAppIconMaxBytes + 1, false}})
        EXPECT_EQ(app_icon_acceptable(png_of(c.size)), c.accepted) << c.size;
    auto not_png = png_of(100);
    not_png[1] = 'Q';
    EXPECT_FALSE(app_icon_acceptable(not_png));
}

TEST(AppIcon, ReadyAppliesAGoodFileAndDeletesABadOne) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/app-icon.png";
    FakeApp app;
    restore_app_icon(app, path); // no file: nothing
    restore_app_icon(app, std::nullopt);
    EXPECT_TRUE(app.icons.empty());

    std::vector<unsigned char> good = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x01};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(good.data()), 10);
    restore_app_icon(app, path);
    ASSERT_EQ(app.icons.size(), 1u);
    EXPECT_EQ(app.icons[0], good);

    std::ofstream(path, std::ios::binary) << "GIF89a....";
    restore_app_icon(app, path);
    EXPECT_EQ(app.icons.size(), 1u);
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(ShellTest, SetupRunsItsStepsInOrderAndStopsOnAFailedWindowOrMenu) {
    std::vector<std::string> steps;
    ShellContext shell;
    auto& s = shell.services;
    s.notification_route = [&](platform::App&) { steps.push_back("notifications"); };
    s.remote_access = [&](platform::App&) { steps.push_back("remote access"); };
    s.push_permission = [&](platform::App&) { steps.push_back("push"); };
    s.web_view = [&](platform::App& app, platform::Window& window, const std::string& host) {
        steps.push_back("web view " + window.label() + " " + host +
                        (app.window("main") ? " (window exists)" : ""));
    };
    s.apply_light_theme = [&](platform::Window&) { steps.push_back("theme"); };
    s.view_menu = [&](platform::App&) -> Result<void> {
        steps.push_back("menu");
        return {};
    };
    s.start_now_playing = [&](platform::App&) { steps.push_back("now playing"); };
    s.listen_deep_links = [&](platform::App&) { steps.push_back("deep links"); };
    s.start_update_loop = [&](platform::App&) { steps.push_back("updates"); };
    FakeApp app;
    ASSERT_TRUE(setup_app(shell, app));
    const std::string host = app_url().host();
    EXPECT_EQ(steps,
              (std::vector<std::string>{"notifications", "remote access", "push",
                                        "web view main " + host + " (window exists)", "theme",
                                        "menu", "now playing", "deep links", "updates"}));
    auto* window = app.fake("main");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->listener) << "the window watcher is registered";
    EXPECT_EQ(window->spec.url, app_url().to_string());

    FakeApp broken;
    broken.fail_window = true;
    auto failed = setup_app(shell, broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no display");

    s.view_menu = [](platform::App&) -> Result<void> { return make_error("menu refused"); };
    FakeApp menu_fails;
    auto menu = setup_app(shell, menu_fails);
    ASSERT_FALSE(menu);
    EXPECT_EQ(menu.error(), "menu refused");
}

} // namespace
} // namespace corvantile
