// The real application on screen, in the test's own process, on a private X server with a
// window manager and a session bus, its pages served over HTTPS on loopback at the test
// build's production origin (see rig and CMakeLists.txt).
#include "driver.hpp"

#include "application/run.hpp"
#include "base/version.hpp"
#include "commands/dispatcher.hpp"
#include "config/app_url.hpp"
#include "config/commands.hpp"
#include "platform/bridge_frames.hpp"
#include "shell/launch.hpp"
#include "shell/launch_state.hpp"
#include "shell/main_window.hpp"
#include "shell/main_window_navigation.hpp"
#include "test_support/temp_dir.hpp"

#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <utility>
#include <webkit2/webkit2.h>

extern char** environ;

namespace corvantile::gui_test {
namespace {

constexpr int kMessages = 10'000;

// The fixture page has loaded (not the blank document before it).
constexpr const char* kTestPageReady =
    "typeof window.call === 'function' && document.readyState === 'complete'";

// A launch whose "huddle_audio_join" hands its channel (`onEvent`) to `body` and answers what
// it returns: the huddle without state registers no commands, so a test borrows the name.
LaunchOptions with_channel_command(std::function<Json(Channel&)> body) {
    LaunchOptions options;
    options.subsystems = [](Subsystems& subsystems) {
        subsystems.huddle_audio = std::make_unique<HuddleAudio>();
    };
    options.add_commands = [body = std::move(body)](Dispatcher& dispatcher) {
        struct JoinArgs {
            std::shared_ptr<Channel> on_event;
            void read_fields(ArgumentReader& r) { r.required("onEvent", on_event); }
        };
        dispatcher.add<JoinArgs>("huddle_audio_join", [body](JoinArgs args) -> Result<Json> {
            return body(*args.on_event);
        });
    };
    return options;
}

// The notifications of a launch whose posts the test counts: the real notify_post posts
// through them.
struct CountingNotifications : Notifications {
    explicit CountingNotifications(std::atomic<int>& count) : count(count) {}
    void post_notification(NotificationPost) override { ++count; }
    std::atomic<int>& count;
};

// A launch whose notifications count the posts in `runs`.
LaunchOptions counting_notifications(std::atomic<int>& runs) {
    LaunchOptions options;
    options.subsystems = [&runs](Subsystems& subsystems) {
        subsystems.notifications = std::make_unique<CountingNotifications>(runs);
    };
    return options;
}

Json result_of(Driver& driver, const std::string& name) {
    return driver.wait_for_page("window.results && window.results[" + to_compact(Json(name)) + "]");
}

TEST(Gui, LaunchLineGlobalsAndScreenshot) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(std::string(kTestPageReady) + " && frames[0] && frames[0].seen"));
        ASSERT_TRUE(Driver::wait_until(
            [] { return count_lines(log_lines(), "main document loaded") == 1; }));

        const auto lines = log_lines();
        const std::uint32_t inset = d.launch().main_page.titlebar_inset;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "launch v" + std::string(kVersion) + " -> " +
                                std::string(app_address_text()) + " (titlebar inset " +
                                std::to_string(inset) + "px)");
        EXPECT_EQ(count_lines(lines, "main window created"), 1u);
        // The bar of the default theme is a real height, not the fallback.
        EXPECT_GT(inset, 30u);

        // Top frame: the desktop global with the measured inset, the shell global, the API.
        auto desktop = d.eval("window.__CORVANTILE_DESKTOP__");
        ASSERT_TRUE(desktop);
        EXPECT_EQ((*desktop)["version"], std::string(kVersion));
        EXPECT_EQ((*desktop)["titlebarInset"], inset);
        EXPECT_EQ((*desktop)["windowControls"], false);
        // The start-up script's 29 members, and the push state the finished load added.
        EXPECT_EQ(desktop->size(), 30u);
        EXPECT_EQ((*desktop)["push"]["environment"], "production");
        EXPECT_EQ((*desktop)["push"]["token"], nullptr);
        EXPECT_EQ(*d.eval("window.__CORVANTILE_SHELL__"), (Json{{"downloads", true}}));
        EXPECT_EQ(*d.eval("typeof window.__CORVANTILE_IPC__.invoke"), "function");
        EXPECT_EQ(*d.eval("getComputedStyle(document.documentElement).getPropertyValue('--titlebar-"
                          "inset').trim()"),
                  std::to_string(inset) + "px");

        // An iframe: the shell global only.
        auto seen = d.eval("frames[0].seen");
        ASSERT_TRUE(seen);
        EXPECT_EQ((*seen)["shell"], (Json{{"downloads", true}}));
        EXPECT_EQ((*seen)["desktop"], false);
        EXPECT_EQ((*seen)["ipc"], false);

        // The window: 1280 x 832 inside, centred on the 1600 x 1000 screen, the page under
        // the transparent title bar.
        EXPECT_EQ(*d.eval("[window.innerWidth, window.innerHeight]"), (Json{1280, 832}));
        // The X server shows the page some time after the page has it: the barrier is the
        // page's colour on screen.
        const int left = (1600 - 1280) / 2, top = (1000 - 832) / 2;
        const std::uint32_t page = 0x2a6f97;
        std::optional<Screen> screen;
        Driver::wait_until([&] {
            screen = take_screenshot("launch");
            return screen && screen->pixel(400, 700) == page;
        });
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->pixel(400, 700), page);
        EXPECT_EQ(screen->pixel(left + 5, top + 5), page);   // under the bar, left end
        EXPECT_EQ(screen->pixel(left + 640, top + 4), page); // under the bar, middle
        EXPECT_NE(screen->pixel(left - 30, top - 30), page); // outside the window
        EXPECT_NE(screen->pixel(left + 1280 + 30, top + 832 + 30), page);
    });
}

