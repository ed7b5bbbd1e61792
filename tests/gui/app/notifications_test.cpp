// Notifications in the real application, shown by a real notification server (dunst) on the
// session's display and bus: the picture reaches the screen, and a click on the notification
// (its default action, as dunstctl invokes it) reaches the page, at once or after its load.
#include "driver.hpp"
#include "test_support/markup_text.hpp"

#include "notifications/notifications.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <memory>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

namespace corvantile::gui_test {
namespace {

// Runs a program to its end; its standard output (none when it did not end well).
std::optional<std::string> run_program(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    g_autoptr(GError) error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                      nullptr, &status, &error))
        return std::nullopt;
    std::string text = out ? out : "";
    g_free(out);
    if (!g_spawn_check_wait_status(status, nullptr))
        return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

bool bus_name_has_owner(const char* name) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus)
        return false;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        2000, nullptr, &error);
    gboolean owned = FALSE;
    if (reply)
        g_variant_get(reply, "(b)", &owned);
    return owned;
}

// dunst on the session's display and bus, with notifications that stay until clicked and
// pictures shown at their size. Started before the application, which asks the server what
// it offers as it sets up (asking earlier would start the bus's own dunst instead).
class NotificationServer {
public:
    NotificationServer() {
        const std::string config = std::string(std::getenv("CORVANTILE_GUI_WORK")) + "/dunstrc";
        std::ofstream(config) << "[global]\n"
                                 "    geometry = \"400x5-20+20\"\n"
                                 "    icon_position = left\n"
                                 "    min_icon_size = 48\n"
                                 "    max_icon_size = 48\n"
                                 "[urgency_low]\n    timeout = 0\n"
                                 "[urgency_normal]\n    timeout = 0\n"
                                 "[urgency_critical]\n    timeout = 0\n";
        std::string program = "dunst", flag = "-config";
        std::string config_arg = config;
        char* argv[] = {program.data(), flag.data(), config_arg.data(), nullptr};
        if (posix_spawnp(&m_pid, "dunst", nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~NotificationServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGCONT);
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    bool ready() const {
        return m_pid > 0 && Driver::wait_until(
                                [] { return bus_name_has_owner("org.freedesktop.Notifications"); });
    }
    static int displayed() {
        auto count = run_program({"dunstctl", "count", "displayed"});
        return count ? std::atoi(count->c_str()) : -1;
    }
    // A click on the newest notification: its default action.
    static bool click() { return run_program({"dunstctl", "action", "0"}).has_value(); }
    static bool close_all() { return run_program({"dunstctl", "close-all"}).has_value(); }
    // The bodies of the closed notifications, as the server received them.
    static std::vector<std::string> history_bodies() {
        std::vector<std::string> bodies;
        auto text = run_program({"dunstctl", "history"});
        if (!text)
            return bodies;
        const Json history = Json::parse(*text, nullptr, false);
        if (!history.is_object() || !history.contains("data"))
            return bodies;
        for (const auto& group : history["data"])
            for (const auto& entry : group)
                bodies.push_back(entry["body"]["data"].get<std::string>());
        return bodies;
    }
    // Stops the server where it stands (it keeps its name on the bus and answers nothing),
    // or lets it go on.
    void stop() const { kill(m_pid, SIGSTOP); }
    void go_on() const { kill(m_pid, SIGCONT); }

private:
    pid_t m_pid = -1;
};

// A square PNG of one colour, as the page sends it: base64.
std::string png_base64(int side, guint32 rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, side, side);
    gdk_pixbuf_fill(pixbuf, rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    if (!saved)
        return "";
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(buffer), size);
    std::string out = text;
    g_free(text);
    g_free(buffer);
    return out;
}

long count_pixels(const Screen& screen, std::uint32_t rgb) {
    long n = 0;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x)
            n += screen.pixel(x, y) == rgb;
    return n;
}

void post(Driver& d, const std::string& name, const Json& args,
          std::chrono::milliseconds limit = 20s) {
    d.exec("window.call(" + Json(name).dump() + ", 'notify_post', " + args.dump() + ")");
    const Json answer =
        d.wait_for_page("window.results && window.results[" + Json(name).dump() + "]", limit);
    EXPECT_EQ(answer, (Json{{"ok", true}, {"value", nullptr}})) << name;
}

using test_support::markup_as_text;

