// The workbench's sound and huddle panels in the real application, on a sound server of the
// session's own (tests/gui/rig --sound): what the page plays is recorded from the server's
// null sink, and the huddle's devices are the server's null sink and source; and who may have
// that microphone (the page's own origin, never a frame of another one).
#include "driver.hpp"

#include "base/json.hpp"
#include "native_dialogs.hpp"
#include "platform/gtk/main_window.hpp"
#include "test_support/room_server.hpp"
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

// The page's first wish for the microphone brings up the application's dialog; the test
// presses "Allow" as the person would, and the engine then names the devices to the page.
void allow_microphone_in_dialog(Driver& d) {
    ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
    const auto view = shown_message_dialog(d);
    EXPECT_EQ(view.title, "Microphone");
    EXPECT_EQ(view.buttons, (std::vector<std::string>{"Don't Allow", "Allow"}));
    EXPECT_NE(view.text.find("Corvantile would like to use your microphone."), std::string::npos)
        << view.text;
    (void)screenshot_of_message_dialog(d, "microphone-dialog");
    d.on_main([&] { press(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), 1); });
    ASSERT_TRUE(dialog_is_gone(d, GTK_TYPE_MESSAGE_DIALOG));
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

        // The devices as the page lists them: the sound server's source by its name. The
        // engine lists no outputs, so the speaker stays the server's default.
        d.exec("document.getElementById('huddle-devices').click();");
        allow_microphone_in_dialog(d);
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

TEST(Gui, TheWorkbenchsHuddlePanelHoldsACallInTheStandInRoomAfterTheMicrophoneDialog) {
    test_support::StandInRoomServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    server.command("publish alice");
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kWorkbenchReady));
        d.exec("document.getElementById('huddle-devices').click();");
        allow_microphone_in_dialog(d);
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'devices')"));
        const Json devices = huddle_steps(d, "devices");
        ASSERT_EQ(devices.size(), 1u);
        const Json inputs = devices[0]["value"]["input"];
        EXPECT_NE(std::find(inputs.begin(), inputs.end(), Json("Rig-Microphone")), inputs.end())
            << to_compact(devices);

        // The join with the microphone at once, on the device the page chose by its label.
        d.exec("document.getElementById('huddle-input').value = 'Rig-Microphone';"
               "document.getElementById('huddle-join-mic').checked = true;"
               "document.getElementById('huddle-url').value = " +
               to_compact(Json(server.url())) +
               ";"
               "document.getElementById('huddle-join').click();");
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'join')", 60s));
        const Json join = huddle_steps(d, "join");
        EXPECT_EQ(join[0].value("ok", false), true) << to_compact(join);
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'event' && "
                            "s.message.kind === 'link' && s.message.state === 'live')"));
        EXPECT_TRUE(server.wait_for("mic-rtp", 30s)) << "no packet of the microphone";
        EXPECT_TRUE(server.wait_for(
            [](const auto& e) {
                return e.value("event", "") == "subscribed" && e["identity"] == "alice";
            },
            30s));

        // A second wish for the microphone in this launch: no second dialog.
        d.exec("huddlePanel.steps.length = 0;"
               "navigator.mediaDevices.getUserMedia({ audio: true }).then("
               "  (s) => { s.getTracks().forEach((t) => t.stop()); huddlePanel.show('again', { ok: "
               "true }); },"
               "  (e) => huddlePanel.show('again', { ok: false, error: String(e) }));");
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'again')"));
        EXPECT_EQ(to_compact(huddle_steps(d, "again")), R"([{"ok":true,"step":"again"}])");
        EXPECT_EQ(d.on_main([] { return shown_dialog(GTK_TYPE_MESSAGE_DIALOG); }), nullptr);

        // The devices switched by their labels, then the call left.
        d.exec("document.getElementById('huddle-output').value = "
               "document.getElementById('huddle-output').options.length > 1 ? "
               "document.getElementById('huddle-output').options[1].value : '';"
               "document.getElementById('huddle-use').click();");
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'use')"));
        EXPECT_EQ(to_compact(huddle_steps(d, "use")), R"([{"ok":true,"step":"use","value":null}])");
        d.exec("document.getElementById('huddle-leave').click();");
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'leave')"));
        EXPECT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'event' && "
                            "s.message.kind === 'link' && s.message.state === 'closed')"));
        d.exec("document.getElementById('huddle-section').scrollIntoView({ block: 'center' });");
        take_screenshot("workbench-huddle-call");
    });
}

// A page of another origin in a frame of the application's page asks for the microphone: it is
// refused without a word to the person, before and after the person let the page itself have
// the microphone, and it never learns the devices' names. The page's own wish, between the two,
// brings the dialog: the frame's refusal was neither the person's answer nor remembered as one.
TEST(Gui, AFrameOfAnotherOriginIsRefusedTheMicrophoneWithoutADialog) {
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kWorkbenchReady));
        const std::string frame = to_compact(Json(other_origin_url("/microphone-frame.html")));
        // Frames the other origin's page and collects what it reports, in `framed`.
        const std::string add_frame =
            "window.framed = window.framed || [];"
            "if (!window.framedListening) { window.framedListening = true;"
            "  window.addEventListener('message', (e) => {"
            "    if (e.origin === new URL(" +
            frame +
            ").origin) window.framed.push(e.data); }); }"
            "{ const f = document.createElement('iframe'); f.src = " +
            frame + "; document.body.appendChild(f); }";

        d.exec(add_frame);
        ASSERT_TRUE(d.until("framed.length === 1", 60s));
        EXPECT_EQ(to_compact(d.eval("framed[0]").value()),
                  R"({"labels":[],"microphone":"NotAllowedError"})");
        EXPECT_EQ(d.on_main([] { return shown_dialog(GTK_TYPE_MESSAGE_DIALOG); }), nullptr);

        // The page itself: asked, and allowed.
        d.exec("document.getElementById('huddle-devices').click();");
        allow_microphone_in_dialog(d);
        ASSERT_TRUE(d.until("huddlePanel.steps.some((s) => s.step === 'devices')"));

        d.exec(add_frame);
        ASSERT_TRUE(d.until("framed.length === 2", 60s));
        EXPECT_EQ(to_compact(d.eval("framed[1]").value()),
                  R"({"labels":[],"microphone":"NotAllowedError"})");
        EXPECT_EQ(d.on_main([] { return shown_dialog(GTK_TYPE_MESSAGE_DIALOG); }), nullptr);
    });
}

} // namespace
} // namespace corvantile::gui_test