TEST(Gui, WindowCommandAnswersAndUnbuiltCommandIsNotFound) {
    // A launch whose huddle is the do-nothing one: its commands are the page's own but none
    // is registered.
    LaunchOptions options;
    options.subsystems = [](Subsystems& subsystems) {
        subsystems.huddle_audio = std::make_unique<HuddleAudio>();
    };
    Driver::run(std::move(options), [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        ASSERT_FALSE(d.on_main([&] { return d.main_window().is_maximized(); }));
        d.exec("call('max', 'window|toggle_maximize')");
        EXPECT_EQ(result_of(d, "max"), (Json{{"ok", true}, {"value", nullptr}}));
        EXPECT_TRUE(Driver::wait_until(
            [&] { return d.on_main([&] { return d.main_window().is_maximized(); }); }));

        d.exec("call('own', 'huddle_audio_stats', {})");
        EXPECT_EQ(result_of(d, "own"),
                  (Json{{"ok", false}, {"error", "command huddle_audio_stats not found"}}));
        d.exec("call('unknown', 'no_such_command', {})");
        EXPECT_EQ(result_of(d, "unknown"),
                  (Json{{"ok", false}, {"error", "Command no_such_command not allowed by ACL"}}));
    });
}

TEST(Gui, ForgedCallsNeverReachTheDispatcher) {
    static std::atomic<int> runs{0};
    Driver::run(counting_notifications(runs), [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        // A frame of another origin posts calls in the page's name and looks for the bridge.
        d.exec("const f = document.createElement('iframe'); f.src = " +
               to_compact(Json(other_origin_url("/forge.html"))) +
               "; document.body.appendChild(f);");
        auto report = d.wait_for_page("window.forgeReport");
        EXPECT_EQ(report, (Json{{"direct", "SecurityError"},
                                {"dispatch", "SecurityError"},
                                {"handler", false},
                                {"ipc", false},
                                {"native", "undefined"}}));

        // The page's own call, made after the forged ones, runs once.
        d.exec("call('own', 'notify_post', { title: 'mine' })");
        EXPECT_EQ(result_of(d, "own"), (Json{{"ok", true}, {"value", nullptr}}));
        EXPECT_EQ(runs.load(), 1);

        // A call posted straight to the handler with a wrong key (only the bridge's own world
        // can even reach it) is refused before the dispatcher.
        d.exec("const h = window.webkit.messageHandlers.corvantileIpc;"
               "h.postMessage(JSON.stringify({ key: '00'.repeat(32), url: location.href,"
               "  cmd: 'notify_post', args: '{}' }))"
               " .then((v) => { window.wrongKey = 'answered ' + v; }, (e) => { window.wrongKey = "
               "String(e.message || e); }); 0",
               platform::ScriptWorld::Bridge);
        EXPECT_EQ(d.wait_for_page("window.wrongKey", 20s, platform::ScriptWorld::Bridge),
                  "invalid invoke key");
        // The same through the bridge's socket, which the page's calls take: the web process
        // extension's function is in the bridge's world, and a wrong key is refused there too.
        EXPECT_EQ(*d.eval("typeof __corvantileNativePost", platform::ScriptWorld::Bridge),
                  "function");
        d.exec("__corvantileNativePost(JSON.stringify({ key: '00'.repeat(32), url: location.href,"
               "  cmd: 'notify_post', args: '{}' }), (answers) => { window.wrongSocketKey ="
               "  JSON.parse(answers); }); 0",
               platform::ScriptWorld::Bridge);
        const Json answers =
            d.wait_for_page("window.wrongSocketKey", 20s, platform::ScriptWorld::Bridge);
        ASSERT_TRUE(answers.is_array() && answers.size() == 1) << answers.dump();
        EXPECT_EQ(answers[0][1], false);
        EXPECT_EQ(answers[0][2], "invalid invoke key");
        // The page's world has no way to the handler or to the socket at all.
        EXPECT_EQ(*d.eval("!!(window.webkit && window.webkit.messageHandlers && "
                          "window.webkit.messageHandlers.corvantileIpc)"),
                  false);
        EXPECT_EQ(*d.eval("typeof window.__corvantileNativePost"), "undefined");
        // The barrier: the page's next call is answered after everything posted before it.
        d.exec("call('after', 'notify_post', { title: 'after' })");
        EXPECT_EQ(result_of(d, "after"), (Json{{"ok", true}, {"value", nullptr}}));
        EXPECT_EQ(runs.load(), 2);
    });
}

