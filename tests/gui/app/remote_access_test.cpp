// The workbench's remote-access panel on the real application: a shared folder picked in the
// real folder chooser, remote access turned on through the real consent dialog and turned off,
// and the device record the page shows.

#include "base/json.hpp"
#include "driver.hpp"
#include "native_dialogs.hpp"
#include "test_support/home_temp_dir.hpp"
#include "test_support/temp_dir.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace corvantile::gui_test {
namespace {

std::string state_file() {
    return std::string(std::getenv("HOME")) + "/.local/share/com.corvantile.desktop/" +
           "remote-access.json";
}

TEST(Gui, TheWorkbenchTurnsRemoteAccessOnAndOffAndPicksASharedFolder) {
    // In the user's home folder: the rig's home lies under the system's temporary folder,
    // which is a system folder and cannot be shared.
    test_support::HomeTempDir root;
    const std::string shared = root.path() + "/shared";
    std::filesystem::create_directories(shared);
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until("window.remotePanel && window.remotePanel.record && "
                            "document.readyState === 'complete'"));
        EXPECT_EQ(d.wait_for_page("window.remotePanel.record.platform"), "linux");
        EXPECT_EQ(d.wait_for_page("String(window.remotePanel.record.on)"), "false");
        // Set-up loaded the state (a first launch: off) before it built the window.
        const auto lines = log_lines();
        const auto loaded = std::find(lines.begin(), lines.end(), "remote access: off");
        EXPECT_LT(loaded, std::find(lines.begin(), lines.end(), "main window created"));
        EXPECT_TRUE(std::filesystem::exists(state_file()));

        // Pick the folder in the real chooser.
        d.exec("window.remotePanel.pick()");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_FILE_CHOOSER_DIALOG));
        d.on_main([&] {
            gtk_file_chooser_set_current_folder(
                GTK_FILE_CHOOSER(shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG)), shared.c_str());
        });
        ASSERT_TRUE(Driver::wait_until([&] {
            return d.on_main([&] {
                g_autofree char* folder = gtk_file_chooser_get_current_folder(
                    GTK_FILE_CHOOSER(shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG)));
                return folder && shared == folder;
            });
        }));
        d.on_main([&] { press(shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG), GTK_RESPONSE_ACCEPT); });
        EXPECT_EQ(d.wait_for_page("document.getElementById('remote-folders').value"), shared);

        // Turn on: the consent dialog names the folder; "Turn on" is its first button.
        d.exec("window.remotePanel.turnOn().catch(() => {})");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        d.on_main([&] {
            GtkWindow* dialog = shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
            EXPECT_EQ(std::string(gtk_window_get_title(dialog)),
                      "Let your other devices send work to this computer?");
            g_autofree char* text = nullptr;
            g_object_get(dialog, "text", &text, nullptr);
            EXPECT_NE(std::string(text ? text : "").find("  \u2022  " + shared), std::string::npos);
            press(dialog, 0);
        });
        const Json on =
            d.wait_for_page("window.remotePanel.record.on && window.remotePanel.record");
        ASSERT_TRUE(on.is_object()) << on.dump();
        EXPECT_EQ(on["folders"].size(), 1u);
        EXPECT_EQ(on["folders"][0]["path"], shared);
        EXPECT_EQ(on["folders"][0]["label"], "shared");
        EXPECT_EQ(on["keepAwake"], true);
        EXPECT_TRUE(Driver::wait_until(
            [] { return count_lines(log_lines(), "remote access: turned on") == 1; }));
        const Json saved = Json::parse(test_support::read_file(state_file()));
        EXPECT_EQ(saved["on"], true);
        EXPECT_EQ(saved["deviceId"], on["deviceId"]);
        take_screenshot("workbench-remote-access-on");

        // Turn off: no dialog, the folder stays shared for the next time.
        d.exec("window.remotePanel.turnOff().catch(() => {})");
        EXPECT_EQ(d.wait_for_page("window.remotePanel.record.on === false && "
                                  "window.remotePanel.record.folders[0].path"),
                  shared);
        EXPECT_TRUE(Driver::wait_until(
            [] { return count_lines(log_lines(), "remote access: turned off") == 1; }));
        EXPECT_EQ(Json::parse(test_support::read_file(state_file()))["on"], false);
        EXPECT_EQ(d.on_main([] { return shown_dialog(GTK_TYPE_MESSAGE_DIALOG) == nullptr; }), true);
        EXPECT_EQ(d.wait_for_page("document.getElementById('remote-status').textContent"),
                  "turned off");
    });
}

} // namespace
} // namespace corvantile::gui_test
