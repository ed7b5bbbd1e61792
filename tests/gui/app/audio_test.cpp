// The workbench's sound and huddle panels in the real application, on a sound server of the
// session's own (tests/gui/rig --sound): what the page plays is recorded from the server's
// null sink, and the huddle's devices are the server's null sink and source.
#include "driver.hpp"

#include "base/json.hpp"
#include "platform/gtk/main_window.hpp"
#include "test_support/sink_monitor.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace corvantile::gui_test {
namespace {

constexpr const char* kWorkbenchReady =
    "window.soundsPanel && window.huddlePanel && document.readyState === 'complete'";

bool saw_line(const std::string& line) {
    return Driver::wait_until([&] { return count_lines(log_lines(), line) >= 1; });
}

// The application's log lines that begin with `prefix`.
std::vector<std::string> lines_beginning(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : log_lines())
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

const char* sound_monitor() {
    const char* monitor = std::getenv("CORVANTILE_GUI_SOUND_MONITOR");
    if (!monitor)
        throw std::runtime_error(
            "no CORVANTILE_GUI_SOUND_MONITOR: run under tests/gui/rig --sound");
    return monitor;
}

TEST(Gui, TheWorkbenchsSoundsPanelLoadsAToneAndTheSoundServerPlaysIt) {
    // Recording from before the application starts: the sink's whole output is measured.
    test_support::SinkMonitor monitor("", sound_monitor());
    ASSERT_TRUE(monitor.ok()) << monitor.error();
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kWorkbenchReady));
        d.exec("document.getElementById('sound-load').click();");
        ASSERT_TRUE(
            d.until("document.getElementById('sound-out').textContent.startsWith('load: ')"));
        EXPECT_EQ(d.eval("document.getElementById('sound-out').textContent")->get<std::string>(),
                  "load: ok\n");
        EXPECT_TRUE(saw_line("ui sound: native engine ready (T-1768)"));
        // Loaded is not played: the sink hears nothing until the page asks.
        EXPECT_EQ(monitor.peak(4800), 0.0f);

        d.exec("document.getElementById('sound-play').click();");
        ASSERT_TRUE(
            d.until("document.getElementById('sound-out').textContent.startsWith('play: ')"));
        EXPECT_EQ(d.eval("document.getElementById('sound-out').textContent")->get<std::string>(),
                  "play: ok\nload: ok\n");
        // The tone peaks at 0.4 and plays at gain 0.8. Read until it came or twenty seconds of
        // the sink's output went by (a guard, not a measure of time).
        float loudest = 0;
        for (int block = 0; block < 200 && loudest < 0.2f; ++block)
            loudest = std::max(loudest, monitor.peak(4800));
        EXPECT_GT(loudest, 0.2f) << "the null sink stayed silent";
        EXPECT_LT(loudest, 0.4f) << "played at the page's gain";
        // No error of the sound engine on the way.
        EXPECT_EQ(lines_beginning("ui sound: "),
                  std::vector<std::string>{"ui sound: native engine ready (T-1768)"});
        d.exec("document.getElementById('sounds-section').scrollIntoView({ block: 'center' });");
        take_screenshot("workbench-sounds");
    });
}

// The sound server restarts while the page plays: the next sounds the page plays are heard
// on the new server's sink, without the application being restarted.
TEST(Gui, TheWorkbenchsSoundsAreHeardAgainAfterTheSoundServerRestarts) {
    const char* server = std::getenv("CORVANTILE_GUI_SOUND_SERVER");
    ASSERT_NE(server, nullptr) << "run under tests/gui/rig --sound";
    auto loudest_of_play = [](Driver& d, test_support::SinkMonitor& monitor) {
        d.exec("document.getElementById('sound-play').click();");
        float loudest = 0;
        for (int block = 0; block < 30 && loudest < 0.2f; ++block)
            loudest = std::max(loudest, monitor.peak(4800));
        return loudest;
    };
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kWorkbenchReady));
        d.exec("document.getElementById('sound-load').click();");
        ASSERT_TRUE(d.until("document.getElementById('sound-out').textContent === 'load: ok\\n'"));
        {
            test_support::SinkMonitor monitor("", sound_monitor());
            ASSERT_TRUE(monitor.ok()) << monitor.error();
            EXPECT_GT(loudest_of_play(d, monitor), 0.2f) << "before the restart";
        }
        ASSERT_EQ(std::system((std::string(server) + " stop").c_str()), 0);
        ASSERT_EQ(std::system((std::string(server) + " start").c_str()), 0);
        test_support::SinkMonitor monitor("", sound_monitor());
        ASSERT_TRUE(monitor.ok()) << monitor.error();
        // The stream notices the server is gone as the server's end closes its socket; a
        // play that came before that would go unheard, so the page plays up to three times.
        float loudest = 0;
        for (int attempt = 0; attempt < 3 && loudest <= 0.2f; ++attempt)
            loudest = loudest_of_play(d, monitor);
        EXPECT_GT(loudest, 0.2f) << "the new server's sink stayed silent";
        EXPECT_LT(loudest, 0.4f) << "one sound at the page's gain, not a backlog stacked";
    });
}