// The abstract name of this process's bridge socket: the listening socket among its own
// descriptors, found in the kernel's table of local sockets.
std::string bridge_socket_name() {
    std::set<std::string> own;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            char target[64] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string_view(target).rfind("socket:[", 0) == 0)
                own.insert(std::string(target + 8, std::size_t(n) - 9));
        }
        ::closedir(fds);
    }
    std::ifstream table("/proc/net/unix");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string num, refs, protocol, flags, type, state, inode, path;
        fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path;
        if (own.count(inode) && path.rfind("@corvantile-bridge-", 0) == 0)
            return path.substr(1);
    }
    return {};
}

TEST(Gui, TheBridgeSocketRefusesAProcessWithoutItsSecret) {
    static std::atomic<int> runs{0};
    Driver::run(counting_notifications(runs), [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        const std::string name = bridge_socket_name();
        ASSERT_FALSE(name.empty());
        // Another program of the user's finds the socket and posts a call after a guessed
        // secret; it cannot know the invoke key either, but it never gets that far.
        const std::string call = to_compact(Json{{"key", std::string(64, '0')},
                                                 {"url", app_origin_url("/")},
                                                 {"cmd", "notify_post"},
                                                 {"args", "{}"}});
        for (const std::string& secret : {std::string(64, '0'), std::string()}) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
                      0);
            std::string bytes;
            if (!secret.empty())
                platform::bridge_frames::append_secret(bytes, secret);
            platform::bridge_frames::append_call(bytes, 1, 1, call);
            ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
            // The application ends the connection without an answer.
            pollfd ready{fd, POLLIN, 0};
            ASSERT_EQ(::poll(&ready, 1, 20'000), 1);
            char byte = 0;
            EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
            ::close(fd);
        }
        EXPECT_TRUE(Driver::wait_until([] {
            return count_lines(log_lines(),
                               "page bridge: a connection without the secret was refused") == 2;
        }));
        EXPECT_EQ(runs.load(), 0);
        // The page's own calls go on as before.
        d.exec("call('own', 'notify_post', { title: 'mine' })");
        EXPECT_EQ(result_of(d, "own"), (Json{{"ok", true}, {"value", nullptr}}));
        EXPECT_EQ(runs.load(), 1);
    });
}

