// Links and loads that leave the application, in the real application with real failing
// sites: a refused loopback port the engine really connects to, a name that cannot resolve, a
// certificate nobody trusts, a redirect to a data: address, a site that asks for a password
// and one that does not answer (see app_test.cpp for the rig).
#include "driver.hpp"

#include "platform/gtk/main_window.hpp"
#include "shell/launch_state.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace corvantile::gui_test {
namespace {

constexpr const char* kTestPageReady =
    "typeof window.call === 'function' && document.readyState === 'complete'";

// The web view's own window: where the X server delivers a click on the page.
GtkWidget* web_view_of(Driver& d) {
    auto* window = dynamic_cast<platform::gtk::GtkMainWindow*>(&d.main_window());
    return window ? GTK_WIDGET(window->web_view()) : nullptr;
}

// Presses and releases the primary button over the middle of the element that `selector`
// finds, as the X server would deliver a person's click: the page sees a trusted click.
void click(Driver& d, const std::string& selector) {
    auto box = d.eval("(() => { const r = document.querySelector(" + to_compact(Json(selector)) +
                      ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / "
                      "2]; })()");
    ASSERT_TRUE(box) << box.error();
    const double x = (*box)[0].get<double>(), y = (*box)[1].get<double>();
    d.on_main([&] {
        GtkWidget* view = web_view_of(d);
        GdkWindow* window = gtk_widget_get_window(view);
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
        int origin_x = 0, origin_y = 0;
        gdk_window_get_origin(window, &origin_x, &origin_y);
        for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            if (type == GDK_MOTION_NOTIFY) {
                event->motion.window = GDK_WINDOW(g_object_ref(window));
                event->motion.send_event = TRUE;
                event->motion.time = GDK_CURRENT_TIME;
                event->motion.x = x;
                event->motion.y = y;
                event->motion.x_root = origin_x + x;
                event->motion.y_root = origin_y + y;
            } else {
                event->button.window = GDK_WINDOW(g_object_ref(window));
                event->button.send_event = TRUE;
                event->button.time = GDK_CURRENT_TIME;
                event->button.x = x;
                event->button.y = y;
                event->button.x_root = origin_x + x;
                event->button.y_root = origin_y + y;
                event->button.button = GDK_BUTTON_PRIMARY;
                event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
            }
            gdk_event_set_device(event, gdk_seat_get_pointer(seat));
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
    });
}

// Adds a link to the page; `attributes` go into the tag as they stand.
void add_link(Driver& d, const std::string& id, const std::string& href,
              const std::string& attributes = "") {
    d.exec("document.body.insertAdjacentHTML('afterbegin', " +
           to_compact(Json("<p><a id=\"" + id + "\" href=\"" + href + "\" " + attributes +
                           " style=\"font-size:24px\">" + id + "</a></p>")) +
           ");"
           "document.getElementById(" +
           to_compact(Json(id)) +
           ").addEventListener('click', (event) => {"
           "  seen.clicks.push(event.target.id + (event.defaultPrevented ? ' prevented' : '') +"
           "                   (event.isTrusted ? '' : ' untrusted')); });");
}

bool has_hit(const std::string& path) {
    for (const auto& hit : server_hits())
        if (hit.ends_with(" " + path))
            return true;
    return false;
}

// Whether a widget shows inside the web view (WebKitGTK puts its credential prompt there).
bool web_view_shows_a_child(Driver& d) {
    return d.on_main([&] {
        bool found = false;
        gtk_container_forall(
            GTK_CONTAINER(web_view_of(d)),
            [](GtkWidget* child, gpointer data) {
                if (gtk_widget_get_visible(child))
                    *static_cast<bool*>(data) = true;
            },
            &found);
        return found;
    });
}

// The addresses of the documents the web view commits while this lives.
class CommittedDocuments {
public:
    explicit CommittedDocuments(Driver& d) : m_d(d) {
        m_d.on_main([&] {
            m_handler = g_signal_connect(web_view_of(m_d), "load-changed",
                                         G_CALLBACK(on_load_changed), &m_seen);
        });
    }
    ~CommittedDocuments() {
        m_d.on_main([&] { g_signal_handler_disconnect(web_view_of(m_d), m_handler); });
    }
    CommittedDocuments(const CommittedDocuments&) = delete;
    CommittedDocuments& operator=(const CommittedDocuments&) = delete;

    std::vector<std::string> now() {
        return m_d.on_main([&] { return m_seen; });
    }
    void clear() {
        m_d.on_main([&] { m_seen.clear(); });
    }

private:
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                std::vector<std::string>* seen) {
        if (event == WEBKIT_LOAD_COMMITTED)
            seen->push_back(webkit_web_view_get_uri(view));
    }

