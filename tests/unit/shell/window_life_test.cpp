// The shell's window, page-load and application-event handling, against fakes of the
// platform layer.
#include "app_icon/app_icon.hpp"
#include "base/version.hpp"
#include "config/app_url.hpp"
#include "config/commands.hpp"
#include "navigation/theme.hpp"
#include "shell/app_events.hpp"
#include "shell/launch_state.hpp"
#include "shell/main_window.hpp"
#include "shell/page_load.hpp"
#include "shell/setup.hpp"
#include "test_support/fake_platform.hpp"
#include "test_support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::FakeApp;
using test_support::FakeWindow;

// Everything the shell asked of the other subsystems, and every line it logged, in order.
struct Recorder {
    // One list is shared by the recording subsystems, so a test can check the order of calls
    // across them and not only within one.
    std::vector<std::string> calls;
    std::vector<std::string> log;
    void add(std::string call) { calls.push_back(std::move(call)); }
    long count(const std::string& call) const {
        return std::count(calls.begin(), calls.end(), call);
    }
};

// The recorder is held by reference here and in the types below, so it must be alive whenever the
// subsystem is called.
struct RecordingRuns : AgentRuns {
    explicit RecordingRuns(Recorder& r) : r(r) {}
    void stop_all_runs() override { r.add("kill runs"); }
    Recorder& r;
};
struct RecordingHuddle : HuddleAudio {
    explicit RecordingHuddle(Recorder& r) : r(r) {}
    void close_huddle_session(const std::string& reason) override {
        // The reason goes into the entry, which lets a test tell a new document, a destroyed
        // window and an exit apart.
        r.add("close huddle: " + reason);
    }
    Recorder& r;
};
struct RecordingUpdates : Updates {
    explicit RecordingUpdates(Recorder& r) : r(r) {}
    void start_update_loop(platform::App&) override { r.add("updates"); }
    void announce_update(platform::App&) override { r.add("announce update"); }
    // Answers true once and clears itself, so a second question finds nothing due unless a test
    // sets the flag again.
    bool update_check_due() override { return std::exchange(due, false); }
    void check_for_update(platform::App&) override { r.add("check for update"); }
    Recorder& r;
    bool due = false;
};
struct RecordingNotifications : Notifications {
    explicit RecordingNotifications(Recorder& r) : r(r) {}
    void install_notification_route(platform::App&, Push&, const std::atomic<bool>&) override {
        r.add("notifications");
    }
    void replay_notification_click(platform::Window&, const std::string& destination) override {
        r.add("replay " + destination);
    }
    Recorder& r;
};
struct RecordingPush : Push {
    explicit RecordingPush(Recorder& r) : r(r) {}
    void request_push_permission(platform::App&,
                                 std::optional<NotificationAuthorization>) override {
        r.add("push");
    }
    void publish_push_state(platform::Window&) override { r.add("publish push"); }
    Recorder& r;
};

// A launch whose subsystems record into `r`, whose tasks run at once on the caller's thread
// and whose log lines go to `r` too.
void record_into(LaunchState& state, Recorder& r) {
    auto& s = state.subsystems;
    s.agent_runs = std::make_unique<RecordingRuns>(r);
    s.huddle_audio = std::make_unique<RecordingHuddle>(r);
    s.updates = std::make_unique<RecordingUpdates>(r);
    s.notifications = std::make_unique<RecordingNotifications>(r);
    s.push = std::make_unique<RecordingPush>(r);
    // Running the body before returning means that its entries are in the list as soon as the
    // handler under test is done, at a fixed place in the order. With real threads the exact lists
    // compared below could vary.
    state.spawn = [](std::string, std::function<void()> body) { body(); };
    state.log = [&r](std::string_view line) { r.log.emplace_back(line); };
    // Comes last, so that whatever it takes from the state is already the recording version.
    observe_lifecycle(state);
}