// An installed copy whose bridge module cannot be loaded (a damaged file, or one built for
// another engine) still answers the page: the web process goes on without the module, and the
// bridge's world posts the calls as the engine's script messages. The copy is the application's
// own executable under a prefix of its own, run as a process with the page that reports.
TEST(Gui, CallsAndPageStateArriveWhenTheBridgeModuleCannotBeLoaded) {
    namespace fs = std::filesystem;
    // Beside the build's executable, on its file system: the copy is a hard link, not hundreds
    // of megabytes written.
    const test_support::TempDir installed(fs::path(CORVANTILE_APP_BINARY).parent_path());
    const fs::path prefix = installed.path();
    const fs::path modules = prefix / "lib" / "corvantile" / "web-extensions";
    fs::create_directories(prefix / "bin");
    fs::create_directories(modules);
    const fs::path program = prefix / "bin" / "corvantile";
    std::error_code linked;
    fs::create_hard_link(CORVANTILE_APP_BINARY, program, linked);
    if (linked)
        fs::copy_file(CORVANTILE_APP_BINARY, program);
    std::ofstream(modules / CORVANTILE_WEB_EXTENSION_NAME) << "not a module\n";

    const std::string err = (prefix / "stderr").string();
    const pid_t pid = spawn_with_variable(program.string(), "CORVANTILE_TEST_PRODUCTION_URL",
                                          app_origin_url("/bridge-report.html"), err);
    ASSERT_GT(pid, 0);

    constexpr std::string_view kReport = "/bridge-report?";
    std::string report;
    const bool reported = Driver::wait_until(
        [&] {
            for (const auto& hit : server_hits())
                if (auto at = hit.find(kReport); at != std::string::npos)
                    report = hit.substr(at + kReport.size());
            return !report.empty();
        },
        60s);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string said = test_support::read_file(err);
    ASSERT_TRUE(reported) << said;
    // The call was answered, and the state the application hands the loaded page arrived
    // without the module too: the engine ran its scripts.
    constexpr std::string_view kAnswered = "ok=true&platform=linux&push=production&inset=";
    EXPECT_EQ(report.substr(0, kAnswered.size()), kAnswered) << said;
    EXPECT_TRUE(report.size() > kAnswered.size() + 2 && report.ends_with("px")) << report;
    // The module really was refused: the calls could not have taken the bridge's socket.
    EXPECT_NE(said.find(CORVANTILE_WEB_EXTENSION_NAME), std::string::npos) << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Gui, PageOnAnotherOriginIsRefused) {
    static std::atomic<int> runs{0};
    LaunchOptions options;
    // The navigation policy would send a page on another origin outside; here the page must
    // load so its calls can be refused.
    struct LetEveryPageLoad : MainWindowNavigation {
        using MainWindowNavigation::MainWindowNavigation;
        platform::NavigationVerdict handle_navigation(const platform::NavigationRequest&) override {
            return platform::NavigationVerdict::Allow;
        }
        platform::NavigationVerdict handle_top_request(const platform::TopRequest&) override {
            return platform::NavigationVerdict::Allow;
        }
        platform::NavigationVerdict handle_response(const platform::ResponseRequest&) override {
            return platform::NavigationVerdict::Allow;
        }
    };
    options.subsystems = [](Subsystems& subsystems) {
        subsystems.navigation = std::make_unique<LetEveryPageLoad>(subsystems);
        subsystems.notifications = std::make_unique<CountingNotifications>(runs);
    };
    Driver::run(options, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        d.on_main([&] { d.main_window().load_url(other_origin_url("/other.html")); });
        EXPECT_EQ(
            d.wait_for_page("window.results && window.results['window|toggle_maximize']"),
            (Json{{"ok", false}, {"error", "Command window|toggle_maximize not allowed by ACL"}}));
        EXPECT_EQ(d.wait_for_page("window.results && window.results['notify_post']"),
                  (Json{{"ok", false}, {"error", "Command notify_post not allowed by ACL"}}));
        EXPECT_EQ(runs.load(), 0);
        EXPECT_FALSE(d.on_main([&] { return d.main_window().is_maximized(); }));
    });
}

TEST(Gui, CloseHidesAndSecondLaunchBringsTheWindowBack) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        d.exec("window.sameDocument = 'yes';");
        auto visible = [&] { return d.on_main([&] { return d.main_window().is_visible(); }); };
        ASSERT_TRUE(visible());

        d.on_main([&] { d.main_window().request_close(); });
        ASSERT_TRUE(Driver::wait_until([&] { return !visible(); }));
        // Hidden, not gone: the page runs on.
        EXPECT_EQ(*d.eval("window.sameDocument"), "yes");

        EXPECT_EQ(launch_second_instance(), 0);
        EXPECT_TRUE(Driver::wait_until(visible));

        // Minimized, a second launch brings it up unminimized; the page was never reloaded.
        d.on_main([&] { d.main_window().minimize(); });
        ASSERT_TRUE(Driver::wait_until(
            [&] { return d.on_main([&] { return d.main_window().is_minimized(); }); }));
        EXPECT_EQ(launch_second_instance(), 0);
        EXPECT_TRUE(Driver::wait_until(
            [&] { return d.on_main([&] { return !d.main_window().is_minimized(); }); }));
        EXPECT_TRUE(visible());
        EXPECT_EQ(*d.eval("window.sameDocument"), "yes");
        EXPECT_EQ(count_lines(log_lines(), "main document loaded"), 1u);
    });
}

