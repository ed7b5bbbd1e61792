// Pings, links outside, deep links, the View menu and the inspector choice in the real
// application (see app_test.cpp for the rig).
#include "driver.hpp"

#include "config/context.hpp"
#include "platform/gtk/main_window.hpp"
#include "test_support/temp_dir.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvantile::gui_test {
namespace {

constexpr const char* kTestPageReady =
    "typeof window.call === 'function' && document.readyState === 'complete'";

// Navigates the top page to `url` the way a page sends a ping.
void navigate_top(Driver& d, const std::string& url) {
    // The JSON form of the address is a quoted JavaScript string, so quotes and backslashes in it
    // cannot break the script.
    d.exec("window.location.href = " + to_compact(Json(url)) + ";");
}

// Listens on its own session-bus connection for the launcher-entry signal, as a dock does.
class LauncherListener {
public:
    LauncherListener() {
        GError* error = nullptr;
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        // A connection apart from the process-wide one that g_bus_get_sync shares. The message-bus
        // flag makes it register with the bus, which it must do before it can receive signals.
        m_connection = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        g_clear_error(&error);
        // Leaves connected() false, which the tests assert before they start the application.
        if (!m_connection)
            return;
        // Without a sender or object path the signal is taken from anyone. GIO delivers it in the
        // main context that was the thread's default here, so a listener made before Driver::run
        // is called back by the application's own main loop.
        m_subscription = g_dbus_connection_signal_subscribe(
            m_connection, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        // The subscription is a match rule on the bus; a round trip makes sure it is there.
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
    }
    ~LauncherListener() {
        // Unsubscribing comes before the reference is dropped, since the callback holds a bare
        // pointer to this object.
        if (m_connection) {
            g_dbus_connection_signal_unsubscribe(m_connection, m_subscription);
            g_object_unref(m_connection);
        }
    }
    bool connected() const { return m_connection != nullptr; }
    // Gives a copy made under the lock: the test's thread polls this while the main loop appends.
    std::vector<std::string> updates() {
        std::lock_guard lock(m_mutex);
        return m_updates;
    }

private:
    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<LauncherListener*>(data);
        const char* app = nullptr;
        GVariant* properties = nullptr;
        // `&s` borrows the string from `parameters`, while `@a{sv}` hands out a new reference that
        // has to be released below.
        g_variant_get(parameters, "(&s@a{sv})", &app, &properties);
        // A lookup that finds no entry of the given type leaves its variable alone, so a signal
        // without both entries is noted as "-1 hidden".
        gint64 count = -1;
        gboolean visible = FALSE;
        g_variant_lookup(properties, "count", "x", &count);
        g_variant_lookup(properties, "count-visible", "b", &visible);
        g_variant_unref(properties);
        std::lock_guard lock(self->m_mutex);
        self->m_updates.push_back(std::string(app) + " " + std::to_string(count) + " " +
                                  (visible ? "shown" : "hidden"));
    }
    GDBusConnection* m_connection = nullptr;
    guint m_subscription = 0;
    std::mutex m_mutex;
    std::vector<std::string> m_updates;
};

GtkWidget* main_gtk_window(Driver& d) {
    auto* window = dynamic_cast<platform::gtk::GtkMainWindow*>(&d.main_window());
    // Null when the main window is not the GTK one.
    return window ? GTK_WIDGET(window->gtk_window()) : nullptr;
}

} // namespace

TEST(Gui, BadgePingEmitsTheLauncherSignalAndLeavesThePage) {
    // Declared outside the run, so it outlives the application and catches its first signal.
    LauncherListener listener;
    ASSERT_TRUE(listener.connected());
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        // A mark on the document's window object: a new document would not have it, so finding it
        // at the end shows that the page was not replaced.
        d.exec("window.sameDocument = 'yes';");
        navigate_top(d, "corvantile://badge/1000");
        // Waiting for the first signal before the second ping fixes the order of the two updates.
        ASSERT_TRUE(Driver::wait_until([&] { return listener.updates().size() == 1; }));
        navigate_top(d, "corvantile://badge/-3");
        ASSERT_TRUE(Driver::wait_until([&] { return listener.updates().size() == 2; }));
        // The count is held between 0 and 999: 1000 is sent as 999 and shown, -3 as 0 and hidden.
        EXPECT_EQ(
            listener.updates(),
            (std::vector<std::string>{"application://com.corvantile.desktop.desktop 999 shown",
                                      "application://com.corvantile.desktop.desktop 0 hidden"}));
        EXPECT_EQ(*d.eval("window.sameDocument"), "yes");
        // A second load would have written this line again.
        EXPECT_EQ(count_lines(log_lines(), "main document loaded"), 1u);
    });
}