// The set-up steps both set-up tests watch: each says it ran, the navigation also whether the
// window already existed.
struct RecordingRemoteAccess : RemoteAccess {
    explicit RecordingRemoteAccess(Recorder& r) : r(r) {}
    void restore_remote_access(platform::App&) override { r.add("remote access"); }
    Recorder& r;
};
struct RecordingNavigation : Navigation {
    explicit RecordingNavigation(Recorder& r) : r(r) {}
    void attach(platform::App& app) override {
        // The suffix appears only if the window was there when navigation was attached. The
        // expected lists use the bare word, so attaching after the window's creation fails them.
        r.add(std::string("navigation") + (app.window("main") ? " (after the window)" : ""));
    }
    Recorder& r;
};

// The inspector's saved choice is read from a data folder of the test's own.
class WithTempHome : public ::testing::Test {
protected:
    // The TempDir member is built with the fixture, before SetUp runs, so its path exists here.
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }
    test_support::TempDir home;
};

TEST(DesktopScript, IsTheExactStatement) {
    // Compared as a whole, so a renamed, dropped or reordered entry fails. The two arguments show
    // up as a quoted version and a bare number, 0.9.13 and 28.
    EXPECT_EQ(
        desktop_script("0.9.13", 28),
        "window.__CORVANTILE_DESKTOP__ = { version: '0.9.13', themeChannel: true, nowPlaying: "
        "true, nowPlayingOptIn: true, localAgent: true, localApps: true, notifyChannel: true, "
        "badgeChannel: true, titlebarInset: 28, newWindow: true, harnesses: true, harnessRuns: "
        "true, targetBranch: true, builderEnv: true, systemTheme: true, downloads: true, "
        "corvantileMcp: true, ollama: true, execPolicy: true, remoteAccess: true, chromeRuns: "
        "true, uiSound: true, huddleAudio: true, appIcon: true, notifyPicture: true, "
        "webCacheClear: true, claudeAccounts: true, wholeGifs: true, windowControls: false };");
    // Pins the length without repeating the text, so an edit that lengthens or shortens the script
    // has to be made here too.
    EXPECT_EQ(kFrameScript.size(), 50u);
}

TEST(MainWindowSpec, SizesTitleScriptsInOrder) {
    auto address = Url::parse("https://app.example:8443/");
    auto spec = main_window_spec(*address, 45, {});
    EXPECT_EQ(spec.label, "main");
    EXPECT_EQ(spec.title, "Corvantile");
    // The tuples compare all four sizes at once: 1280 by 832 to start with and 900 by 600 as the
    // minimum.
    EXPECT_EQ(std::tie(spec.width, spec.height, spec.min_width, spec.min_height),
              std::make_tuple(1280, 832, 900, 600));
    EXPECT_EQ(spec.url, "https://app.example:8443/");
    ASSERT_EQ(spec.scripts.size(), 2u);
    EXPECT_EQ(spec.scripts[0].source, desktop_script(kVersion, 45));
    // The desktop statement goes into the main frame only, while the second script also reaches
    // embedded frames. Mixing up the two flags would give embedded pages the desktop object.
    EXPECT_FALSE(spec.scripts[0].all_frames);
    EXPECT_EQ(spec.scripts[1].source, kFrameScript);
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
    // One memory goes through all the steps, as each answer depends on what came before. The same
    // windowed, unforced step writes when it is first or follows full screen, and does not when it
    // repeats.
    InsetMemory memory;
    for (const auto& step : steps)
        EXPECT_EQ(memory.should_write(step.fullscreen, step.force), step.writes);
}

// Four calls give three scripts: 45 for the first, 0 on entering full screen, nothing for the
// repeat, and 45 again on leaving. The false argument means no write is forced, so the repeat can
// be skipped.
TEST(InsetCss, ZeroInFullScreenElseTheInset) {
    FakeWindow window({});
    MainPage page;
    page.titlebar_inset = 45;
    set_titlebar_inset_css(window, false, page);
    window.fullscreen = true;
    set_titlebar_inset_css(window, false, page);
    set_titlebar_inset_css(window, false, page);
    window.fullscreen = false;
    set_titlebar_inset_css(window, false, page);
    EXPECT_EQ(window.scripts,
              (std::vector<std::string>{titlebar_inset_css_script(45), titlebar_inset_css_script(0),
                                        titlebar_inset_css_script(45)}));
    // Zero is written with its unit too, as 0px.
    EXPECT_EQ(titlebar_inset_css_script(0),
              "document.documentElement.style.setProperty('--titlebar-inset', '0px')");
}