TEST(Gui, ChannelDeliversTenThousandMessagesInOrderWhileTimersTick) {
    const LaunchOptions options = with_channel_command([](Channel& on_event) {
        for (int i = 0; i < kMessages; ++i)
            on_event.send(Json{{"kind", "n"}, {"i", i}, {"text", "message " + std::to_string(i)}});
        return Json{{"sent", kMessages}};
    });
    Driver::run(options, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        d.exec(R"js(
          window.ticks = [];
          setInterval(() => ticks.push(performance.now()), 4);
          window.got = [];
          window.spans = [];
          call('flood', 'huddle_audio_join', { onEvent: (m) => {
            if (got.length === 0) spans.push(performance.now());
            got.push(m.i);
            if (got.length === 10000) spans.push(performance.now());
          } }))js");
        EXPECT_EQ(result_of(d, "flood"), (Json{{"ok", true}, {"value", {{"sent", kMessages}}}}));
        ASSERT_TRUE(d.until("got.length === 10000"));
        EXPECT_EQ(*d.eval("got.every((value, index) => value === index)"), true);
        // The timer kept its pace while the flood came in: no gap of half a second, and
        // it went on ticking afterwards.
        auto gap = d.eval(R"js((() => {
            const [start, end] = spans;
            const around = ticks.filter((t) => t >= start - 50 && t <= end + 50);
            let widest = 0;
            for (let i = 1; i < around.length; ++i) widest = Math.max(widest, around[i] - around[i - 1]);
            return { widest: widest, ticks: around.length, span: end - start };
          })())js");
        ASSERT_TRUE(gap);
        EXPECT_LT((*gap)["widest"].get<double>(), 500.0) << gap->dump();
        std::printf("channel flood: %s\n", gap->dump().c_str());
        EXPECT_GT((*gap)["ticks"].get<int>(), 0) << gap->dump();
        const auto before = d.eval("ticks.length")->get<int>();
        EXPECT_TRUE(d.until("ticks.length > " + std::to_string(before)));
    });
}

TEST(Gui, AThousandCallsAtOnceAreEachAnsweredOnceWhileOneBodyBlocks) {
    // One body waits until every other call has been answered: the answers come back through
    // the main loop in bursts, each to its own call, and the blocked call is answered last.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    LaunchOptions options;
    options.subsystems = [](Subsystems& subsystems) {
        subsystems.huddle_audio = std::make_unique<HuddleAudio>();
    };
    options.add_commands = [released](Dispatcher& dispatcher) {
        struct StatsArgs {
            std::optional<int> n;
            void read_fields(ArgumentReader& r) { r.optional("n", n); }
        };
        dispatcher.add<StatsArgs>("huddle_audio_stats", [released](StatsArgs args) -> Result<Json> {
            if (!args.n) {
                released.wait();
                return Json{{"blocked", true}};
            }
            return Json{{"n", *args.n}};
        });
    };
    Driver::run(options, [&release](Driver& d) {
        // The blocked body is let go however the test ends.
        struct Release {
            std::promise<void>& promise;
            bool done = false;
            void now() {
                if (!std::exchange(done, true))
                    promise.set_value();
            }
            ~Release() { now(); }
        } blocked_body{*release};
        ASSERT_TRUE(d.until(kTestPageReady));
        d.exec(R"js(
          window.answers = new Map();
          window.blocked = null;
          __CORVANTILE_IPC__.invoke('huddle_audio_stats', {}).then((v) => { blocked = v; });
          for (let i = 0; i < 1000; ++i)
            __CORVANTILE_IPC__.invoke('huddle_audio_stats', { n: i }).then(
              (v) => answers.set(i, (answers.get(i) || []).concat([v.n])));)js");
        ASSERT_TRUE(d.until("answers.size === 1000"));
        EXPECT_EQ(*d.eval("[...answers].every(([i, got]) => got.length === 1 && got[0] === i)"),
                  true);
        EXPECT_EQ(*d.eval("blocked"), nullptr);
        blocked_body.now();
        ASSERT_TRUE(d.until("blocked !== null"));
        EXPECT_EQ(*d.eval("blocked"), (Json{{"blocked", true}}));
        EXPECT_EQ(*d.eval("answers.size"), 1000);
    });
}

