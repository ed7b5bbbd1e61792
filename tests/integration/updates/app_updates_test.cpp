/*
 * Drives AppUpdates through its checks, announcements, installs and throttle against a loopback
 * server, with the clock, the tasks and the main thread in the test's hands. The usual path starts
 * with offer(), which publishes a signed archive and a manifest; a call on updates then queues a
 * task, run_tasks() does its network and disk work, and run_main_thread() delivers what that work
 * posted. Assertions between these steps pin down which step has which effect. The tests without
 * the fixture race two threads on one CheckThrottle and compare the announcement script as text.
 */
#include "updates/app_updates.hpp"

#include "test_support/fake_platform.hpp"
#include "update_fixture.hpp"

#include <barrier>
#include <deque>
#include <gtest/gtest.h>
#include <thread>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::file_member;
using test_support::InstalledCopy;
using test_support::make_archive;
using test_support::MinisignSigner;
using test_support::UpdateServer;
using Clock = std::chrono::steady_clock;

// The parts are joined without JSON escaping, so arguments must hold no quotes or backslashes.
std::string manifest_json(const std::string& version, const std::string& url,
                          const std::string& signature) {
    return R"({"version":")" + version + R"(","platforms":{"linux-x86_64":{"url":")" + url +
           R"(","signature":")" + signature + R"("}}})";
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character further on, not after the match, so overlapping matches
    // count too: "aa" is found twice in "aaa". An empty text gives 0 for a part that is not empty.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// An AppUpdates over a loopback server, a test key, an installation of 0.9.13 and a clock the
// test moves. Tasks are held until the test runs them, and so are closures for the main
// thread, so that every step happens where the test says.
class AppUpdatesTest : public ::testing::Test {
public:
    // The closures in the settings capture this and read the fixture's members at each call, so a
    // test may move now or replace wait after construction.
    AppUpdatesTest() {
        platform::WindowSpec main;
        main.label = "main";
        EXPECT_TRUE(app.create_window(std::move(main)));
        UpdatesSettings settings;
        settings.endpoint = server.url("/latest.json");
        settings.public_key = signer.public_key_setting();
        settings.ca_file = server.ca_file();
        settings.executable = installed.executable();
        settings.running = ReleaseVersion{0, 9, 13};
        settings.user_agent = "corvantile-updater/0.9.13";
        settings.make_client = make_https_client;
        settings.clock = [this] { return now; };
        settings.spawn = [this](std::string, std::function<void()> body) {
            tasks.push_back(std::move(body));
        };
        settings.post_to_main = [this](std::function<void()> fn) {
            main_thread.push_back(std::move(fn));
        };
        // Calls the member of the same name, whatever it holds by then. Its default returns false,
        // which ends the update loop at its first wait.
        settings.wait = [this](std::chrono::seconds period) { return wait(period); };
        updates = std::make_unique<AppUpdates>(std::move(settings));
    }

    // The signature covers the archive's bytes and a comment naming version and platform, such as
    // "corvantile 1.0.0 linux-x86_64". Both files keep the same names on the server, so a later
    // offer replaces the earlier one.
    void offer(const std::string& version) {
        const std::string archive =
            make_archive({file_member("bin/corvantile", "#!/bin/sh\n", 0755)});
        server.put("corvantile.tar.gz", archive);
        server.put("latest.json",
                   manifest_json(version, server.url("/corvantile.tar.gz"),
                                 MinisignSigner::base64(signer.sign(
                                     archive, "corvantile " + version + " linux-x86_64"))));
    }
    // Runs until the queue is empty, including tasks that a running task adds. Each one is taken
    // off the queue before it runs, so the deque may change under it.
    void run_tasks() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    void run_main_thread() {
        while (!main_thread.empty()) {
            auto fn = std::move(main_thread.front());
            main_thread.pop_front();
            fn();
        }
    }
    std::vector<std::string>& scripts() { return app.fake("main")->scripts; }

    Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    std::function<bool(std::chrono::seconds)> wait = [](std::chrono::seconds) { return false; };
    UpdateServer server;
    MinisignSigner signer;
    InstalledCopy installed;
    test_support::FakeApp app;
    std::deque<std::function<void()>> tasks;
    std::deque<std::function<void()>> main_thread;
    // Declared last and so destroyed first, while the queues, the clock value and the server its
    // settings refer to still exist.
    std::unique_ptr<AppUpdates> updates;
};

