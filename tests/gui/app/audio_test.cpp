// The workbench's sound panel in the real application, on a sound server of the session's own
// (tests/gui/rig --sound): what the page plays is recorded from the server's null sink.
#include "driver.hpp"

#include "base/json.hpp"
#include "test_support/sink_monitor.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace corvantile::gui_test {
namespace {

constexpr const char* kWorkbenchReady = "window.soundsPanel && document.readyState === 'complete'";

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
        d.exec("document.getElementById('sounds-section').scrollIntoView();");
        take_screenshot("workbench-sounds");
    });
}

} // namespace
} // namespace corvantile::gui_test