TEST(Gui, OnlyACommittedLoadIsANewDocument) {
    static std::atomic<int> kills{0};
    static std::atomic<int> huddle_closes{0};
    static std::atomic<int> downloads{0};
    LaunchOptions options;
    struct CountingRuns : AgentRuns {
        void stop_all_runs() override { ++kills; }
    };
    struct CountingHuddle : HuddleAudio {
        void close_huddle_session(const std::string& reason) override {
            if (reason == "new document")
                ++huddle_closes;
        }
    };
    struct RefusingDownloads : Downloads {
        bool handle_download(platform::DownloadEvent& event) override {
            if (event.kind == platform::DownloadEvent::Kind::Started)
                ++downloads;
            return false; // refused: cancelled
        }
    };
    options.subsystems = [](Subsystems& subsystems) {
        subsystems.agent_runs = std::make_unique<CountingRuns>();
        subsystems.huddle_audio = std::make_unique<CountingHuddle>();
        subsystems.downloads = std::make_unique<RefusingDownloads>();
    };
    const std::string record = install_recording_browser();
    Driver::run(options, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        ASSERT_TRUE(Driver::wait_until(
            [] { return count_lines(log_lines(), "main document loaded") == 1; }));
        EXPECT_EQ(kills.load(), 1);
        EXPECT_TRUE(Driver::wait_until([] { return huddle_closes.load() == 1; }));
        d.exec("window.sameDocument = 'yes';");

        // A download and a failed load start main-frame loads that never commit.
        d.exec("location.href = '/blob.bin';");
        ASSERT_TRUE(Driver::wait_until([] { return downloads.load() == 1; }));
        // A loopback port the engine really connects to and is refused at. The barrier: a
        // site off the application's origin that cannot be reached ends in the browser, so
        // its load is over once the browser has it.
        RefusingPort refusing;
        ASSERT_NE(refusing.port(), 0);
        const std::string refused = "https://127.0.0.1:" + std::to_string(refusing.port()) + "/";
        d.exec("location.href = " + to_compact(Json(refused)) + ";");
        ASSERT_TRUE(Driver::wait_until([&] { return !lines_of(record).empty(); }));
        EXPECT_EQ(lines_of(record), std::vector<std::string>{refused});
        EXPECT_EQ(*d.eval("window.sameDocument"), "yes");
        EXPECT_EQ(kills.load(), 1);
        EXPECT_EQ(huddle_closes.load(), 1);
        EXPECT_EQ(count_lines(log_lines(), "main document loaded"), 1u);

        // A reload is a new document, even of the same page.
        d.on_main([&] { d.main_window().reload(); });
        ASSERT_TRUE(Driver::wait_until(
            [] { return count_lines(log_lines(), "main document loaded") == 2; }));
        EXPECT_EQ(kills.load(), 2);
        EXPECT_TRUE(Driver::wait_until([] { return huddle_closes.load() == 2; }));
    });
}

// The window's main thread is held up while the next document commits and its first script
// opens a channel: the call and the engine's word of the commit then wait together, and the
// channel belongs to the document that opened it, whichever the window hears of first.
TEST(Gui, AChannelOpenedAsItsDocumentCommitsWhileTheWindowIsBusyDelivers) {
    const LaunchOptions options = with_channel_command([](Channel& on_event) {
        on_event.send(Json{{"i", 1}});
        return Json{{"sent", 1}};
    });
    Driver::run(options, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        // Once the window has let a document's answer through, it is held up for a moment.
        HeldUpAfterDecisions held(d, WEBKIT_POLICY_DECISION_TYPE_RESPONSE, 300ms);
        d.exec("location.href = '/channel-at-start.html';");
        EXPECT_EQ(d.wait_for_page("window.answer"), (Json{{"sent", 1}}));
        EXPECT_TRUE(d.until("got.length > 0"));
        EXPECT_EQ(*d.eval("got"), (Json::array({Json{{"i", 1}}})));
    });
}

} // namespace
} // namespace corvantile::gui_test