TEST(PendingClick, ReplayedUpToSixtySeconds) {
    const auto parked = UptimeClock::time_point{} + 1000s;
    // The limit is inclusive: a click exactly 60 seconds old is still replayed, and one more
    // millisecond makes it too old.
    EXPECT_TRUE(click_replayable(parked, parked + 59s));
    EXPECT_TRUE(click_replayable(parked, parked + 60s));
    EXPECT_FALSE(click_replayable(parked, parked + 60s + 1ms));
    EXPECT_FALSE(click_replayable(parked, parked + 61s));
}

TEST(PageLoad, NewDocumentStopsRunsAndTheCallFinishedOneTellsThePage) {
    Recorder r;
    LaunchState state;
    record_into(state, r);
    state.main_page.titlebar_inset = 45;
    FakeApp app;
    FakeWindow window({});
    // One fixed time is used for parking and for the page events, so the ages are exactly 59 and
    // 61 seconds however long the test takes.
    const auto now = UptimeClock::now();
    auto& slot = state.subsystems.notifications->pending_click_slot();
    slot.park_notification_click("/chat/1", now - 59s);

    handle_page_load(state, app, window, {platform::PageLoadEvent::Kind::Started, "x"}, now);
    // The flag drops as soon as a new document starts, so work that needs a loaded page does not
    // go to the one being replaced.
    EXPECT_FALSE(state.main_page.page_ready);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"kill runs", "close huddle: new document"}));

    handle_page_load(state, app, window, {platform::PageLoadEvent::Kind::Finished, "x"}, now);
    EXPECT_TRUE(state.main_page.page_ready);
    // Nothing is told to the page until its document has finished: the update notice, the parked
    // click and the push state then follow in this order.
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"kill runs", "close huddle: new document",
                                        "announce update", "replay /chat/1", "publish push"}));
    // The first finished document gets the inset even though the window was not resized, because a
    // new document knows nothing of the value set in an earlier one.
    EXPECT_EQ(window.scripts, (std::vector<std::string>{titlebar_inset_css_script(45)}));

    // The slot is empty now; a click parked too long ago is dropped unseen.
    handle_page_load(state, app, window, {platform::PageLoadEvent::Kind::Finished, "x"}, now);
    slot.park_notification_click("/chat/2", now - 61s);
    handle_page_load(state, app, window, {platform::PageLoadEvent::Kind::Finished, "x"}, now);
    // rfind with position 0 matches only at the start, so this counts replays of any destination.
    // One is right after three finished loads: the second found the slot empty and the third a
    // click 61 seconds old.
    EXPECT_EQ(std::count_if(r.calls.begin(), r.calls.end(),
                            [](const std::string& c) { return c.rfind("replay", 0) == 0; }),
              1);
    // A click that is too old is taken out as well; left in place, it would be looked at again on
    // each later load.
    EXPECT_FALSE(slot.holds_click());
    // Three finished events give three lines, so the started event adds none.
    EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "main document loaded"), 3);
}

