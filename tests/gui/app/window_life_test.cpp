// The window's life in the real application (see app_test.cpp for the rig): quitting, second
// launches with arguments, full screen, maximize toggles, the theme under GTK_THEME, script
// dialogs, the local origin's root, and a page whose web process ends.
#include "driver.hpp"

#include "config/commands.hpp"
#include "platform/gtk/main_window.hpp"
#include "shell/launch_state.hpp"
#include "shell/main_window_navigation.hpp"
#include "test_support/temp_dir.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

namespace corvantile::gui_test {
namespace {

constexpr const char* kTestPageReady =
    "typeof window.call === 'function' && document.readyState === 'complete'";

platform::gtk::GtkMainWindow& gtk_main(Driver& d) {
    return dynamic_cast<platform::gtk::GtkMainWindow&>(d.main_window());
}

Json result_of(Driver& d, const std::string& name) {
    return d.wait_for_page("window.results && window.results[" + to_compact(Json(name)) + "]");
}

bool minimized(Driver& d) {
    return d.on_main([&] { return d.main_window().is_minimized(); });
}

std::size_t loads() {
    return count_lines(log_lines(), "main document loaded");
}

// "<label> -> <action>" for every item of a menu, sections flattened.
std::vector<std::string> menu_items(GMenuModel* model) {
    std::vector<std::string> items;
    for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
        if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
            auto inner = menu_items(section);
            items.insert(items.end(), inner.begin(), inner.end());
            g_object_unref(section);
            continue;
        }
        char* label = nullptr;
        char* action = nullptr;
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_ACTION, "s", &action);
        items.push_back(std::string(label ? label : "") + " -> " + (action ? action : ""));
        g_free(label);
        g_free(action);
    }
    return items;
}

TEST(Gui, QuitEndsTheMenuAndCtrlQEndsTheApplicationLikeASignal) {
    static std::atomic<int> exits{0};
    LaunchOptions options;
    struct CountingExits : HuddleAudio {
        void close_huddle_session(const std::string& reason) override {
            if (reason == "exit")
                ++exits;
        }
    };
    options.subsystems = [](Subsystems& subsystems) {
        subsystems.huddle_audio = std::make_unique<CountingExits>();
    };
    Driver::run(options, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        const auto items = d.on_main([&] {
            GtkWidget* button = gtk_main(d).menu_button();
            return button ? menu_items(gtk_menu_button_get_menu_model(GTK_MENU_BUTTON(button)))
                          : std::vector<std::string>{};
        });
        EXPECT_EQ(items, (std::vector<std::string>{"Reload -> app.reload",
                                                   "Allow Web Inspector -> app.web-inspector",
                                                   "Quit -> app.quit"}));
        // Ctrl+Q: the exit of a termination signal (exit requested, then the event loop ends
        // and exit follows), with the page and window still there.
        press_key(d, GDK_KEY_q, GDK_CONTROL_MASK);
        EXPECT_TRUE(Driver::wait_until([] { return exits.load() == 2; }));
    });
}

TEST(Gui, SecondLaunchWithAnArgumentBringsTheWindowBack) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        const std::string page = d.on_main([&] { return d.main_window().url(); });
        // A deep link that is not the sign-in callback, a web address on the callback's host
        // and path (not the application's scheme), and a file.
        for (const char* argument :
             {"corvantile://elsewhere/x", "https://auth/callback?code=2", "/etc/hostname"}) {
            SCOPED_TRACE(argument);
            d.on_main([&] { d.main_window().minimize(); });
            ASSERT_TRUE(Driver::wait_until([&] { return minimized(d); }));
            EXPECT_EQ(launch_second_instance({argument}), 0);
            EXPECT_TRUE(Driver::wait_until([&] { return !minimized(d); }));
            EXPECT_EQ(d.on_main([&] { return d.main_window().url(); }), page);
        }
        EXPECT_EQ(loads(), 1u);
    });
}