    Driver& m_d;
    std::vector<std::string> m_seen; // the main thread's
    gulong m_handler = 0;
};

} // namespace

TEST(Gui, OutsideLoadsThatFailLeaveThePageAndOpenOutside) {
    const std::string record = install_recording_browser();
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const std::string refused = "https://127.0.0.1:" + std::to_string(refusing.port()) + "/refused";
    struct Row {
        std::string navigate_to;
        std::string opened;
    };
    const Row rows[] = {
        {refused, refused},
        {"https://corvantile-test.invalid/x", "https://corvantile-test.invalid/x"},
        // The rig's certificate is trusted for 127.0.0.1 only.
        {"https://localhost:" + other_port() + "/other.html",
         "https://localhost:" + other_port() + "/other.html"},
        {other_origin_url("/redirect?to=data:text/html,replaced"),
         other_origin_url("/redirect?to=data:text/html,replaced")},
        {other_origin_url("/auth"), other_origin_url("/auth")},
        // An address of the application that sends the page to a site that cannot be reached.
        {app_origin_url("/redirect?to=" + refused), refused},
    };
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        d.exec("window.sameDocument = 'yes';");
        std::size_t opened = 0;
        for (const auto& row : rows) {
            SCOPED_TRACE(row.navigate_to);
            d.exec("window.location.href = " + to_compact(Json(row.navigate_to)) + ";");
            ASSERT_TRUE(Driver::wait_until([&] { return lines_of(record).size() == opened + 1; }));
            EXPECT_EQ(lines_of(record)[opened], row.opened);
            ++opened;
        }
        // A request of the page that a site challenges fails without a prompt.
        d.exec("fetch('/auth').then((r) => { window.challenged = 'answered ' + r.status; },"
               "  (e) => { window.challenged = 'failed'; }); 0");
        EXPECT_EQ(d.wait_for_page("window.challenged"), "failed");

        EXPECT_FALSE(web_view_shows_a_child(d));
        EXPECT_EQ(*d.eval("window.sameDocument"), "yes");
        EXPECT_EQ(d.on_main([&] { return d.main_window().url(); }), app_origin_url("/"));
        EXPECT_EQ(count_lines(log_lines(), "main document loaded"), 1u);
        EXPECT_EQ(lines_of(record).size(), std::size(rows));
    });
}

// The engine refuses a redirect to a data: or about: address itself, and commits an empty
// document of the redirecting site in the page's place without asking; here that happens before
// the window's stop reaches it.
TEST(Gui, AnOutsideLoadThatCommitsBeforeItsStopGivesThePageBack) {
    const std::string record = install_recording_browser();
    const std::string rows[] = {other_origin_url("/redirect?to=data:text/html,replaced"),
                                other_origin_url("/redirect?to=about:blank")};
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        CommittedDocuments committed(d);
        std::size_t opened = 0;
        for (const auto& outside : rows) {
            SCOPED_TRACE(outside);
            committed.clear();
            {
                HeldUpAfterDecisions held(d, WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION, 300ms);
                d.exec("window.location.href = " + to_compact(Json(outside)) + ";");
                ASSERT_TRUE(
                    Driver::wait_until([&] { return lines_of(record).size() == opened + 1; }));
            }
            EXPECT_EQ(lines_of(record)[opened], outside);
            ++opened;
            ASSERT_TRUE(Driver::wait_until([&] { return committed.now().size() == 2; }));
            // The engine did commit the other site's document, and the window went back.
            EXPECT_EQ(committed.now(), (std::vector<std::string>{outside, app_origin_url("/")}));
            ASSERT_TRUE(d.until(kTestPageReady));
            EXPECT_EQ(*d.eval("location.href"), app_origin_url("/"));
            EXPECT_EQ(d.on_main([&] { return d.main_window().url(); }), app_origin_url("/"));
        }
        EXPECT_EQ(lines_of(record).size(), std::size(rows));
    });
}