TEST(PageLoad, TheHuddleIsLeftOnATaskOfItsOwn) {
    // With the application's own spawner, the call is closed on another thread.
    struct ThreadRecordingHuddle : HuddleAudio {
        void close_huddle_session(const std::string& reason) override {
            // A promise can be set only once and throws on a second attempt, so this also relies
            // on the huddle being closed a single time.
            closed.set_value({reason, std::this_thread::get_id()});
        }
        std::promise<std::pair<std::string, std::thread::id>> closed;
    };
    LaunchState state;
    auto huddle = std::make_unique<ThreadRecordingHuddle>();
    // Fetched while the concrete type is still at hand; after the move the state holds the huddle
    // through its base type only.
    auto closed = huddle->closed.get_future();
    state.subsystems.huddle_audio = std::move(huddle);
    state.log = [](std::string_view) {};
    observe_lifecycle(state);
    FakeApp app;
    FakeWindow window({});
    handle_page_load(state, app, window, {platform::PageLoadEvent::Kind::Started, "x"});
    // Blocks until the other thread has closed the huddle, so the test needs no sleep. If nothing
    // closed it, the wait would not end.
    const auto [reason, thread] = closed.get();
    EXPECT_EQ(reason, "new document");
    EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(WindowEvents, CloseHidesDestroyStopsFocusChecksWhenDue) {
    Recorder r;
    LaunchState state;
    record_into(state, r);
    // The cast holds because record_into has just installed this type. A single due check is set
    // up, to be used by the first focus.
    static_cast<RecordingUpdates&>(*state.subsystems.updates).due = true;
    FakeApp app;
    ASSERT_TRUE(app.create_window(main_window_spec(*Url::parse("https://a.example/"), 28, {})));
    FakeWindow& window = *app.fake("main");
    watch_main_window(state, app, window);
    ASSERT_TRUE(window.listener);

    window.listener(platform::WindowEventKind::CloseRequested);
    EXPECT_FALSE(window.visible);
    window.listener(platform::WindowEventKind::FocusGained);
    // The first focus used up the due check, so this one starts nothing, and losing focus does not
    // ask at all. The count below is therefore one.
    window.listener(platform::WindowEventKind::FocusGained);
    window.listener(platform::WindowEventKind::FocusLost);
    EXPECT_EQ(r.count("check for update"), 1);
    window.listener(platform::WindowEventKind::Resized);
    // The first resize writes the inset because nothing is known yet; the second finds the same
    // windowed state and is skipped, which leaves one script.
    window.listener(platform::WindowEventKind::Resized);
    EXPECT_EQ(window.scripts.size(), 1u);
    window.listener(platform::WindowEventKind::Destroyed);
    // The full list shows that closing stopped nothing: runs and the huddle go on behind a hidden
    // window and end only when the window is destroyed.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"check for update", "kill runs",
                                                 "close huddle: window destroyed"}));
}

TEST(AppEvents, SecondLaunchShowsUnminimizesFocusesInThatOrder) {
    FakeApp app;
    focus_main_window(app); // no window yet: nothing
    ASSERT_TRUE(app.create_window(main_window_spec(*Url::parse("https://a.example/"), 28, {})));
    auto& window = *app.fake("main");
    // Hidden and minimised at once, so that each of the three calls has something to undo.
    window.visible = false;
    window.minimized = true;
    focus_main_window(app);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

TEST(AppEvents, ExitStopsRunsReopenShowsOnlyWithoutVisibleWindows) {
    Recorder r;
    LaunchState state;
    record_into(state, r);
    FakeApp app;
    ASSERT_TRUE(app.create_window(main_window_spec(*Url::parse("https://a.example/"), 28, {})));
    auto& window = *app.fake("main");
    // The flag says whether the app has visible windows. With true the event leaves the window
    // alone, so reopening does not pull it forward needlessly.
    handle_run_event(state, app, {platform::AppEventKind::Reopen, true});
    EXPECT_TRUE(window.calls.empty());
    handle_run_event(state, app, {platform::AppEventKind::Reopen, false});
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "focus"}));

    handle_run_event(state, app, {platform::AppEventKind::ExitRequested});
    handle_run_event(state, app, {platform::AppEventKind::Exit});
    // The exit request and the exit itself each stop the runs and close the huddle, so both
    // subsystems have to put up with being told twice.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"kill runs", "close huddle: exit", "kill runs",
                                                 "close huddle: exit"}));
}

TEST(AppIcon, AcceptsNineBytesToFourMebibytesOfPng) {
    // The eight bytes with which each PNG file begins.
    const std::vector<unsigned char> signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    auto png_of = [&](std::size_t size) {
        std::vector<unsigned char> bytes(size, 0);
        // Copies no more than fits, so a size below eight gives a shortened signature and no write
        // past the end.
        std::copy(signature.begin(), signature.begin() + std::min<std::size_t>(8, size),
                  bytes.begin());
        return bytes;
    };
    struct Case {
        std::size_t size;
        bool accepted;
    };
    // The signature alone, eight bytes, is too short, and one byte more is the minimum. The upper
    // limit is itself accepted, and one byte beyond it is not.
    for (const Case c : {Case{8, false}, Case{9, true}, Case{kAppIconMaxBytes, true},
                         Case{kAppIconMaxBytes + 1, false}})
        EXPECT_EQ(app_icon_acceptable(png_of(c.size)), c.accepted) << c.size;
    auto not_png = png_of(100);
    // A size well within the limits with one signature byte changed, so the refusal can come only
    // from the content.
    not_png[1] = 'Q';
    EXPECT_FALSE(app_icon_acceptable(not_png));
}