// A notification server that is stopped keeps its name on the bus and answers nothing. The
// window loads its page and answers it as usual, each notification costs it nothing, and the
// server counts as absent once set-up's question has waited its time limit. (The limits
// below are shorter than the bus's own 25-second limit on a call that no one answers, which
// the window used to wait through at set-up and at every notification.)
TEST(Gui, AStoppedNotificationServerCostsTheWindowNothing) {
    NotificationServer server;
    ASSERT_TRUE(server.ready());
    server.stop();
    Driver::run({}, [&server](Driver& d) {
        ASSERT_TRUE(
            d.until("window.__CORVANTILE_IPC__ && document.readyState === 'complete'", 10s));
        for (const char* name : {"one", "two", "three"})
            post(d, name, {{"title", name}, {"body", "while the server is stopped"}}, 10s);
        EXPECT_EQ(*d.eval("1 + 1"), 2);
        ASSERT_TRUE(Driver::wait_until([] {
            return count_lines(log_lines(), "notify: no desktop notification server answered, "
                                            "posting title and body only (no deep links)") == 1;
        }));
        EXPECT_EQ(count_lines(log_lines(), "push: this desktop has no push notification service, "
                                           "remote notifications stay off"),
                  1u);
        // The server goes on: the next notification reaches it.
        server.go_on();
        post(d, "after", {{"title", "After"}});
        EXPECT_TRUE(Driver::wait_until([] { return NotificationServer::displayed() >= 1; }));
    });
}

// dunst reads bodies as markup: they reach it escaped, so it shows the text as written.
TEST(Gui, NotificationBodiesAreShownAsTheTextTheyAre) {
    NotificationServer server;
    ASSERT_TRUE(server.ready());
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until("window.__CORVANTILE_IPC__ && document.readyState === 'complete'"));
        const std::vector<std::string> bodies = {
            "<b>x</b> <a href=\"https://example.invalid/\">link</a>", "Fix <Header> & footer"};
        for (std::size_t i = 0; i < bodies.size(); ++i)
            post(d, "n" + std::to_string(i), {{"title", "Markup"}, {"body", bodies[i]}});
        ASSERT_TRUE(Driver::wait_until([] { return NotificationServer::displayed() == 2; }));
        ASSERT_TRUE(NotificationServer::close_all());
        std::vector<std::string> shown;
        ASSERT_TRUE(Driver::wait_until([&] {
            shown = NotificationServer::history_bodies();
            return shown.size() == 2;
        }));
        // In whatever order the server lists them.
        std::vector<std::optional<std::string>> as_text, expected(bodies.begin(), bodies.end());
        for (const auto& body : shown)
            as_text.push_back(markup_as_text(body));
        std::sort(as_text.begin(), as_text.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(as_text, expected) << shown[0] << " | " << shown[1];
    });
}

TEST(Gui, NotifyPostShowsItsPictureAndAClickRunsThePagesOpenHook) {
    NotificationServer server;
    ASSERT_TRUE(server.ready());
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until("window.__CORVANTILE_IPC__ && document.readyState === 'complete'"));
        ASSERT_TRUE(Driver::wait_until([] {
            return count_lines(log_lines(),
                               "notify: posting through the desktop notification server, which "
                               "offers actions (a click opens the notification's page)") == 1;
        }));
        d.exec("window.opened = []; window.__CORVANTILE_NOTIFY_OPEN__ = (p) => "
               "window.opened.push(p);");
        // Magenta is nowhere on the screen until the picture is.
        auto before = take_screenshot("notification-before");
        ASSERT_TRUE(before);
        EXPECT_EQ(count_pixels(*before, 0xff00ff), 0);

        post(d, "post",
             {{"title", "Ana"},
              {"body", "A message"},
              {"url", "/inbox?x=1#y"},
              {"png", png_base64(48, 0xff00ffff)}});
        ASSERT_TRUE(Driver::wait_until([] { return NotificationServer::displayed() == 1; }));
        std::optional<Screen> shown;
        EXPECT_TRUE(Driver::wait_until([&] {
            shown = take_screenshot("notification-shown");
            return shown && count_pixels(*shown, 0xff00ff) >= 40 * 40;
        })) << "the picture is on the screen";

        ASSERT_TRUE(NotificationServer::click());
        EXPECT_EQ(d.wait_for_page("window.opened.length && window.opened"),
                  Json::array({"/inbox?x=1#y"}));
        EXPECT_EQ(count_lines(log_lines(), "notify: handed to the page"), 1u);
    });
}