// The application asks nobody about a page's wish for the microphone, and WebKit refuses what
// nobody answered; the test answers as a user allowing it would, so that the engine names the
// devices to the page.
void allow_microphone_requests(Driver& d) {
    d.on_main([&] {
        auto* window = dynamic_cast<platform::gtk::GtkMainWindow*>(&d.main_window());
        ASSERT_NE(window, nullptr);
        g_signal_connect(
            window->web_view(), "permission-request",
            G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request))
                    return FALSE;
                webkit_permission_request_allow(request);
                return TRUE;
            }),
            nullptr);
    });
}

// The steps of the huddle panel named `step`.
Json huddle_steps(Driver& d, const std::string& step) {
    auto steps =
        d.eval("huddlePanel.steps.filter((s) => s.step === " + to_compact(Json(step)) + ")");
    return steps ? *steps : Json::array();
}

TEST(Gui, TheWorkbenchsHuddlePanelJoinsAClosedPortListsDevicesAndSwitchesTheMicrophone) {
    const std::string token = "gui-secret-token-4711";
    RefusingPort closed;
    ASSERT_NE(closed.port(), 0);
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kWorkbenchReady));
        allow_microphone_requests(d);

        // The devices as the page lists them: the sound server's source by its name. The
        // engine lists no outputs, so the speaker stays the server's default.
        d.exec("document.getElementById('huddle-devices').click();");
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'devices')"));
        const Json devices = huddle_steps(d, "devices");
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0].value("ok", false), true) << to_compact(devices);
        const Json inputs = devices[0]["value"]["input"];
        EXPECT_NE(std::find(inputs.begin(), inputs.end(), Json("Rig-Microphone")), inputs.end())
            << to_compact(devices);

        // Joined with that microphone on a loopback port that refuses: the devices are
        // prepared, the connect is refused, and the page hears the client's reason.
        d.exec("document.getElementById('huddle-input').value = 'Rig-Microphone';"
               "document.getElementById('huddle-url').value = 'ws://127.0.0.1:" +
               std::to_string(closed.port()) +
               "';"
               "document.getElementById('huddle-token').value = " +
               to_compact(Json(token)) +
               ";"
               "document.getElementById('huddle-join').click();");
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'join')", 60s));
        const Json join = huddle_steps(d, "join");
        ASSERT_EQ(join.size(), 1u);
        EXPECT_EQ(join[0].value("ok", true), false);
        const std::string error = join[0].value("error", "");
        EXPECT_EQ(error.rfind("join: ", 0), 0u) << error;
        EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
        EXPECT_EQ(error.find(token), std::string::npos) << error;
        EXPECT_EQ(count_lines(log_lines(), "huddle audio: " + error + " (T-2118)"), 1u);
        const auto prepared = lines_beginning("huddle audio: devices ready, ");
        EXPECT_EQ(prepared.size(), 1u);

        // No call: the device switch and the microphone fail with the same sentence, and the
        // microphone button stays as it was.
        d.exec("document.getElementById('huddle-use').click();");
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'use')"));
        d.exec("document.getElementById('huddle-mic').click();");
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'mic')"));
        for (const std::string step : {"use", "mic"}) {
            const Json steps = huddle_steps(d, step);
            ASSERT_EQ(steps.size(), 1u) << step;
            EXPECT_EQ(steps[0].value("error", ""), "not in a call") << to_compact(steps);
        }
        EXPECT_EQ(*d.eval("document.getElementById('huddle-mic').textContent"), "Microphone on");

        d.exec("document.getElementById('huddle-leave').click();");
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'leave')"));
        EXPECT_EQ(to_compact(huddle_steps(d, "leave")),
                  R"([{"ok":true,"step":"leave","value":null}])");
        // A failed join sends nothing on its channel; a leave with no call neither.
        EXPECT_EQ(huddle_steps(d, "event"), Json::array());
        for (const auto& line : log_lines())
            EXPECT_EQ(line.find(token), std::string::npos) << line;
        d.exec("document.getElementById('huddle-section').scrollIntoView({ block: 'center' });");
        take_screenshot("workbench-huddle");
    });
}

} // namespace
} // namespace corvantile::gui_test