TEST(Gui, MenuStaysWithinReachInFullScreen) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        auto fullscreen = [&] {
            return d.on_main([&] { return d.main_window().is_fullscreen(); });
        };
        auto menu_reachable = [&] {
            return d.on_main([&] {
                GtkWidget* button = gtk_main(d).menu_button();
                return button && gtk_widget_is_visible(button) && gtk_widget_get_mapped(button);
            });
        };
        const std::string inset =
            "getComputedStyle(document.documentElement).getPropertyValue('--titlebar-inset')"
            ".trim()";
        ASSERT_TRUE(menu_reachable());
        d.on_main([&] { d.main_window().set_fullscreen(true); });
        ASSERT_TRUE(Driver::wait_until(fullscreen));
        EXPECT_TRUE(d.until(inset + " === '0px'"));
        EXPECT_TRUE(Driver::wait_until(menu_reachable));
        d.on_main([&] { d.main_window().set_fullscreen(false); });
        ASSERT_TRUE(Driver::wait_until([&] { return !fullscreen(); }));
        EXPECT_TRUE(d.until(inset + " !== '0px'"));
        EXPECT_TRUE(menu_reachable());
    });
}

TEST(Gui, TwoQuickMaximizeTogglesLeaveTheWindowAsItWas) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        auto confirmed_maximized = [&] {
            return d.on_main(
                [&] { return bool(gtk_window_is_maximized(gtk_main(d).gtk_window())); });
        };
        struct Row {
            const char* what;
            std::function<void()> toggle_twice;
        };
        const Row rows[] = {
            // What the command and the ping both call, twice in one turn of the main loop.
            {"the window's toggle",
             [&] {
                 d.on_main([&] {
                     d.main_window().toggle_maximize();
                     d.main_window().toggle_maximize();
                 });
             }},
            {"two commands from the page",
             [&] {
                 d.exec("window.results = {}; call('a', 'window|toggle_maximize');"
                        "call('b', 'window|toggle_maximize');");
                 EXPECT_EQ(result_of(d, "a"), (Json{{"ok", true}, {"value", nullptr}}));
                 EXPECT_EQ(result_of(d, "b"), (Json{{"ok", true}, {"value", nullptr}}));
             }},
            {"a ping and a command",
             [&] {
                 d.exec("window.results = {}; location.href = 'corvantile://window/maximize';"
                        "call('c', 'window|toggle_maximize');");
                 EXPECT_EQ(result_of(d, "c"), (Json{{"ok", true}, {"value", nullptr}}));
             }},
        };
        for (const auto& row : rows) {
            SCOPED_TRACE(row.what);
            ASSERT_FALSE(confirmed_maximized());
            row.toggle_twice();
            // The window manager handles requests in order: once it confirms a later one,
            // it has handled both toggles.
            d.on_main([&] { d.main_window().minimize(); });
            ASSERT_TRUE(Driver::wait_until([&] { return minimized(d); }));
            EXPECT_FALSE(confirmed_maximized());
            EXPECT_FALSE(d.on_main([&] { return d.main_window().is_maximized(); }));
            d.on_main([&] { d.main_window().unminimize(); });
            ASSERT_TRUE(Driver::wait_until([&] { return !minimized(d); }));
        }
    });
}

// A click on the page as the web view receives it from the X server: it counts as a person's.
void click_page(Driver& d) {
    d.on_main([&] {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(gtk_main(d).web_view()));
        GdkDevice* pointer =
            gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
        for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            event->button.window = GDK_WINDOW(g_object_ref(window));
            event->button.send_event = TRUE;
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = 200;
            event->button.y = 300;
            event->button.button = GDK_BUTTON_PRIMARY;
            gdk_event_set_device(event, pointer);
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
    });
}