// The same, when the stopped load is the window's first: the application's own address sends it
// to another site at once (as a sign-in can), and there is no page to go back to.
TEST(Gui, AFirstLoadThatCommitsBeforeItsStopLeavesAnEmptyPage) {
    const std::string record = install_recording_browser();
    const std::string outside = other_origin_url("/redirect?to=data:text/html,replaced");
    // Each GUI test runs in a process of its own.
    ASSERT_EQ(setenv("CORVANTILE_TEST_PRODUCTION_URL",
                     app_origin_url("/redirect?to=" + outside).c_str(), 1),
              0);
    std::unique_ptr<HeldUpAfterDecisions> held;
    LaunchOptions options;
    options.subsystems = [&](Subsystems&) {
        held = std::make_unique<HeldUpAfterDecisions>(WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION,
                                                      300ms);
    };
    Driver::run(options, [&](Driver& d) {
        ASSERT_TRUE(Driver::wait_until([&] { return !lines_of(record).empty(); }));
        const auto shows = [&] {
            return d.on_main([&] {
                WebKitWebView* view = WEBKIT_WEB_VIEW(web_view_of(d));
                WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(
                    webkit_web_view_get_back_forward_list(view));
                const char* uri = webkit_web_view_get_uri(view);
                return std::vector<std::string>{
                    uri ? uri : "", back ? webkit_back_forward_list_item_get_uri(back) : "",
                    webkit_web_view_is_loading(view) ? "loading" : "loaded"};
            });
        };
        // The engine did commit the other site's document, and the window left it.
        EXPECT_TRUE(Driver::wait_until([&] {
            return shows() == std::vector<std::string>{"about:blank", outside, "loaded"};
        })) << testing::PrintToString(shows());
        d.on_main([&] { held.reset(); });
        EXPECT_EQ(lines_of(record), std::vector<std::string>{outside});
        // The empty page is not the application's: it is not reported as loaded, so what waits
        // for the page (a notification's click) waits on. The sign-in link that the other site
        // sends back then loads the application's page.
        EXPECT_EQ(count_lines(log_lines(), "main document loaded"), 0u);
        EXPECT_FALSE(d.on_main([&] { return d.launch().main_page.page_ready.load(); }));
        EXPECT_EQ(launch_second_instance({"corvantile://auth/callback?code=9"}), 0);
        EXPECT_TRUE(Driver::wait_until([&] {
            return count_lines(log_lines(), "main document loaded") == 1 && d.on_main([&] {
                return d.main_window().url();
            }) == app_origin_url("/auth/callback?code=9");
        }));
    });
}

TEST(Gui, ClickOnALinkToAnotherSiteOpensItBeforeAnyNavigation) {
    const std::string record = install_recording_browser();
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        ASSERT_TRUE(watch_page(d, "click"));
        const std::string outside = other_origin_url("/other.html?from=click");
        // A site that takes its time: the page must reach its own server meanwhile.
        const std::string slow = other_origin_url("/hold/slow-site");
        add_link(d, "outside", outside);
        add_link(d, "slow", slow);

        click(d, "#outside");
        ASSERT_TRUE(Driver::wait_until([&] { return lines_of(record).size() == 1; }));
        EXPECT_EQ(lines_of(record)[0], outside);
        click(d, "#slow");
        ASSERT_TRUE(Driver::wait_until([&] { return lines_of(record).size() == 2; }));
        EXPECT_EQ(lines_of(record)[1], slow);
        d.exec("fetch('/frame.html').then((r) => { window.ownServer = r.status; },"
               "  () => { window.ownServer = 'failed'; }); 0");
        EXPECT_EQ(d.wait_for_page("window.ownServer"), 200);

        // The page's own listener saw a person's click it did not prevent.
        EXPECT_EQ(*d.eval("seen.clicks"), (Json{"outside", "slow"}));
        // Nothing of the page was disturbed: no beforeunload, the held requests and the
        // stream still open, and they complete and deliver once the server lets them.
        EXPECT_EQ(*d.eval("[seen.beforeunload, seen.fetch, seen.xhr, stream.readyState]"),
                  (Json{0, "pending", "pending", 1}));
        ask_server(d, "/release/click-fetch");
        ask_server(d, "/release/click-xhr");
        ask_server(d, "/emit/click");
        EXPECT_TRUE(d.until("seen.fetch === 'released click-fetch' && "
                            "seen.xhr === 'released click-xhr' && seen.events.includes('1')"));
        const int ticks = d.eval("seen.ticks")->get<int>();
        EXPECT_TRUE(d.until("seen.ticks > " + std::to_string(ticks)));
        EXPECT_EQ(*d.eval("window.sameDocument"), "yes");
        EXPECT_EQ(count_lines(log_lines(), "main document loaded"), 1u);
        // The browser sends the request, once; the application never did.
        EXPECT_FALSE(has_hit("/other.html?from=click"));
        EXPECT_FALSE(has_hit("/hold/slow-site"));
    });
}