// Pings are frequent (badge, notifications): one must leave the page exactly as it was.
TEST(Gui, PingsLeaveRequestsTimersAndEventStreamsRunning) {
    LauncherListener listener;
    ASSERT_TRUE(listener.connected());
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        // The page's requests, stream and timer have to be running before the first ping, or there
        // would be nothing for it to interrupt.
        ASSERT_TRUE(watch_page(d, "ping"));
        navigate_top(d, "corvantile://badge/5");
        ASSERT_TRUE(Driver::wait_until([&] { return listener.updates().size() == 1; }));
        navigate_top(d, "corvantile://theme/dark");
        // The visible effect of the ping shows that it has been handled, so the checks below do
        // not run too early.
        ASSERT_TRUE(d.until("window.matchMedia('(prefers-color-scheme: dark)').matches"));

        // No beforeunload was raised, both requests still wait for the server, and readyState 1
        // means that the stream is open.
        EXPECT_EQ(*d.eval("[seen.beforeunload, seen.fetch, seen.xhr, stream.readyState]"),
                  (Json{0, "pending", "pending", 1}));
        // A count above zero would only show that the timer once ran; one that still rises shows
        // that it runs now.
        const int ticks = d.eval("seen.ticks")->get<int>();
        EXPECT_TRUE(d.until("seen.ticks > " + std::to_string(ticks)));
        // The held requests are released only now, after the check that they were still pending.
        // Their answers then show that the connections themselves survived the pings.
        ask_server(d, "/release/ping-fetch");
        ask_server(d, "/release/ping-xhr");
        ask_server(d, "/emit/ping");
        EXPECT_TRUE(d.until("seen.fetch === 'released ping-fetch' && "
                            "seen.xhr === 'released ping-xhr' && seen.events.includes('1')"));
        EXPECT_EQ(*d.eval("window.sameDocument"), "yes");
        EXPECT_EQ(count_lines(log_lines(), "main document loaded"), 1u);
    });
}

TEST(Gui, ThemePingChangesTheColourSchemeThePageSees) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        const std::string dark = "window.matchMedia('(prefers-color-scheme: dark)').matches";
        // The run has to start light, or the change to dark below would prove nothing.
        EXPECT_EQ(*d.eval(dark), false);
        navigate_top(d, "corvantile://theme/dark");
        EXPECT_TRUE(d.until(dark));
        navigate_top(d, "corvantile://theme/light");
        EXPECT_TRUE(d.until("!" + dark));
        // No portal on this bus: following the system falls back to light.
        navigate_top(d, "corvantile://theme/dark?follow=system");
        // An unknown theme name changes nothing: the page is still light at the end.
        navigate_top(d, "corvantile://theme/sepia");
        // No change is expected, so there is nothing to poll for. The 300 ms timer in the page
        // gives a wrong change time to show before the scheme is read.
        d.exec("window.settled = false; setTimeout(() => { window.settled = true; }, 300);");
        ASSERT_TRUE(d.until("window.settled"));
        EXPECT_EQ(*d.eval(dark), false);
    });
}

