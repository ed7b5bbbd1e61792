// The workbench's Claude accounts panel on the real application: an account added by the login
// of the `claude` the desktop finds in the home folder (the fixture), listed, and removed
// through the real removal dialog answered by a press on its button.

#include "base/json.hpp"
#include "driver.hpp"
#include "native_dialogs.hpp"
#include "test_support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace corvantile::gui_test {
namespace {

namespace fs = std::filesystem;

std::string home() {
    return std::getenv("HOME");
}

// ~/.local/bin/claude: the first place the desktop looks for Claude Code.
void install_fake_claude() {
    const std::string bin = home() + "/.local/bin";
    fs::create_directories(bin);
    test_support::write_file(bin + "/claude", "#!/bin/sh\nexec '" CORVANTILE_FIXTURES_DIR
                                              "/claude/fake_claude.sh' \"$@\"\n");
    ::chmod((bin + "/claude").c_str(), 0755);
}

// Sets an input of the page as typing into it would, then clicks a button.
void type_and_click(Driver& d, const std::string& input, const std::string& text,
                    const std::string& button) {
    d.exec("document.getElementById(" + to_compact(Json(input)) +
           ").value = " + to_compact(Json(text)) + "; document.getElementById(" +
           to_compact(Json(button)) + ").click();");
}

TEST(Gui, TheWorkbenchAddsListsAndRemovesAClaudeAccount) {
    install_fake_claude();
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until("window.claudeAccounts && document.readyState === 'complete'", 60s))
            << d.eval("document.getElementById('account-status').textContent").value();
        EXPECT_EQ(d.eval("claudeAccounts.map((a) => a.id)").value(), Json::array({"default"}));

        // The sign-in link arrives on the add's channel while the login waits for the code.
        type_and_click(d, "account-name", "  Work\tlaptop ", "account-add");
        EXPECT_EQ(d.wait_for_page("window.claudeLoginUrl"),
                  "https://claude.ai/oauth/authorize?code=true&client_id=fake&state=abc");
        type_and_click(d, "account-code", "good-code#st.a_t~e", "account-code-send");
        ASSERT_TRUE(d.until("claudeAccounts.length === 2", 60s))
            << d.eval("document.getElementById('account-status').textContent").value();
        const Json added = d.eval("claudeAccounts[1]").value();
        EXPECT_EQ(added["name"], "Work laptop");
        EXPECT_EQ(added["default"], false);
        const std::string id = added["id"];
        const std::string row = "document.querySelector('#accounts tr[data-id=\"" + id + "\"]')";
        EXPECT_TRUE(d.until(row + " && " + row + ".textContent.includes('Work laptop')"));
        // The login ran in the account's own private folder.
        const std::string folder = home() + "/.claude-accounts/" + id;
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_TRUE(fs::exists(folder + "/.credentials.json"));
        d.exec("document.getElementById('accounts-section').scrollIntoView();");
        take_screenshot("workbench-account-added");

        d.exec(row + ".querySelector('.account-remove').click();");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        const MessageDialogView dialog = shown_message_dialog(d);
        EXPECT_EQ(dialog.title, "Remove Work laptop?");
        EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Log out and remove", "Cancel"}));
        EXPECT_TRUE(screenshot_of_message_dialog(d, "workbench-account-removal-dialog"));
        d.on_main([] { press(shown_dialog(GTK_TYPE_MESSAGE_DIALOG), 0); });

        EXPECT_TRUE(d.until("document.getElementById('account-status').textContent === " +
                            to_compact(Json("removed " + id))));
        EXPECT_TRUE(d.until("claudeAccounts.length === 1 && !" + row));
        EXPECT_EQ(d.eval("claudeAccounts.map((a) => a.id)").value(), Json::array({"default"}));
        // Logged out in its folder; the folder itself stays.
        EXPECT_FALSE(fs::exists(folder + "/.credentials.json"));
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(dialog_is_gone(d, GTK_TYPE_MESSAGE_DIALOG));
        take_screenshot("workbench-account-removed");
    });
}

} // namespace
} // namespace corvantile::gui_test