TEST(Gui, ScriptDialogsShowNothingAndARefusalQuotesTheWholeName) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        d.exec("window.dialogReports = [];"
               "window.addEventListener('message', (e) => {"
               "  if (e.data && e.data.dialogReport) dialogReports.push(e.data); });"
               "window.topAlert = String(alert('top'));"
               "window.topPrompt = prompt('top:', 'default');"
               "confirm('top?').then((v) => { window.topConfirm = { ok: true, value: v }; },"
               "  (e) => { window.topConfirm = { ok: false, error: String(e) }; });" +
               std::string("for (const origin of [") + to_compact(Json(app_origin_url(""))) + ", " +
               to_compact(Json(other_origin_url(""))) +
               "]) { const f = document.createElement('iframe');"
               "  f.src = origin + '/dialogs.html'; document.body.appendChild(f); }");
        EXPECT_EQ(*d.eval("window.topAlert"), "undefined");
        EXPECT_EQ(*d.eval("window.topPrompt"), nullptr);
        EXPECT_EQ(d.wait_for_page("window.topConfirm"),
                  (Json{{"ok", false}, {"error", "Command dialog|confirm not allowed by ACL"}}));
        auto reports = d.wait_for_page(
            "dialogReports.length === 2 && dialogReports.map((r) => r.dialogReport)");
        const Json nothing_shown = {
            {"alert", "undefined"}, {"confirm", false}, {"prompt", nullptr}};
        EXPECT_EQ(reports, (Json{nothing_shown, nothing_shown}));

        // A NUL in a command name does not cut the refusal short.
        d.exec("call('nul', 'detect\\u0000claude', {})");
        EXPECT_EQ(
            result_of(d, "nul"),
            (Json{{"ok", false}, {"error", "Command detect\\u0000claude not allowed by ACL"}}));
        // A page that asks before it is left, after a person used it, is left without asking.
        ASSERT_TRUE(Driver::wait_until([] { return loads() == 1; }));
        d.exec("window.addEventListener('beforeunload', (e) => { e.preventDefault();"
               "  e.returnValue = 'stay'; });"
               "document.body.addEventListener('click', () => { window.clicked = true; });");
        click_page(d);
        ASSERT_TRUE(d.until("window.clicked === true"));
        d.exec("location.reload();");
        EXPECT_TRUE(Driver::wait_until([] { return loads() == 2; }));

        // No window but the application's own is shown.
        EXPECT_EQ(d.on_main([] {
            GList* all = gtk_window_list_toplevels();
            int shown = 0;
            for (GList* w = all; w; w = w->next)
                shown += gtk_widget_get_visible(GTK_WIDGET(w->data));
            g_list_free(all);
            return shown;
        }),
                  1);
    });
}

TEST(Gui, TheRootOfTheLocalOriginIsTheStartPage) {
    LaunchOptions options;
    // The navigation policy keeps the window on the application: here it must load the
    // local origin.
    struct LetTheLocalOriginLoad : MainWindowNavigation {
        using MainWindowNavigation::MainWindowNavigation;
        platform::NavigationVerdict handle_navigation(const platform::NavigationRequest&) override {
            return platform::NavigationVerdict::Allow;
        }
        platform::NavigationVerdict handle_response(const platform::ResponseRequest&) override {
            return platform::NavigationVerdict::Allow;
        }
    };
    options.subsystems = [](Subsystems& subsystems) {
        subsystems.navigation = std::make_unique<LetTheLocalOriginLoad>(subsystems);
    };
    Driver::run(options, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        d.on_main([&] { d.main_window().load_url(std::string(kLocalScheme) + "://localhost/"); });
        EXPECT_EQ(d.wait_for_page("document.readyState === 'complete' && "
                                  "location.protocol === 'corvantile-local:' && "
                                  "document.body && document.body.innerText.trim()"),
                  "Connecting to Corvantile\u2026");
        EXPECT_EQ(*d.eval("document.title"), "Corvantile");
    });
}