TEST(Gui, WindowPingsMinimizeAndToggleMaximize) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        // The window is asked on the main thread; the lambda itself is called from the test's
        // thread, directly and as a polled condition.
        auto maximized = [&] { return d.on_main([&] { return d.main_window().is_maximized(); }); };
        ASSERT_FALSE(maximized());
        navigate_top(d, "corvantile://window/maximize");
        EXPECT_TRUE(Driver::wait_until(maximized));
        // The same ping again restores the window. The wait in between matters, because the second
        // ping acts on the state the first one left.
        navigate_top(d, "corvantile://window/maximize");
        EXPECT_TRUE(Driver::wait_until([&] { return !maximized(); }));
        navigate_top(d, "corvantile://window/minimize");
        EXPECT_TRUE(Driver::wait_until(
            [&] { return d.on_main([&] { return d.main_window().is_minimized(); }); }));
        // Closing hides the window but does not end the application: the main loop still answers
        // the question that follows.
        navigate_top(d, "corvantile://window/close");
        EXPECT_TRUE(Driver::wait_until(
            [&] { return d.on_main([&] { return !d.main_window().is_visible(); }); }));
    });
}

TEST(Gui, LinksToAnotherOriginOpenOutsideAndThePageStays) {
    // The handler is registered before the application starts, so the very first link already goes
    // to the recorder.
    const std::string record = install_recording_browser();
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        d.exec("window.sameDocument = 'yes';");
        const std::string outside = other_origin_url("/other.html?from=link");
        navigate_top(d, outside);
        // The recorder is a separate process, so its line turns up some time after the navigation.
        ASSERT_TRUE(Driver::wait_until([&] { return lines_of(record).size() == 1; }));
        EXPECT_EQ(lines_of(record)[0], outside);

        const std::string popup = other_origin_url("/other.html?from=open");
        // A new window is the second way out of the page, next to navigating the page itself; both
        // must reach the desktop's browser.
        d.exec("window.open(" + to_compact(Json(popup)) + ");");
        ASSERT_TRUE(Driver::wait_until([&] { return lines_of(record).size() == 2; }));
        EXPECT_EQ(lines_of(record)[1], popup);

        // Plain http on the application's own host and port is another origin too.
        const std::string plain = "http://127.0.0.1:" + app_port() + "/x";
        // Only the scheme differs from the page's own address, and that alone makes it an outside
        // link.
        d.exec("window.open(" + to_compact(Json(plain)) + ");");
        ASSERT_TRUE(Driver::wait_until([&] { return lines_of(record).size() == 3; }));

        EXPECT_EQ(*d.eval("window.sameDocument"), "yes");
        // The window's address is compared as well as the mark, so a page that stayed but took on
        // another address would fail too.
        EXPECT_EQ(d.on_main([&] { return d.main_window().url(); }), app_origin_url("/"));
    });
}

TEST(Gui, DeepLinkFromASecondLaunchOpensTheSignInCallback) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        // Returns when the second process has ended; 0 means that it left normally. The running
        // application may open the link a little later, hence the polling below.
        EXPECT_EQ(launch_second_instance({"corvantile://auth/callback?code=1"}), 0);
        EXPECT_TRUE(Driver::wait_until([&] {
            return d.on_main([&] { return d.main_window().url(); }) ==
                   app_origin_url("/auth/callback?code=1");
        }));
        // Any other link is ignored.
        EXPECT_EQ(launch_second_instance({"corvantile://elsewhere/x"}), 0);
        EXPECT_EQ(d.on_main([&] { return d.main_window().url(); }),
                  app_origin_url("/auth/callback?code=1"));
    });
}