// The real notification server ends and another starts in its place, as when the desktop's
// shell restarts: a notification posted to the new one still opens its page when clicked.
TEST(Gui, AfterTheNotificationServerRestartsAClickStillOpensItsPage) {
    auto server = std::make_unique<NotificationServer>();
    ASSERT_TRUE(server->ready());
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until("window.__CORVANTILE_IPC__ && document.readyState === 'complete'"));
        d.exec("window.opened = []; window.__CORVANTILE_NOTIFY_OPEN__ = (p) => "
               "window.opened.push(p);");
        post(d, "before", {{"title", "Before"}, {"url", "/before"}});
        ASSERT_TRUE(Driver::wait_until([] { return NotificationServer::displayed() == 1; }));
        server.reset();
        ASSERT_TRUE(Driver::wait_until(
            [] { return !bus_name_has_owner("org.freedesktop.Notifications"); }));
        server = std::make_unique<NotificationServer>();
        ASSERT_TRUE(server->ready());
        post(d, "after", {{"title", "After"}, {"url", "/after"}});
        ASSERT_TRUE(Driver::wait_until([] { return NotificationServer::displayed() == 1; }));
        ASSERT_TRUE(NotificationServer::click());
        EXPECT_EQ(d.wait_for_page("window.opened.length && window.opened"),
                  Json::array({"/after"}));
    });
}

// Sends the page to slow.html held on /hold/<hold>; true once the new document is committed
// and waiting for its picture (so the page is not ready).
bool load_slow_page(Driver& d, const std::string& hold) {
    d.exec("location.href = '/slow.html?hold=" + hold + "'");
    return Driver::wait_until([&] {
        for (const auto& hit : server_hits())
            if (hit == "GET " + app_port() + " /hold/" + hold)
                return true;
        return false;
    });
}

TEST(Gui, AClickDuringALoadIsReplayedWithinSixtySecondsAndDroppedAfter) {
    NotificationServer server;
    ASSERT_TRUE(server.ready());
    // The parked click's clock, moved by the test.
    static std::atomic<long> elapsed{0};
    LaunchOptions options;
    options.subsystems = [](Subsystems& s) {
        const auto start = UptimeClock::now();
        s.notifications->set_uptime_clock(
            [start] { return start + std::chrono::seconds(elapsed.load()); });
    };
    Driver::run(options, [](Driver& d) {
        ASSERT_TRUE(d.until("window.__CORVANTILE_IPC__ && document.readyState === 'complete'"));
        const std::string parked = "notify: page not ready, parking the destination";
        const std::string loaded = "main document loaded";

        // Parked, the load ends exactly 60 s later: the page's hook gets it.
        post(d, "first", {{"title", "First"}, {"url", "/a"}});
        ASSERT_TRUE(Driver::wait_until([] { return NotificationServer::displayed() == 1; }));
        ASSERT_TRUE(load_slow_page(d, "one"));
        ASSERT_TRUE(NotificationServer::click());
        ASSERT_TRUE(Driver::wait_until([&] { return count_lines(log_lines(), parked) == 1; }));
        elapsed += 60;
        const std::size_t loads = count_lines(log_lines(), loaded);
        ask_server(d, "/release/one");
        EXPECT_EQ(d.wait_for_page("window.opened && window.opened.length && window.opened"),
                  Json::array({"/a"}));
        ASSERT_TRUE(Driver::wait_until([&] { return count_lines(log_lines(), loaded) > loads; }));

        // Parked, the load ends 61 s later: dropped. The push state is published after any
        // replay, so once the page has it, a replay would have come.
        ASSERT_TRUE(NotificationServer::close_all());
        ASSERT_TRUE(Driver::wait_until([] { return NotificationServer::displayed() == 0; }));
        d.exec("window.results = {}; window.call = (name, command, args) => "
               "window.__CORVANTILE_IPC__.invoke(command, args).then((value) => "
               "{ window.results[name] = { ok: true, value: value }; }, (error) => "
               "{ window.results[name] = { ok: false, error: error }; });");
        post(d, "second", {{"title", "Second"}, {"url", "/b"}});
        ASSERT_TRUE(Driver::wait_until([] { return NotificationServer::displayed() == 1; }));
        ASSERT_TRUE(load_slow_page(d, "two"));
        ASSERT_TRUE(NotificationServer::click());
        ASSERT_TRUE(Driver::wait_until([&] { return count_lines(log_lines(), parked) == 2; }));
        elapsed += 61;
        ask_server(d, "/release/two");
        EXPECT_EQ(
            d.wait_for_page("window.pushes && window.pushes.length && window.pushes[0]"),
            (Json{{"environment", "production"}, {"permission", "unknown"}, {"token", nullptr}}));
        EXPECT_EQ(*d.eval("window.opened"), Json::array());
        EXPECT_EQ(*d.eval("window.__CORVANTILE_DESKTOP__.push.token"), nullptr);
    });
}

} // namespace
} // namespace corvantile::gui_test
