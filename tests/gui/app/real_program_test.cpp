// A run of the published Claude Code (installed by scripts/install-real-programs) started from
// the workbench page through the whole application: past the real approval dialog, against
// the mock model service of tests/real_programs on loopback, its output and its exit reaching
// the page on the run's channel.

#include "base/json.hpp"
#include "driver.hpp"
#include "native_dialogs.hpp"
#include "test_support/mock_model_service.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace corvantile::gui_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Gui, TheWorkbenchRunsThePublishedClaudeCodeAgainstAMockModel) {
    const std::string home = std::getenv("HOME");
    const std::string claude = CORVANTILE_REAL_PROGRAMS_DIR "/node_modules/.bin/claude";
    ASSERT_TRUE(fs::exists(claude)) << "run scripts/install-real-programs";
    fs::create_directories(home + "/.local/bin");
    fs::create_symlink(claude, home + "/.local/bin/claude");
    test_support::MockModelService mock(home);
    // Pointed at the mock service as a user with a key of their own would point it.
    fs::create_directories(home + "/.claude");
    std::ofstream(home + "/.claude/settings.json")
        << to_compact(Json{{"env",
                            {{"ANTHROPIC_BASE_URL", mock.url},
                             {"ANTHROPIC_API_KEY", "sk-ant-mock"},
                             {"DISABLE_AUTOUPDATER", "1"},
                             {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}}}});

    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until("window.runsPanel && document.readyState === 'complete'", 60s));
        d.exec("document.getElementById('ws-prepare').click();");
        ASSERT_TRUE(d.until("workspaces.app", 60s))
            << d.eval("document.getElementById('ws-out').textContent").value();
        d.exec("document.getElementById('runs-section').scrollIntoView();"
               "document.getElementById('run-folder').value = workspaces.app;"
               "document.getElementById('run-harness').value = 'claude';"
               "document.getElementById('run-mode').value = 'manual';"
               "document.getElementById('run-prompt').value = 'Say hello.';"
               "document.getElementById('run-start').click();");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        EXPECT_EQ(shown_message_dialog(d).title, "Let Claude Code run on this computer?");
        d.on_main([] { press(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), 0); }); // "Run"
        EXPECT_TRUE(dialog_is_gone(d, GTK_TYPE_MESSAGE_DIALOG));

        // The program's own stream: its start, the model's words, its result.
        const auto line_with = [](const std::string& part) {
            return "runsPanel.events.some((e) => e.kind === 'line' && e.line.includes(" +
                   to_compact(Json(part)) + "))";
        };
        EXPECT_TRUE(d.until(line_with("\"subtype\":\"init\""), 120s))
            << d.eval("JSON.stringify(runsPanel.events)").value();
        EXPECT_TRUE(d.until(line_with("Hello from the mock model. Turn 1."), 120s))
            << d.eval("JSON.stringify(runsPanel.events)").value();
        EXPECT_TRUE(d.until(line_with("\"type\":\"result\""), 120s));
        take_screenshot("workbench-real-claude-code-run");
        d.exec("document.getElementById('run-end').click();");
        EXPECT_TRUE(d.until("runsPanel.events.some((e) => e.kind === 'exit' && e.code === 0)", 60s))
            << d.eval("JSON.stringify(runsPanel.events)").value();
    });
}

} // namespace
} // namespace corvantile::gui_test