// The inset is measured before the window exists, on a stand-in for the bar's window buttons;
// it is still the height of the bar on screen. Here the user's style makes the window buttons
// taller than the theme's bar, and `layout` is the desktop's window button layout.
void expect_inset_is_the_bar_on_screen(const std::string& layout, bool buttons) {
    const std::string config = std::string(std::getenv("HOME")) + "/.config/gtk-3.0";
    std::filesystem::create_directories(config);
    test_support::write_file(config + "/gtk.css",
                             "headerbar button.titlebutton { min-height: 64px; }\n");
    test_support::write_file(config + "/settings.ini",
                             "[Settings]\ngtk-decoration-layout=" + layout + "\n");
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        const std::uint32_t inset = d.launch().main_page.titlebar_inset;
        const int bar = d.on_main([&] {
            GtkWidget* header =
                gtk_widget_get_ancestor(gtk_main(d).menu_button(), GTK_TYPE_HEADER_BAR);
            return header ? gtk_widget_get_allocated_height(header) : -1;
        });
        EXPECT_EQ(bar, int(inset));
        if (buttons)
            EXPECT_GE(inset, 64u);
        else
            EXPECT_LT(inset, 64u);
    });
}

TEST(Gui, TitlebarInsetIsTheHeightOfTheBarOnScreen) {
    expect_inset_is_the_bar_on_screen("menu:minimize,close", true);
}

TEST(Gui, TitlebarInsetIsTheHeightOfABarWithoutWindowButtons) {
    expect_inset_is_the_bar_on_screen("menu:", false);
}

// A program registered as the desktop's web browser that records the GTK_THEME it was started
// with and the address.
std::string install_theme_recording_browser() {
    const std::string home = std::getenv("HOME");
    const std::string record = home + "/opened.txt";
    const std::string script = home + "/record-open";
    test_support::write_file(script,
                             "#!/bin/sh\nprintf '%s %s\\n' \"${GTK_THEME-unset}\" \"$1\" >> \"" +
                                 record + "\"\n");
    ::chmod(script.c_str(), 0755);
    std::filesystem::create_directories(home + "/.local/share/applications");
    std::filesystem::create_directories(home + "/.config");
    test_support::write_file(home + "/.local/share/applications/record-open.desktop",
                             "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + script +
                                 " %u\nMimeType=x-scheme-handler/https;\n");
    test_support::write_file(
        home + "/.config/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/https=record-open.desktop\n");
    return record;
}

TEST(Gui, TheLightThemeHoldsWhenGtkThemeNamesADarkVariant) {
    const std::string record = install_theme_recording_browser();
    ::setenv("GTK_THEME", "Adwaita:dark", 1);
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        const std::string page_dark = "window.matchMedia('(prefers-color-scheme: dark)').matches";
        // The toolkit's own colours, as its theme gives them to the window.
        auto toolkit_dark = [&] {
            return d.on_main([&] {
                GdkRGBA colour{};
                gtk_style_context_lookup_color(
                    gtk_widget_get_style_context(GTK_WIDGET(gtk_main(d).gtk_window())),
                    "theme_bg_color", &colour);
                return colour.red + colour.green + colour.blue < 1.5;
            });
        };
        EXPECT_EQ(*d.eval(page_dark), false);
        EXPECT_FALSE(toolkit_dark());
        d.exec("window.location.href = 'corvantile://theme/dark';");
        EXPECT_TRUE(d.until(page_dark));
        EXPECT_TRUE(Driver::wait_until(toolkit_dark));
        d.exec("window.location.href = 'corvantile://theme/light';");
        EXPECT_TRUE(d.until("!" + page_dark));
        EXPECT_TRUE(Driver::wait_until([&] { return !toolkit_dark(); }));

        // A program the application opens still gets the variable as the user set it.
        const std::string outside = other_origin_url("/other.html?from=theme");
        d.exec("window.open(" + to_compact(Json(outside)) + ");");
        ASSERT_TRUE(Driver::wait_until([&] { return !test_support::read_file(record).empty(); }));
        EXPECT_EQ(test_support::read_file(record), "Adwaita:dark " + outside + "\n");
    });
}

