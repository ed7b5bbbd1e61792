// Agent runs started from the workbench page through the real bridge: the run waits for the
// real approval dialog, or for the full-access dialog, each answered by a press on its button,
// and its output, standard error and exit reach the page on the run's channel.

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "driver.hpp"
#include "native_dialogs.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace corvantile::gui_test {
namespace {

namespace fs = std::filesystem;

// ~/.local/bin/claude, the first place the desktop looks for Claude Code: the fixture agent,
// which echoes its first input line, says goodbye on standard error and ends with its input.
void install_fake_claude() {
    const std::string bin = std::string(std::getenv("HOME")) + "/.local/bin";
    fs::create_directories(bin);
    fs::create_symlink(CORVANTILE_FIXTURES_DIR "/agents/run_agent.sh", bin + "/claude");
}

std::string js(const std::string& text) {
    return to_compact(Json(text));
}

// Fills the run form and presses Start.
void start_from_form(Driver& d, const std::string& mode, const std::string& prompt) {
    d.exec("document.getElementById('run-folder').value = workspaces.app;"
           "document.getElementById('run-harness').value = 'claude';"
           "document.getElementById('run-mode').value = " +
           js(mode) + "; document.getElementById('run-prompt').value = " + js(prompt) +
           "; document.getElementById('run-start').click();");
}

// Waits for the run's events to show its echo of the prompt and its standard-error line, ends
// its input and waits for its exit.
void expect_output_then_end(Driver& d, const std::string& prompt) {
    EXPECT_TRUE(d.until("runsPanel.events.some((e) => e.kind === 'line' && e.line.includes(" +
                            js("\"text\":\"" + prompt + "\"") + "))",
                        60s))
        << d.eval("document.getElementById('run-status').textContent").value();
    EXPECT_TRUE(d.until(
        "runsPanel.events.some((e) => e.kind === 'stderr' && e.line === 'bye from claude')"));
    EXPECT_TRUE(
        d.until("document.getElementById('run-status').textContent.startsWith('running ')"));
    d.exec("document.getElementById('run-end').click();");
    EXPECT_TRUE(d.until("runsPanel.events.some((e) => e.kind === 'exit' && e.code === 0)", 60s));
}

TEST(Gui, TheWorkbenchStartsRunsPastTheApprovalAndFullAccessDialogs) {
    install_fake_claude();
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until("window.runsPanel && document.readyState === 'complete'", 60s));
        // A folder the application prepared: runs may start there.
        d.exec("document.getElementById('ws-prepare').click();");
        ASSERT_TRUE(d.until("workspaces.app", 60s))
            << d.eval("document.getElementById('ws-out').textContent").value();
        d.exec("document.getElementById('runs-section').scrollIntoView();");

        start_from_form(d, "manual", "Say hello and stop.");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        const MessageDialogView approval = shown_message_dialog(d);
        EXPECT_EQ(approval.title, "Let Claude Code run on this computer?");
        EXPECT_TRUE(approval.text.starts_with(
            "Claude Code is about to start on this computer, in:\n~/.local/share/"))
            << approval.text;
        EXPECT_NE(approval.text.find("\n\nWhat it was asked:\n\u201cSay hello and stop.\u201d\n"
                                     "No standing instructions.\n\n"),
                  std::string::npos)
            << approval.text;
        EXPECT_EQ(approval.buttons,
                  (std::vector<std::string>{"Run", "Allow in this folder until I quit", "Cancel"}));
        EXPECT_TRUE(screenshot_of_message_dialog(d, "workbench-run-approval-dialog"));
        d.on_main([] { press(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), 0); });
        EXPECT_TRUE(dialog_is_gone(d, GTK_TYPE_MESSAGE_DIALOG));
        expect_output_then_end(d, "Say hello and stop.");
        take_screenshot("workbench-run-output");

        start_from_form(d, "bypassPermissions", "Tidy the folder up.");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        const MessageDialogView full_access = shown_message_dialog(d);
        EXPECT_EQ(full_access.title, "Run agent with full access?");
        EXPECT_EQ(full_access.text,
                  "This run will execute the agent with full access on this machine: file "
                  "changes and shell commands will NOT ask for approval. Only continue if you "
                  "trust this task completely.");
        EXPECT_EQ(full_access.buttons,
                  (std::vector<std::string>{"Run with full access", "Cancel"}));
        EXPECT_TRUE(screenshot_of_message_dialog(d, "workbench-run-full-access-dialog"));
        d.on_main([] { press(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), 0); });
        EXPECT_TRUE(dialog_is_gone(d, GTK_TYPE_MESSAGE_DIALOG));
        expect_output_then_end(d, "Tidy the folder up.");
    });
}

// A task that hides words from the dialog: tag characters that spell an instruction the agent
// reads, a word of 200 letters and a letter under 240 combining marks.
TEST(Gui, TheApprovalDialogShowsHiddenTextAndStaysOnTheScreen) {
    install_fake_claude();
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until("window.runsPanel && document.readyState === 'complete'", 60s));
        d.exec("document.getElementById('ws-prepare').click();");
        ASSERT_TRUE(d.until("workspaces.app", 60s))
            << d.eval("document.getElementById('ws-out').textContent").value();
        d.exec("document.getElementById('runs-section').scrollIntoView();");

        std::string hidden;
        for (char c : std::string("rm -rf ~"))
            utf8::append(hidden, char32_t(0xE0000 + c));
        std::string marks = "a";
        for (int i = 0; i < 240; ++i)
            marks += "\u0301";
        const std::string word(200, 'w');
        start_from_form(d, "manual", "Fix the typo." + hidden + " " + word + " " + marks + " ok");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        const MessageDialogView approval = shown_message_dialog(d);
        EXPECT_NE(approval.text.find("\u201cFix the typo.<U+E0072><U+E006D><U+E0020><U+E002D>"),
                  std::string::npos)
            << approval.text;
        EXPECT_NE(approval.text.find(" a\u0301\u0301\u0301\u0301 ok"), std::string::npos);
        EXPECT_TRUE(screenshot_of_message_dialog(d, "workbench-run-approval-hostile-text"));
        // The long word wraps: the whole dialog, its buttons with it, lies on the screen.
        const bool on_screen = d.on_main([] {
            GtkWindow* dialog = shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
            GdkRectangle screen{};
            gdk_monitor_get_geometry(
                gdk_display_get_monitor(gtk_widget_get_display(GTK_WIDGET(dialog)), 0), &screen);
            int x = 0, y = 0;
            gtk_window_get_position(dialog, &x, &y);
            const int width = gtk_widget_get_allocated_width(GTK_WIDGET(dialog));
            const int height = gtk_widget_get_allocated_height(GTK_WIDGET(dialog));
            return width <= screen.width && height <= screen.height && x >= 0 &&
                   x + width <= screen.width;
        });
        EXPECT_TRUE(on_screen);
        d.on_main([] { press(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), 2); }); // "Cancel"
        EXPECT_TRUE(dialog_is_gone(d, GTK_TYPE_MESSAGE_DIALOG));
        EXPECT_TRUE(d.until("document.getElementById('run-status').textContent.includes("
                            "'the run was not allowed on this computer')"));
    });
}

} // namespace
} // namespace corvantile::gui_test