TEST(Gui, ClicksThePageKeepsOrAimsAtAFrameAreNotHandedOut) {
    const std::string record = install_recording_browser();
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        ASSERT_TRUE(watch_page(d, "kept"));
        d.exec("const named = document.createElement('iframe'); named.name = 'framed';"
               "named.src = '/frame.html'; document.body.appendChild(named);");
        ASSERT_TRUE(d.until("frames.framed && frames.framed.seen"));
        add_link(d, "prevented", other_origin_url("/other.html?from=prevented"));
        add_link(d, "late", other_origin_url("/other.html?from=late"));
        add_link(d, "framed", other_origin_url("/frame.html?from=framed"), "target=\"framed\"");
        add_link(d, "plain", other_origin_url("/other.html?from=plain"));
        d.exec("document.getElementById('prevented').addEventListener('click',"
               "  (event) => event.preventDefault());"
               // Added by the page long after the bridge's own listeners, on the window.
               "window.addEventListener('click', (event) => {"
               "  if (event.target.id === 'late') event.preventDefault(); });");

        click(d, "#prevented");
        click(d, "#late");
        click(d, "#framed");
        // The frame navigates: it is on another origin now.
        EXPECT_TRUE(d.until("(() => { try { return !frames.framed.location.href; } catch (e) { "
                            "return e.name === 'SecurityError'; } })()"));
        // The barrier: the last click is handed out, so the ones before it were not.
        click(d, "#plain");
        ASSERT_TRUE(Driver::wait_until([&] { return !lines_of(record).empty(); }));
        EXPECT_EQ(lines_of(record),
                  (std::vector<std::string>{other_origin_url("/other.html?from=plain")}));
        EXPECT_EQ(*d.eval("seen.clicks"), (Json{"prevented", "late", "framed", "plain"}));
        EXPECT_EQ(*d.eval("[seen.beforeunload, seen.fetch, window.sameDocument]"),
                  (Json{0, "pending", "yes"}));
        ask_server(d, "/release/kept-fetch");
        ask_server(d, "/release/kept-xhr");
    });
}

TEST(Gui, ScriptNavigationsAndFormsToAnotherSiteAreStoppedAndOpened) {
    const std::string record = install_recording_browser();
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        ASSERT_TRUE(watch_page(d, "script"));
        // The address the page asked for opens, not the one it was redirected to.
        const std::string asked =
            other_origin_url("/redirect?to=" + other_origin_url("/other.html?from=script"));
        d.exec("location.href = " + to_compact(Json(asked)) + ";");
        ASSERT_TRUE(Driver::wait_until([&] { return lines_of(record).size() == 1; }));
        EXPECT_EQ(lines_of(record)[0], asked);

        // What the page sees: beforeunload, its requests in flight failed, its event stream
        // silent (still open to the page, but nothing more arrives), its document, globals
        // and timers unchanged, and its server reachable again at once.
        EXPECT_TRUE(d.until("seen.fetch !== 'pending' && seen.xhr !== 'pending'"));
        EXPECT_EQ(*d.eval("[seen.beforeunload, seen.fetch, seen.xhr]"),
                  (Json{1, "failed: TypeError: Load failed", "error"}));
        d.exec("fetch('/frame.html').then((r) => { window.ownServer = r.status; },"
               "  () => { window.ownServer = 'failed'; }); 0");
        EXPECT_EQ(d.wait_for_page("window.ownServer"), 200);
        d.exec("window.streamBefore = seen.events.length; window.fresh = [];"
               "const again = new EventSource('/events/script');"
               "again.onmessage = (event) => { fresh.push(event.data); };");
        ask_server(d, "/emit/script");
        // The barrier: a stream opened afterwards gets the event the old one never does.
        EXPECT_TRUE(d.until("fresh.length > 0"));
        EXPECT_EQ(*d.eval("[stream.readyState, seen.events.length === streamBefore]"),
                  (Json{1, true}));
        const int ticks = d.eval("seen.ticks")->get<int>();
        EXPECT_TRUE(d.until("seen.ticks > " + std::to_string(ticks)));
        EXPECT_EQ(*d.eval("window.sameDocument"), "yes");

        // A form: its address opens (as a plain address: the browser cannot send the body).
        const std::string action = other_origin_url("/posted?from=form");
        d.exec("const form = document.createElement('form'); form.method = 'post';"
               "form.action = " +
               to_compact(Json(action)) +
               "; form.innerHTML = '<input name=secret value=x>';"
               "document.body.appendChild(form); form.submit();");
        ASSERT_TRUE(Driver::wait_until([&] { return lines_of(record).size() == 2; }));
        EXPECT_EQ(lines_of(record)[1], action);
        EXPECT_EQ(*d.eval("[seen.beforeunload, window.sameDocument]"), (Json{2, "yes"}));
        EXPECT_EQ(count_lines(log_lines(), "main document loaded"), 1u);
        EXPECT_EQ(d.on_main([&] { return d.main_window().url(); }), app_origin_url("/"));
    });
}

} // namespace corvantile::gui_test