// The web processes of this application (its descendants named so).
std::vector<pid_t> web_processes() {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> name;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* entry = ::readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            pid_t ppid = 0;
            rest >> state >> ppid;
            parent[pid] = ppid;
            name[pid] = line.substr(line.find('(') + 1, close - line.find('(') - 1);
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found;
    for (const auto& [pid, comm] : name) {
        if (comm.rfind("WebKitWebProces", 0) != 0)
            continue;
        for (pid_t up = parent[pid]; up > 1; up = parent[up])
            if (up == ::getpid()) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

// Ends the page's web process the hard way, as a crash does.
void kill_web_processes() {
    const auto pids = web_processes();
    ASSERT_FALSE(pids.empty());
    for (pid_t pid : pids)
        ::kill(pid, SIGKILL);
}

TEST(Gui, APageWhoseWebProcessEndedIsLoadedAgainOnceThenCtrlRAndDeepLinksLoadIt) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        ASSERT_TRUE(Driver::wait_until([] { return loads() == 1; }));
        // Each end below comes "soon" after the first reload however slow the machine is.
        d.on_main([&] { d.launch().main_page.web_process.set_interval(std::chrono::hours(1)); });
        d.exec("window.sameDocument = 'yes';");
        const std::string ended = "navigation: web process ended (crashed)";
        auto ends = [&] { return count_lines(log_lines(), ended); };
        // Nothing is loading and the view shows no document: the page was left as it is.
        auto left_blank = [&] {
            return d.on_main([&] {
                return !webkit_web_view_is_loading(gtk_main(d).web_view()) &&
                       d.main_window().url().empty();
            });
        };

        // The first end loads the application's address again, as a new document.
        kill_web_processes();
        ASSERT_TRUE(Driver::wait_until([&] { return ends() == 1 && loads() == 2; }));
        EXPECT_TRUE(d.until(std::string(kTestPageReady) + " && window.sameDocument === undefined"));
        EXPECT_EQ(d.on_main([&] { return d.main_window().url(); }), app_origin_url("/"));
        // The new web process has its own way to the bridge: a call is answered.
        d.exec("call('after', 'no_such_command', {})");
        EXPECT_EQ(d.wait_for_page("window.results.after"),
                  (Json{{"ok", false}, {"error", "Command no_such_command not allowed by ACL"}}));

        // Another end within ten seconds (a page that brings the engine down as it loads) is
        // left as it is: the handler has run once its line is there.
        kill_web_processes();
        ASSERT_TRUE(Driver::wait_until([&] { return ends() == 2; }));
        EXPECT_TRUE(left_blank());
        EXPECT_EQ(loads(), 2u);

        // Ctrl+R brings the dead page back.
        press_key(d, GDK_KEY_r, GDK_CONTROL_MASK);
        EXPECT_TRUE(Driver::wait_until([&] { return loads() == 3; }));
        EXPECT_EQ(d.on_main([&] { return d.main_window().url(); }), app_origin_url("/"));

        // Still within ten seconds of the reload: left as it is, and a deep link then loads
        // its page directly.
        kill_web_processes();
        ASSERT_TRUE(Driver::wait_until([&] { return ends() == 3; }));
        EXPECT_TRUE(left_blank());
        EXPECT_EQ(launch_second_instance({"corvantile://auth/callback?code=9"}), 0);
        EXPECT_TRUE(Driver::wait_until([&] {
            return loads() == 4 && d.on_main([&] { return d.main_window().url(); }) ==
                                       app_origin_url("/auth/callback?code=9");
        }));
    });
}

} // namespace
} // namespace corvantile::gui_test
