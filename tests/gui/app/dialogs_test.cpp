// The dialogs facility on the real toolkit: the folder chooser a page command opens, answered
// by a choice made in it, and a message dialog answered by a button and by being closed.

#include "base/json.hpp"
#include "driver.hpp"
#include "native_dialogs.hpp"
#include "shell/launch_state.hpp"
#include "test_support/git_repo.hpp"
#include "test_support/home_temp_dir.hpp"
#include "test_support/temp_dir.hpp"

#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace corvantile::gui_test {
namespace {

constexpr const char* kTestPageReady =
    "typeof window.call === 'function' && document.readyState === 'complete'";

Json result_of(Driver& d, const std::string& name) {
    return d.wait_for_page("window.results && window.results[" + to_compact(Json(name)) + "]");
}

// Chooses `folder` in the repository chooser once it is up, as a person would.
void choose_folder(Driver& d, const std::string& folder) {
    ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_FILE_CHOOSER_DIALOG));
    d.on_main([&] {
        GtkWindow* chooser = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
        EXPECT_EQ(std::string(gtk_window_get_title(chooser)), "Choose a repository folder");
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
    });
    // The chooser takes its folder once it has read it.
    ASSERT_TRUE(Driver::wait_until([&] {
        return d.on_main([&] {
            GtkWindow* chooser = shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG);
            g_autofree char* current =
                gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
            return current && folder == current;
        });
    }));
    d.on_main([&] { press(shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG), GTK_RESPONSE_ACCEPT); });
}

TEST(Gui, FolderChooserOfPickRepoDirAnswersTheFolderChosenInIt) {
    // In the user's home folder: the rig's home lies under the system's temporary folder,
    // which is never recorded as picked.
    test_support::HomeTempDir root;
    const std::string repo = root.path() + "/chosen";
    std::filesystem::create_directories(repo);
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        d.exec("call('pick', 'pick_repo_dir', {})");
        choose_folder(d, repo);
        EXPECT_EQ(result_of(d, "pick"), (Json{{"ok", true}, {"value", repo}}));

        // The folder is now picked on this computer: the any-folder mode accepts it.
        d.exec("call('validate', 'validate_repo', {path: " + to_compact(Json(repo)) +
               ", expectedRepo: ''})");
        const Json check = result_of(d, "validate");
        EXPECT_EQ(check["value"]["ok"], true);
        EXPECT_EQ(check["value"]["root"], repo);
        // The record's members reach the page script in their declared order.
        EXPECT_EQ(*d.eval("Object.keys(window.results.validate.value).join()"),
                  "ok,originUrl,matchesExpected,currentBranch,dirty,error,root,anyFolder");

        // Cancelled: null, and nothing is left on screen.
        d.exec("call('cancelled', 'pick_repo_dir', {})");
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_FILE_CHOOSER_DIALOG));
        d.on_main([&] { press(shown_dialog(GTK_TYPE_FILE_CHOOSER_DIALOG), GTK_RESPONSE_CANCEL); });
        EXPECT_EQ(result_of(d, "cancelled"), (Json{{"ok", true}, {"value", nullptr}}));
        EXPECT_TRUE(dialog_is_gone(d, GTK_TYPE_FILE_CHOOSER_DIALOG));
    });
}

TEST(Gui, MessageDialogAnswersTheButtonPressedOrNoneWhenClosed) {
    Driver::run({}, [](Driver& d) {
        ASSERT_TRUE(d.until(kTestPageReady));
        MessageDialogSpec spec;
        spec.message = "Let the agent run?";
        spec.kind = MessageKind::Warning;
        spec.buttons = {"Deny", "Allow once", "Allow until I quit"};
        dialog_title(spec, "Corvantile");
        const DialogWaiter& dialogs = d.launch().dialogs;

        auto pressed = std::async(std::launch::async, [&] { return dialogs.ask(spec, 60s); });
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        d.on_main([&] {
            GtkWindow* dialog = shown_dialog(GTK_TYPE_MESSAGE_DIALOG);
            EXPECT_EQ(std::string(gtk_window_get_title(dialog)), "Corvantile");
            g_autofree char* text = nullptr;
            g_object_get(dialog, "text", &text, nullptr);
            EXPECT_EQ(std::string(text ? text : ""), "Let the agent run?");
            // The buttons in the order given.
            for (int i = 0; i < 3; ++i) {
                GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), i);
                ASSERT_NE(button, nullptr);
                EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(button))), spec.buttons[i]);
            }
            press(dialog, 1);
        });
        EXPECT_EQ(pressed.get(), 1u);

        // Closed the way the window manager closes a window: no button.
        auto closed = std::async(std::launch::async, [&] { return dialogs.ask(spec, 60s); });
        ASSERT_TRUE(dialog_is_up(d, GTK_TYPE_MESSAGE_DIALOG));
        d.on_main([] { gtk_window_close(shown_dialog(GTK_TYPE_MESSAGE_DIALOG)); });
        EXPECT_EQ(closed.get(), std::nullopt);
        EXPECT_TRUE(dialog_is_gone(d, GTK_TYPE_MESSAGE_DIALOG));
    });
}