TEST(AppIcon, ReadyAppliesAGoodFileAndDeletesABadOne) {
    test_support::TempDir dir;
    const std::string path = dir.path() + "/app-icon.png";
    FakeApp app;
    restore_app_icon(app, path); // no file: nothing
    // No path at all must be as harmless as a path without a file.
    restore_app_icon(app, std::nullopt);
    EXPECT_TRUE(app.icons.empty());

    // Signature and two more bytes, ten in all. It is no complete picture, yet it reaches the app
    // unchanged, so the size and the signature are what counts.
    std::vector<unsigned char> good = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x01};
    // The stream is a temporary and closes at the end of the statement, so the bytes are on disk
    // before the icon is restored.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(good.data()), 10);
    restore_app_icon(app, path);
    ASSERT_EQ(app.icons.size(), 1u);
    EXPECT_EQ(app.icons[0], good);

    // Ten bytes as well, so it is long enough and fails on its signature. The icon applied earlier
    // stays the only one, and the bad file is deleted so that it is not tried again.
    std::ofstream(path, std::ios::binary) << "GIF89a....";
    restore_app_icon(app, path);
    EXPECT_EQ(app.icons.size(), 1u);
    EXPECT_FALSE(std::ifstream(path).good());
}

TEST_F(WithTempHome, SetupRunsItsStepsInOrderAndStopsOnAFailedWindowOrMenu) {
    Recorder r;
    struct RecordingNowPlaying : NowPlaying {
        explicit RecordingNowPlaying(Recorder& r) : r(r) {}
        void start_now_playing(platform::App& app) override {
            auto& fake = dynamic_cast<FakeApp&>(app);
            // Looks at the fake app at the moment of this step and records a different entry if
            // the start theme or the menu is not in place yet. The exact list below would then
            // fail. The check for an empty list guards back(), which needs an element.
            r.add(std::string("now playing") +
                  (!fake.themes.empty() &&
                           fake.themes.back().background == start_theme().background &&
                           !fake.menu_title.empty()
                       ? ""
                       : " (before the theme or the menu)"));
        }
        Recorder& r;
    };
    struct RecordingSweep : AgentRuns {
        explicit RecordingSweep(Recorder& r) : r(r) {}
        void remove_stale_run_files() override { r.add("stale run files"); }
        Recorder& r;
    };
    LaunchState state;
    record_into(state, r);
    state.subsystems.remote_access = std::make_unique<RecordingRemoteAccess>(r);
    state.subsystems.now_playing = std::make_unique<RecordingNowPlaying>(r);
    state.subsystems.navigation = std::make_unique<RecordingNavigation>(r);
    // Replaces the runs that record_into installed, because here the removal of stale files is the
    // call to watch.
    state.subsystems.agent_runs = std::make_unique<RecordingSweep>(r);
    FakeApp app;
    ASSERT_TRUE(setup_app(state, app));
    // The bare "navigation" shows that it was attached before the window was made, so the window's
    // first load already meets it. The updates start last.
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"notifications", "remote access", "stale run files", "push",
                                        "navigation", "now playing", "updates"}));
    EXPECT_EQ(r.log, (std::vector<std::string>{"main window created"}));
    auto* window = app.fake("main");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->listener) << "the window watcher is registered";
    EXPECT_EQ(window->spec.url, app_url().to_string());
    EXPECT_EQ(app.menu_title, "View");

    // A new app with the same state: the window step fails, and the error the platform gave comes
    // back unchanged.
    FakeApp broken;
    broken.fail_window = true;
    auto failed = setup_app(state, broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no display");

    FakeApp menu_fails;
    menu_fails.fail_menu = true;
    // Cleared because the successful set-up has already recorded "now playing"; without this the
    // count of zero below could not hold.
    r.calls.clear();
    auto menu = setup_app(state, menu_fails);
    ASSERT_FALSE(menu);
    EXPECT_EQ(menu.error(), "no menu");
    EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "now playing"), 0)
        << "set-up stops at the failed menu";
}

