/*
 * Checks the sleep inhibitor and the computer name lookup against mock services on a private bus.
 * Each test first asks while the service is absent, then starts the mock and asks the same object
 * again, so the failure or fallback path and the live path are both covered. The inhibitor is
 * driven through RemoteAccessState, and its effect is read back from the mock login manager and
 * from the log.
 */
#include "platform/gtk/system_bus_services.hpp"

#include "base/child_process.hpp"
#include "remote_access/remote_access_state.hpp"
#include "test_support/fixture_home.hpp"
#include "test_support/log_lines.hpp"
#include "test_support/private_bus.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using platform::gtk::GObjectPtr;
using platform::gtk::LogindInhibitor;
using platform::gtk::SystemComputerName;

// A bus of the test's own standing in for the system bus, and stand-in services on it
// (python3-dbusmock). Everything ends with the object.
class PrivateSystemBus {
public:
    // The session configuration lets an ordinary process own any name, which the usual system bus
    // policy denies. The folder is declared before the bus because the bus is built from its path.
    PrivateSystemBus() : m_bus(m_dir.path(), "/usr/share/dbus-1/session.conf") {}

    const std::string& address() const { return m_bus.address(); }
    bool up() const { return m_bus.connection() != nullptr; }

    // Starts a mock with `args` (dbusmock's command line) and waits until `name` is on the bus.
    bool start_mock(const std::vector<std::string>& args, const char* name) {
        std::vector<std::string> all = {"-m", "dbusmock"};
        all.insert(all.end(), args.begin(), args.end());
        // The environment variable points the mock's idea of the system bus at the private daemon;
        // without it the mock would try the machine's real one.
        auto mock = Child::spawn(ChildCommand("/usr/bin/python3")
                                     .args(all)
                                     .set_env("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address())
                                     .stdout_mode(ChildStdio::kNull));
        if (!mock)
            return false;
        m_mocks.push_back(std::move(*mock));
        // A successful spawn only means that Python is starting; the service can be called once
        // its name has an owner.
        return wait_until([&] { return has_owner(name); });
    }

    // Calls a method and hands back the reply (null when the call failed).
    GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                   GVariant* parameters) {
        // The caller owns the reply, hence g_autoptr at the call sites. Floating parameters are
        // consumed by the call.
        return g_dbus_connection_call_sync(m_bus.connection(), name, path, interface, method,
                                           parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000,
                                           nullptr, nullptr);
    }

    // The inhibitors the mock login manager holds, as "what|who|mode".
    std::vector<std::string> inhibitors() {
        std::vector<std::string> out;
        g_autoptr(GVariant) reply =
            call("org.freedesktop.login1", "/org/freedesktop/login1",
                 "org.freedesktop.login1.Manager", "ListInhibitors", nullptr);
        // A failed call must not look like an empty list, or waiting for the inhibitors to be gone
        // would succeed for the wrong reason.
        if (!reply)
            return {"<no answer>"};
        g_autoptr(GVariantIter) iter = nullptr;
        g_variant_get(reply, "(a(ssssuu))", &iter);
        const char *what, *who, *why, *mode;
        guint32 uid, pid;
        // The "&s" strings are borrowed from the reply, so they are copied into the result while
        // it is alive.
        while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
            out.push_back(std::string(what) + "|" + who + "|" + mode);
        return out;
    }

    // A barrier on the services' own state; the limit only keeps a broken test from hanging.
    template <class F> static bool wait_until(F done) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        // The condition is tested before the clock, so one that already holds returns without
        // sleeping.
        while (!done()) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

private:
    bool has_owner(const char* name) {
        g_autoptr(GVariant) reply =
            call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", g_variant_new("(s)", name));
        // Stays false when the call fails, so the waiting loop simply asks again.
        gboolean owned = false;
        if (reply)
            g_variant_get(reply, "(b)", &owned);
        return owned;
    }

    test_support::TempDir m_dir;
    test_support::PrivateBusDaemon m_bus;
    std::vector<Child> m_mocks;
};

using Lines = test_support::LogLines;

TEST(LogindInhibitor, TwoKeepAwakesHoldOneIdleAndSleepInhibitorAndLettingGoClosesIt) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.up());
    LogindInhibitor inhibitor(bus.address());
    Lines log;
    RemoteAccessState state(log.sink(), inhibitor);

    // No login manager on the bus yet: a real refusal, logged, and the slot stays empty.
    state.keep_awake();
    EXPECT_FALSE(state.keeping_awake());

    ASSERT_TRUE(bus.start_mock({"--template", "logind"}, "org.freedesktop.login1"));
    state.keep_awake();
    state.keep_awake();
    EXPECT_TRUE(state.keeping_awake());
    // Two requests, one entry: the second keep_awake() must not take another inhibitor.
    EXPECT_EQ(bus.inhibitors(), std::vector<std::string>{"idle:sleep|Corvantile|block"});

    // Holds are not counted: one release undoes both requests.
    state.stop_keep_awake();
    // The login manager notices a release when the lock's file descriptor closes, which can be
    // after the call has returned, so the list is polled.
    EXPECT_TRUE(PrivateSystemBus::wait_until([&] { return bus.inhibitors().empty(); }));
    state.stop_keep_awake();

    // Taken again after a release: a new hold.
    state.keep_awake();
    EXPECT_EQ(bus.inhibitors(), std::vector<std::string>{"idle:sleep|Corvantile|block"});

    const auto lines = log.lines();
    // The refusal, the first hold and the hold after the release. The repeated keep_awake() and
    // both stops add no line.
    ASSERT_EQ(lines.size(), 3u);
    // rfind from position 0 tests for a prefix; the text after it is the reason for the refusal,
    // which is not pinned down here.
    EXPECT_EQ(lines[0].rfind("remote access: could not keep this computer awake: the login "
                             "manager refused: ",
                             0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1], "remote access: keeping this computer awake");
    EXPECT_EQ(lines[2], "remote access: keeping this computer awake");
}

TEST(SystemComputerName, PrettyHostnameFromHostname1ElseTheLocalFiles) {
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.up());
    test_support::TempDir dir;
    const std::string machine_info = dir.path() + "/machine-info";
    test_support::write_file(machine_info, "PRETTY_HOSTNAME=\"From the file\"\n");
    SystemComputerName names(bus.address(), machine_info);
    // No hostname1 on the bus: the file.
    EXPECT_EQ(names.computer_name(), "From the file");

    ASSERT_TRUE(bus.start_mock({"--system", "org.freedesktop.hostname1",
                                "/org/freedesktop/hostname1", "org.freedesktop.hostname1"},
                               "org.freedesktop.hostname1"));
    // The mock starts as a bare object, so the property has to be added before there is a name to
    // read.
    g_autoptr(GVariant) added =
        bus.call("org.freedesktop.hostname1", "/org/freedesktop/hostname1",
                 "org.freedesktop.DBus.Mock", "AddProperty",
                 g_variant_new("(ssv)", "org.freedesktop.hostname1", "PrettyHostname",
                               g_variant_new_string("Ada's desk")));
    ASSERT_TRUE(added);
    // The file still says "From the file", so this shows that the service takes precedence and
    // that the earlier answer was not kept.
    EXPECT_EQ(names.computer_name(), "Ada's desk");
}

} // namespace
} // namespace corvantile