// The workbench's workspaces panel, button by button (the rig serves the workbench for this
// case): a folder picked and validated, a run branch prepared from its remote, a commit made
// in the worktree reported, and the worktree removed.
TEST(Gui, TheWorkbenchPreparesARunBranchReportsOnItAndRemovesTheWorktree) {
    test_support::HomeTempDir root;
    test_support::write_file(root.path() + "/.git", "gitdir: /nonexistent\n");
    const auto repos = test_support::make_origin_and_clone(root.path());
    const std::string main_sha = test_support::git(repos.clone, {"rev-parse", "HEAD"});
    Driver::run({}, [&](Driver& d) {
        ASSERT_TRUE(d.until("window.workspacesPanel && document.readyState === 'complete'"));
        const auto click = [&](const std::string& button, const std::string& step) {
            d.exec("document.getElementById(" + to_compact(Json(button)) + ").click()");
            return d.wait_for_page("window.workspacesPanel.answers[" + to_compact(Json(step)) +
                                   "]");
        };
        d.exec("document.getElementById('ws-pick').click()");
        choose_folder(d, repos.clone);
        EXPECT_EQ(d.wait_for_page("window.workspacesPanel.answers.pick_repo_dir"),
                  (Json{{"ok", true}, {"value", repos.clone}}));
        EXPECT_EQ(click("ws-validate", "validate_repo")["value"]["ok"], true);

        const Json made = click("ws-run-prepare", "prepare_run_branch");
        ASSERT_EQ(made["value"]["ok"], true) << made;
        EXPECT_EQ(made["value"]["resumed"], false);
        EXPECT_EQ(made["value"]["baseSha"], main_sha);
        const std::string worktree = made["value"]["worktreePath"].get<std::string>();
        EXPECT_EQ(worktree.rfind(std::string(std::getenv("HOME")) +
                                     "/.local/share/com.corvantile.desktop/worktrees/",
                                 0),
                  0u)
            << worktree;
        EXPECT_EQ(test_support::git(worktree, {"rev-parse", "--abbrev-ref", "HEAD"}),
                  "run/workbench");

        test_support::git(worktree, {"commit", "-q", "--allow-empty", "-m", "made by the run"});
        const std::string run_sha = test_support::git(worktree, {"rev-parse", "HEAD"});
        EXPECT_EQ(
            click("ws-run-report", "git_run_report"),
            (Json{{"ok", true},
                  {"value",
                   {{"headSha", run_sha},
                    {"commits", Json::array({{{"sha", run_sha}, {"subject", "made by the run"}}})},
                    {"dirty", false},
                    {"aheadOfOrigin", true}}}}));
        // What the page script holds: each record with its members in declared order.
        const auto keys = [&](const std::string& step) {
            return *d.eval("(function (v) { return Object.keys(v).join() + ';' + (v.commits || [])"
                           ".map(function (c) { return Object.keys(c).join(); }).join(); })("
                           "window.workspacesPanel.answers[" +
                           to_compact(Json(step)) + "].value)");
        };
        EXPECT_EQ(keys("validate_repo"),
                  "ok,originUrl,matchesExpected,currentBranch,dirty,error,root,anyFolder;");
        EXPECT_EQ(keys("prepare_run_branch"), "ok,branch,resumed,baseSha,worktreePath,error;");
        EXPECT_EQ(keys("git_run_report"), "headSha,commits,dirty,aheadOfOrigin;sha,subject");
        d.exec("document.getElementById('ws-run-prepare').scrollIntoView()");
        take_screenshot("workbench-run-branch");

        EXPECT_EQ(click("ws-run-remove", "remove_worktree"),
                  (Json{{"ok", true}, {"value", nullptr}}));
        EXPECT_FALSE(std::filesystem::exists(worktree));
    });
}

} // namespace
} // namespace corvantile::gui_test