TEST_F(WithTempHome, AnEarlyWindowKeepsSetUpsOrderAndHoldsPageCallsUntilItsWindowStep) {
    Recorder r;
    struct RecordingNowPlaying : NowPlaying {
        explicit RecordingNowPlaying(Recorder& r) : r(r) {}
        void start_now_playing(platform::App&) override { r.add("now playing"); }
        Recorder& r;
    };
    LaunchState state;
    record_into(state, r);
    state.subsystems.remote_access = std::make_unique<RecordingRemoteAccess>(r);
    state.subsystems.navigation = std::make_unique<RecordingNavigation>(r);
    state.subsystems.now_playing = std::make_unique<RecordingNowPlaying>(r);
    FakeApp app;

    start_main_window(state, app);
    auto* early = app.fake("main");
    ASSERT_TRUE(early) << "the window loads before set-up";
    EXPECT_EQ(early->spec.url, app_url().to_string());
    // The window exists but is not logged yet. That line belongs to set-up's window step and
    // appears once it has run.
    EXPECT_TRUE(r.log.empty());
    state.page_calls.run_or_hold([&r] { r.add("page call"); });
    EXPECT_EQ(r.count("page call"), 0);

    ASSERT_TRUE(setup_app(state, app));
    EXPECT_EQ(app.fake("main"), early) << "set-up takes the window it found";
    // Navigation now comes first because starting the early window attached it, and it is not
    // attached again by set-up. The held page call runs after push and before now playing, at the
    // window step. No stale-file entry appears, as these recording runs do not override that
    // method.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"navigation", "notifications", "remote access",
                                                 "push", "page call", "now playing", "updates"}));
    EXPECT_EQ(r.log, (std::vector<std::string>{"main window created"}));
    EXPECT_TRUE(early->listener) << "the window watcher is registered on it";
    state.page_calls.run_or_hold([&r] { r.add("later call"); });
    // The gate is open by now, so the call has run by the time run_or_hold returns.
    EXPECT_EQ(r.count("later call"), 1);

    // An early window that cannot be built fails set-up at its window step, and no call ever
    // goes through.
    LaunchState failing;
    Recorder f;
    record_into(failing, f);
    FakeApp broken;
    broken.fail_window = true;
    // Starting a window that cannot be built reports nothing here; the error comes out of
    // setup_app below, where the caller can act on it.
    start_main_window(failing, broken);
    failing.page_calls.run_or_hold([&f] { f.add("page call"); });
    auto failed = setup_app(failing, broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no display");
    EXPECT_EQ(f.count("page call"), 0);
    // The gate stays shut after the failure, so the held call is kept back and not run against a
    // window that does not exist.
    EXPECT_FALSE(failing.page_calls.is_open());
}

TEST(CallGate, HoldsInOrderUntilOpenThenRunsAtOnce) {
    CallGate gate;
    std::vector<int> ran;
    gate.run_or_hold([&] { ran.push_back(1); });
    // This call adds another from inside itself. By then the gate already counts as open, so 4
    // runs in the middle of it, ahead of 3, which was held earlier but is still waiting its turn.
    gate.run_or_hold([&] {
        ran.push_back(2);
        // Work a held call adds while the gate opens runs at once, after it.
        gate.run_or_hold([&] { ran.push_back(4); });
    });
    gate.run_or_hold([&] { ran.push_back(3); });
    EXPECT_TRUE(ran.empty());
    gate.open();
    // Traced: 1 runs, then 2, which runs 4 on the spot, then 3. A gate that queued the inner call
    // behind the others would give 1, 2, 3, 4.
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 4, 3}));
    gate.open();
    // Held calls are used up by the first opening, so the four entries stay four.
    EXPECT_EQ(ran.size(), 4u) << "opening again runs nothing twice";
    gate.run_or_hold([&] { ran.push_back(5); });
    EXPECT_EQ(ran.back(), 5);
}

} // namespace
} // namespace corvantile