TEST(Gui, CtrlRReloadsOrLeavesItToThePagesGuard) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        // The first load must be in the log before any key is pressed, since the checks below
        // count from it.
        ASSERT_TRUE(Driver::wait_until(
            [] { return count_lines(log_lines(), "main document loaded") == 1; }));
        auto press_ctrl_r = [&] {
            d.on_main([&] {
                // The key press as the window receives it from the X server: the toplevel
                // runs its accelerators before the web view sees the key.
                GtkWidget* window = main_gtk_window(d);
                GdkWindow* gdk_window = gtk_widget_get_window(window);
                GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
                // The event gives up one reference to its window when it is freed, so it takes one
                // here.
                event->key.window = GDK_WINDOW(g_object_ref(gdk_window));
                event->key.send_event = TRUE;
                event->key.time = GDK_CURRENT_TIME;
                event->key.state = GDK_CONTROL_MASK;
                event->key.keyval = GDK_KEY_r;
                GdkKeymapKey* keys = nullptr;
                gint n_keys = 0;
                // Accelerators are matched through the keycode and group of a real key, so the
                // keyval is traced back to the first key that gives it.
                if (gdk_keymap_get_entries_for_keyval(
                        gdk_keymap_get_for_display(gdk_window_get_display(gdk_window)), GDK_KEY_r,
                        &keys, &n_keys) &&
                    n_keys > 0) {
                    event->key.hardware_keycode = guint16(keys[0].keycode);
                    event->key.group = guint8(keys[0].group);
                }
                // `keys` is still null when no key was found, which g_free accepts.
                g_free(keys);
                gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                                                gdk_window_get_display(gdk_window))));
                // Handles the event before returning, so the accelerator has run when press_ctrl_r
                // is done.
                gtk_main_do_event(event);
                gdk_event_free(event);
            });
        };
        // The page's guard takes the reload over.
        d.exec("window.__CORVANTILE_RELOAD_GUARD__ = true; window.guarded = 0;"
               "window.addEventListener('corvantile:menu-reload', () => { window.guarded++; });");
        // With the guard set, Ctrl+R reaches the page as a corvantile:menu-reload event: the
        // counter goes to 1 and the log gains no load.
        press_ctrl_r();
        EXPECT_TRUE(d.until("window.guarded === 1"));
        EXPECT_EQ(count_lines(log_lines(), "main document loaded"), 1u);
        // Without a guard the page reloads.
        d.exec("window.__CORVANTILE_RELOAD_GUARD__ = false; window.sameDocument = 'yes';");
        press_ctrl_r();
        // The second load line shows that a reload took place, not just that the guard was passed
        // over.
        EXPECT_TRUE(Driver::wait_until(
            [] { return count_lines(log_lines(), "main document loaded") == 2; }));
        // The mark is gone because the reload made a new document. Polled, since that document may
        // still be loading when the log line appears.
        EXPECT_TRUE(d.until(std::string(kTestPageReady) + " && window.sameDocument === undefined"));
    });
}

TEST(Gui, InspectorChoiceIsKeptInTheDataFolder) {
    const auto marker = *app_data_folder() + "/web-inspector";
    // A choice saved by an earlier launch.
    std::filesystem::create_directories(*app_data_folder());
    // The file is empty: its presence alone stands for the choice, so no content has to be read or
    // kept in step.
    test_support::write_file(marker, "");
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        auto inspectable = [&] {
            return d.on_main([&] {
                // A cast to a reference throws for any other kind of window, where a pointer would
                // quietly be null.
                return dynamic_cast<platform::gtk::GtkMainWindow&>(d.main_window())
                    .is_inspectable();
            });
        };
        auto item_checked = [&] {
            return d.on_main([&] {
                // Gives a new reference, or null when there is no such action or it has no state;
                // null counts as unchecked.
                GVariant* state = g_action_group_get_action_state(
                    G_ACTION_GROUP(g_application_get_default()), "web-inspector");
                const bool on = state && g_variant_get_boolean(state);
                if (state)
                    g_variant_unref(state);
                return on;
            });
        };
        // The window and the menu item are both checked, because they have to agree from the start
        // and after each change.
        EXPECT_TRUE(inspectable());
        EXPECT_TRUE(item_checked());
        auto activate = [&] {
            d.on_main([&] {
                g_action_group_activate_action(G_ACTION_GROUP(g_application_get_default()),
                                               "web-inspector", nullptr);
            });
        };
        // The action runs on the main thread before on_main returns, so its effects on the window,
        // the item and the file are checked without polling.
        activate();
        EXPECT_FALSE(inspectable());
        EXPECT_FALSE(item_checked());
        EXPECT_FALSE(std::filesystem::exists(marker));
        // Turning it on again must bring the file back, so that the next launch finds the choice.
        activate();
        EXPECT_TRUE(inspectable());
        EXPECT_TRUE(std::filesystem::exists(marker));
    });
}

} // namespace corvantile::gui_test
