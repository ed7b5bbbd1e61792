// The notifier against a notification server written for these tests that speaks the real
// protocol (org.freedesktop.Notifications) on a D-Bus daemon of the test's own: one that
// answers, one that takes markup in bodies, one that never answers, as a stopped or hung server
// does, and one that restarts.
#include "platform/linux/dbus_notifier.hpp"

#include "test_support/markup_text.hpp"
#include "test_support/private_bus.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <gio/gio.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using platform::linux_desktop::DbusNotifier;
using platform::linux_desktop::NotifierLimits;

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// Runs this thread's main context until `done` holds; the limit only keeps a broken test from
// hanging.
template <class F> bool iterate_until(F done) {
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// A notification server on a bus of the test's own, served from this thread's main context.
class StandInServer {
public:
    struct Received {
        std::string title;
        std::string body;
        std::vector<std::string> actions;
        bool picture = false;
    };

    explicit StandInServer(std::vector<std::string> capabilities)
        : m_bus(m_dir.path(), "/usr/share/dbus-1/session.conf"),
          m_capabilities(std::move(capabilities)) {
        if (m_bus.connection())
            come_up();
    }
    ~StandInServer() { go_away(); }
    StandInServer(const StandInServer&) = delete;
    StandInServer& operator=(const StandInServer&) = delete;

    bool up() const { return m_up; }
    const std::string& address() const { return m_bus.address(); }
    // Takes every call and never answers it, as a stopped server does.
    bool answers = true;
    const std::vector<Received>& received() const { return m_received; }
    std::size_t capability_questions() const { return m_capability_questions; }
    std::size_t held() const { return m_held.size(); }

    // Sent to every connection on the bus, as some servers do (GNOME Shell's among them), not
    // only to the program the notification belongs to.
    void emit(const char* signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(m_connection.get(), nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", signal, parameters, nullptr);
        g_dbus_connection_flush_sync(m_connection.get(), nullptr, nullptr);
    }

    // The server ends (its connection and name go) and a new one takes the name, offering
    // `capabilities` and numbering its notifications from 1 again, as a restarted server does.
    bool restart(std::vector<std::string> capabilities) {
        go_away();
        m_capabilities = std::move(capabilities);
        m_first = m_received.size();
        return come_up();
    }

private:
    bool come_up() {
        m_connection = platform::gtk::GObjectPtr<GDBusConnection>::adopt(
            g_dbus_connection_new_for_address_sync(
                m_bus.address().c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr));
        if (!m_connection)
            return m_up = false;
        g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&StandInServer::on_call, nullptr, nullptr, {}};
        m_object =
            g_dbus_connection_register_object(m_connection.get(), "/org/freedesktop/Notifications",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_autoptr(GVariant) owned = g_dbus_connection_call_sync(
            m_connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 0u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
        return m_up = m_object != 0 && owned;
    }

    void go_away() {
        for (auto* call : m_held)
            g_object_unref(call);
        m_held.clear();
        if (m_object)
            g_dbus_connection_unregister_object(m_connection.get(), std::exchange(m_object, 0));
        if (m_connection)
            g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
        m_connection = {};
        m_up = false;
    }

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto& server = *static_cast<StandInServer*>(data);
        const std::string name = method;
        if (name == "GetCapabilities")
            ++server.m_capability_questions;
        if (name == "Notify") {
            const gchar *app, *icon, *title, *body;
            guint32 replaces;
            g_autoptr(GVariantIter) actions = nullptr;
            g_autoptr(GVariant) hints = nullptr;
            gint32 timeout;
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body,
                          &actions, &hints, &timeout);
            Received got{title, body, {}, false};
            const gchar* action = nullptr;
            while (g_variant_iter_next(actions, "&s", &action))
                got.actions.emplace_back(action);
            got.picture = g_variant_lookup_value(hints, "image-data", nullptr) != nullptr;
            server.m_received.push_back(std::move(got));
        }
        if (!server.answers) {
            // The handler owns the invocation until it answers: kept unanswered, it is
            // released when the server goes.
            server.m_held.push_back(invocation);
            return;
        }
        if (name == "GetCapabilities") {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            for (const auto& capability : server.m_capabilities)
                g_variant_builder_add(&caps, "s", capability.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
        } else {
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(u)", guint32(server.m_received.size() - server.m_first)));
        }
    }

    test_support::TempDir m_dir;
    test_support::PrivateBusDaemon m_bus;
    std::vector<std::string> m_capabilities;
    platform::gtk::GObjectPtr<GDBusConnection> m_connection; // the server's own
    guint m_object = 0;
    std::size_t m_first = 0; // notifications received before this server came up
    bool m_up = false;
    std::vector<Received> m_received;
    std::size_t m_capability_questions = 0;
    std::vector<GDBusMethodInvocation*> m_held;
};

using test_support::markup_as_text;

struct Started {
    std::optional<Result<NotificationServer>> answer;
};

// Starts the notifier and runs this thread's main context until set-up's question has its answer.
bool start(DbusNotifier& notifier, Started& started) {
    notifier.start("com.corvantile.desktop",
                   [&started](Result<NotificationServer> server) { started.answer = server; });
    return iterate_until([&] { return started.answer.has_value(); });
}

TEST(DbusNotifier, BodiesReachAServerThatTakesMarkupAsTheTextTheyAre) {
    const std::vector<std::string> bodies = {
        "<b>x</b> <a href=\"https://example.invalid/\">link</a>", "Fix <Header> & footer",
        "plain, with 'quotes' and \"more\""};
    for (bool markup : {true, false}) {
        std::vector<std::string> capabilities = {"body", "actions"};
        if (markup)
            capabilities.emplace_back("body-markup");
        StandInServer server(capabilities);
        ASSERT_TRUE(server.up());
        DbusNotifier notifier(server.address());
        Started started;
        ASSERT_TRUE(start(notifier, started));
        ASSERT_TRUE(*started.answer);
        EXPECT_TRUE((*started.answer)->answers);
        EXPECT_TRUE((*started.answer)->actions);
        for (const auto& body : bodies)
            notifier.show({"<i>Title</i>", body, {}, {}}, {});
        ASSERT_TRUE(iterate_until([&] { return server.received().size() == bodies.size(); }));
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            const auto& got = server.received()[i];
            EXPECT_EQ(got.title, "<i>Title</i>") << "titles are never markup";
            if (markup)
                EXPECT_EQ(markup_as_text(got.body), bodies[i]) << got.body;
            else
                EXPECT_EQ(got.body, bodies[i]);
        }
    }
}

// A server that takes every call and answers none: each call ends at the time limit, no more
// than the bound wait at once, and the caller never waits.
TEST(DbusNotifier, AServerThatNeverAnswersCostsACallerNothingAndHoldsABoundedNumberOfCalls) {
    StandInServer server({"actions", "body"});
    ASSERT_TRUE(server.up());
    server.answers = false;
    NotifierLimits limits;
    limits.call = 300ms;
    limits.in_flight = 4;
    DbusNotifier notifier(server.address(), limits);
    Started started;
    // Set-up's question goes unanswered: the server counts as absent.
    ASSERT_TRUE(start(notifier, started));
    ASSERT_TRUE(*started.answer);
    EXPECT_FALSE((*started.answer)->answers);

    std::vector<std::string> failures;
    for (int i = 0; i < 6; ++i)
        notifier.show({"N" + std::to_string(i), "", {}, {}},
                      [&failures](std::string error) { failures.push_back(std::move(error)); });
    // The two past the bound are refused at once.
    EXPECT_EQ(failures,
              std::vector<std::string>(
                  2, "the notification server has not answered the last 4 notifications"));
    ASSERT_TRUE(iterate_until([&] { return failures.size() == 6; }));
    for (std::size_t i = 2; i < 6; ++i)
        EXPECT_EQ(failures[i], "the notification server did not answer within 300 ms");
    // Each waited on the question set-up could not get answered, asked again per notification.
    EXPECT_EQ(server.capability_questions(), 5u);
    EXPECT_TRUE(server.received().empty());

    // The server comes back: the next notification goes, and the bound is free again.
    server.answers = true;
    failures.clear();
    notifier.show({"Back", "", {}, {}},
                  [&failures](std::string error) { failures.push_back(std::move(error)); });
    ASSERT_TRUE(iterate_until([&] { return server.received().size() == 1; }));
    EXPECT_EQ(server.received()[0].title, "Back");
    EXPECT_TRUE(failures.empty());
}

TEST(DbusNotifier, AClickBringsItsTokenAndAClosedNotificationIsNoLongerHeard) {
    StandInServer server({"actions", "body"});
    ASSERT_TRUE(server.up());
    DbusNotifier notifier(server.address());
    Started started;
    ASSERT_TRUE(start(notifier, started));
    std::vector<std::optional<std::string>> clicks;
    NotificationRequest request{"Ana", "hi", {}, [&clicks](std::optional<std::string> token) {
                                    clicks.push_back(std::move(token));
                                }};
    notifier.show(request, {});
    notifier.show({"Plain", "", {}, {}}, {});
    ASSERT_TRUE(iterate_until([&] { return server.received().size() == 2; }));
    EXPECT_EQ(server.received()[0].actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_TRUE(server.received()[1].actions.empty());
    // The stand-in numbers its notifications 1, 2, ... in its replies. A server's messages
    // arrive in the order it sent them, so each signal below comes after the reply it needs.

    server.emit("ActivationToken", g_variant_new("(us)", 1u, "token-1"));
    server.emit("ActionInvoked", g_variant_new("(us)", 1u, "default"));
    ASSERT_TRUE(iterate_until([&] { return clicks.size() == 1; }));
    EXPECT_EQ(clicks[0], std::optional<std::string>("token-1"));

    // Another action, then a click without a token.
    server.emit("ActionInvoked", g_variant_new("(us)", 1u, "other"));
    server.emit("ActionInvoked", g_variant_new("(us)", 1u, "default"));
    ASSERT_TRUE(iterate_until([&] { return clicks.size() == 2; }));
    EXPECT_EQ(clicks[1], std::nullopt);

    server.emit("NotificationClosed", g_variant_new("(uu)", 1u, 2u));
    server.emit("ActionInvoked", g_variant_new("(us)", 1u, "default"));
    // A barrier: a click on a notification still open arrives after the one that must not
    // have been heard.
    NotificationRequest later{
        "Later", "", {}, [&clicks](std::optional<std::string>) { clicks.push_back("later"); }};
    notifier.show(later, {});
    ASSERT_TRUE(iterate_until([&] { return server.received().size() == 3; }));
    server.emit("ActionInvoked", g_variant_new("(us)", 3u, "default"));
    ASSERT_TRUE(iterate_until([&] { return clicks.size() == 3; }));
    EXPECT_EQ(clicks[2], std::optional<std::string>("later"));
}

// A server that restarts (a desktop shell restarting, a crash) numbers its notifications from 1
// again, and may offer otherwise. The notifications of the server before are gone with it: a
// click on the new server's first notification, another program's, is not taken for the click on
// ours that had that number; and what the new server offers is asked again.
TEST(DbusNotifier, ANewServerIsNotTakenForTheOneBefore) {
    StandInServer server({"actions", "body"});
    ASSERT_TRUE(server.up());
    DbusNotifier notifier(server.address());
    Started started;
    ASSERT_TRUE(start(notifier, started));
    std::vector<std::string> clicks;
    notifier.show({"Before", "", {}, [&clicks](auto) { clicks.push_back("before"); }}, {});
    ASSERT_TRUE(iterate_until([&] { return server.received().size() == 1; }));

    ASSERT_TRUE(server.restart({"actions", "body", "body-markup"}));
    // Another program's notification is the new server's number 1: its click is sent to all.
    server.emit("ActionInvoked", g_variant_new("(us)", 1u, "default"));
    // A barrier: our next notification, and a click on it, come after.
    notifier.show({"After", "", {}, [&clicks](auto) { clicks.push_back("after"); }}, {});
    ASSERT_TRUE(iterate_until([&] { return server.received().size() == 2; }));
    server.emit("ActionInvoked", g_variant_new("(us)", 1u, "default"));
    ASSERT_TRUE(iterate_until([&] { return !clicks.empty(); }));
    EXPECT_EQ(clicks, std::vector<std::string>{"after"});
    // The notifier has heard of the new server by now (the bus told it before the answer that
    // the click needed): it asks what the new one offers, and sends bodies as markup.
    notifier.show({"Last", "a < b", {}, {}}, {});
    ASSERT_TRUE(iterate_until([&] { return server.received().size() == 3; }));
    EXPECT_EQ(server.received()[2].body, "a &lt; b");
    EXPECT_EQ(server.capability_questions(), 2u);
}

} // namespace
} // namespace corvantile