TEST_F(AppUpdatesTest, NewerVersionIsHeldAndAnnounced) {
    offer("1.0.0");
    updates->check_for_update(app);
    run_tasks();
    EXPECT_EQ(updates->pending_update(), "1.0.0");
    EXPECT_TRUE(scripts().empty()); // announced on the main thread only
    run_main_thread();
    EXPECT_EQ(scripts(), std::vector<std::string>{update_announcement_script("1.0.0")});
}

// The two equal scripts have different sources: the first check's closure, run by
// run_main_thread(), and the direct announce_update() call, which needs no closure to be run.
TEST_F(AppUpdatesTest, EveryLoadedPageHearsOfTheHeldVersion) {
    offer("1.0.0");
    updates->check_for_update(app);
    run_tasks();
    run_main_thread();
    // A later check that finds nothing newer keeps what was found.
    offer("0.9.13");
    updates->check_for_update(app);
    run_tasks();
    updates->announce_update(app);
    EXPECT_EQ(scripts(), std::vector<std::string>(2, update_announcement_script("1.0.0")));
}

// In turn the manifests name the running version, an older one, no version and one with only two
// parts. 0.9.2 is older than 0.9.13 by number although it sorts after it as text. The four logged
// requests show that each manifest was fetched and then turned down.
TEST_F(AppUpdatesTest, NothingIsHeldOrAnnouncedWithoutANewerVersion) {
    for (const std::string& manifest :
         {manifest_json("0.9.13", server.url("/a.tar.gz"), "c2ln"),
          manifest_json("0.9.2", server.url("/a.tar.gz"), "c2ln"), std::string("{}"),
          manifest_json("1.0", server.url("/a.tar.gz"), "c2ln")}) {
        server.put("latest.json", manifest);
        updates->check_for_update(app);
        run_tasks();
        run_main_thread();
        updates->announce_update(app);
    }
    EXPECT_EQ(updates->pending_update(), std::nullopt);
    EXPECT_TRUE(scripts().empty());
    EXPECT_EQ(count_of(server.requests(), "/latest.json"), 4u);
}

TEST_F(AppUpdatesTest, NoUserInstallationMeansNoCheck) {
    offer("1.0.0");
    UpdatesSettings settings;
    settings.endpoint = server.url("/latest.json");
    settings.public_key = signer.public_key_setting();
    settings.ca_file = server.ca_file();
    settings.executable = "/proc/self/exe"; // the test binary, in no versions/ folder
    // Runs the body at once, so work started by either call would show in the assertions without a
    // run_tasks().
    settings.spawn = [](std::string, std::function<void()> body) { body(); };
    settings.post_to_main = [this](std::function<void()> fn) {
        main_thread.push_back(std::move(fn));
    };
    AppUpdates packaged(std::move(settings));
    packaged.check_for_update(app);
    packaged.install_update(app);
    EXPECT_EQ(packaged.pending_update(), std::nullopt);
    EXPECT_EQ(packaged.restart_executable(), std::nullopt);
    EXPECT_TRUE(main_thread.empty());
    EXPECT_EQ(server.requests(), "");
}

// No check comes first: install_update() finds the version itself. The path to restart into is
// known as soon as the task ends, while quitting waits for the closure on the main thread.
TEST_F(AppUpdatesTest, PingInstallsSwitchesAndRestartsOnce) {
    offer("1.0.0");
    updates->install_update(app);
    updates->install_update(app); // a second ping while the first install runs
    EXPECT_EQ(tasks.size(), 1u);
    run_tasks();
    EXPECT_EQ(installed.current(), "versions/1.0.0");
    EXPECT_EQ(updates->restart_executable(), installed.executable("1.0.0"));
    EXPECT_EQ(count_of(server.requests(), "/corvantile.tar.gz"), 1u);
    EXPECT_EQ(main_thread.size(), 1u);
    EXPECT_FALSE(app.quit_called);
    run_main_thread();
    EXPECT_TRUE(app.quit_called);
}

TEST_F(AppUpdatesTest, FailedInstallLetsThePageAskAgain) {
    offer("1.0.0");
    // Replaces only the archive, so the manifest's signature no longer fits the bytes that are
    // downloaded.
    server.put("corvantile.tar.gz", "not the signed archive");
    updates->install_update(app);
    run_tasks();
    EXPECT_EQ(installed.current(), "versions/0.9.13");
    EXPECT_EQ(updates->restart_executable(), std::nullopt);
    EXPECT_TRUE(main_thread.empty());

    // Puts the signed archive back. The second install gets through only if the failed one gave up
    // its claim; otherwise it would be ignored like the second ping in the test above.
    offer("1.0.0");
    updates->install_update(app);
    run_tasks();
    EXPECT_EQ(installed.current(), "versions/1.0.0");
    EXPECT_EQ(main_thread.size(), 1u);
}

TEST_F(AppUpdatesTest, PingWithNothingNewerDoesNothing) {
    offer("0.9.13");
    updates->install_update(app);
    run_tasks();
    EXPECT_EQ(installed.current(), "versions/0.9.13");
    EXPECT_EQ(count_of(server.requests(), "/corvantile.tar.gz"), 0u);
    EXPECT_TRUE(main_thread.empty());
}

// Refused calls must not restart the half hour: the one at 1860 s comes 61 s after a refusal but
// 1860 s after the last accepted call, so it is due. The next period counts from there, refusing
// 3659 s and accepting 3660 s, exactly 1800 s later.
TEST_F(AppUpdatesTest, ThrottleAcceptsOneCheckPerHalfHour) {
    struct Step {
        std::chrono::seconds at;
        bool due;
    };
    for (const Step step :
         {Step{0s, true}, Step{600s, false}, Step{1799s, false}, Step{1860s, true},
          Step{1860s + 1799s, false}, Step{1860s + 1800s, true}}) {
        now = start + step.at;
        EXPECT_EQ(updates->update_check_due(), step.due) << step.at.count();
    }
}

TEST(CheckThrottle, TwoCallersAtOnceGetOneTrue) {
    for (int round = 0; round < 50; ++round) {
        // Each round needs a new throttle, since its first call is the one that is due. The clock
        // stands still, so the later caller sees no time passed and must get false.
        CheckThrottle throttle([] { return Clock::time_point{}; });
        std::barrier both(2);
        // Plain bools are enough: each is written by one thread, and first is read here only after
        // the join.
        bool first = false;
        bool second = false;
        std::thread other([&] {
            both.arrive_and_wait();
            first = throttle.due();
        });
        both.arrive_and_wait();
        second = throttle.due();
        other.join();
        EXPECT_NE(first, second);
    }
}

// The clock runs from 0 h to 5 h 50 min for the focus check, then to 6 h, where the loop's check
// comes ten minutes after it and is throttled. At 12 h the last accepted check is over six hours
// old, so the loop checks again; the third wait returns false and ends it.
TEST_F(AppUpdatesTest, LoopChecksAtStartAndEverySixHoursUnlessFocusCheckedJustBefore) {
    offer("0.9.13");
    int waits = 0;
    wait = [&](std::chrono::seconds period) {
        EXPECT_EQ(period, AppUpdates::kCheckPeriod);
        ++waits;
        if (waits == 1) {
            // Focus ten minutes before the periodic check: that check is skipped.
            now = start + 6h - 10min;
            // Takes the throttle's turn as a focus event would; without this call the check at six
            // hours would be due.
            EXPECT_TRUE(updates->update_check_due());
            updates->check_for_update(app);
            now = start + 6h;
            return true;
        }
        now = start + 12h;
        return waits < 3;
    };
    updates->start_update_loop(app);
    run_tasks();
    EXPECT_EQ(waits, 3);
    // At start, on focus, and at twelve hours (the six-hour one skipped).
    EXPECT_EQ(count_of(server.requests(), "/latest.json"), 3u);
}

TEST(UpdateAnnouncement, VersionIsAJsonLiteralInBothPlaces) {
    EXPECT_EQ(update_announcement_script("1.0.0"),
              "window.__CORVANTILE_UPDATE__ = { version: \"1.0.0\" }; "
              "window.dispatchEvent(new CustomEvent('corvantile:update-available', { detail: { "
              "version: \"1.0.0\" } }));");
    // The quote inside the version must come out as \" in both places, or it would end the string
    // literal and the rest would run as script.
    EXPECT_EQ(update_announcement_script("1\"; alert(1); \"</script>"),
              "window.__CORVANTILE_UPDATE__ = { version: \"1\\\"; alert(1); \\\"</script>\" }; "
              "window.dispatchEvent(new CustomEvent('corvantile:update-available', { detail: { "
              "version: \"1\\\"; alert(1); \\\"</script>\" } }));");
}

} // namespace
} // namespace corvantile
