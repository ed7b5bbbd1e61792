/*
 * Runs blocking dialog calls against fake dialogs and a fake main thread, checking that a caller
 * gets the user's answer, or none when the dialog is closed, the time runs out or no application
 * is attached. The fake main thread is installed first, then the dialogs are attached to the
 * waiter, and only then is a question asked. Answers are either scripted beforehand or given from
 * the test's thread while a worker waits.
 */
#include "platform/dialog_waiter.hpp"
#include "test_support/fake_dialogs.hpp"
#include "test_support/fake_main_thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::FakeDialogs;
using test_support::FakeMainThread;

MessageDialogSpec question() {
    MessageDialogSpec spec;
    spec.message = "Run it?";
    spec.kind = MessageKind::Warning;
    spec.buttons = {"Deny", "Allow once", "Allow until I quit"};
    return dialog_title(std::move(spec), "Corvantile");
}

TEST(DialogWaiter, MessageAnswersTheButtonPressedOrNoneWhenClosed) {
    FakeMainThread::install();
    FakeDialogs dialogs;
    DialogWaiter waiter;
    waiter.attach(dialogs);
    const struct {
        const char* name;
        std::optional<std::size_t> pressed;
    } cases[] = {{"the first button", 0}, {"the last button", 2}, {"closed", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripted before the call, since ask() blocks this thread and nothing could press a
        // button afterwards.
        dialogs.script_message(c.pressed);
        EXPECT_EQ(waiter.ask(question(), 30s), c.pressed);
    }
    const auto shown = dialogs.shown_messages();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].title, "Corvantile");
    EXPECT_EQ(shown[0].message, "Run it?");
    EXPECT_EQ(shown[0].buttons,
              (std::vector<std::string>{"Deny", "Allow once", "Allow until I quit"}));
}

TEST(DialogWaiter, PickerAnswersTheFolderBytesAsChosenOrNoneWhenCancelled) {
    FakeMainThread::install();
    FakeDialogs dialogs;
    DialogWaiter waiter;
    waiter.attach(dialogs);
    // A lone 0xE9 byte is not valid UTF-8. Linux paths are plain bytes, so a conversion on the way
    // would name a different folder.
    const std::string not_utf8 = "/home/u/caf\xe9";
    dialogs.script_folder(not_utf8);
    EXPECT_EQ(waiter.pick_folder({"Choose a repository"}, 30s), not_utf8);
    dialogs.script_folder(std::nullopt);
    EXPECT_EQ(waiter.pick_folder({"Choose a repository"}, 30s), std::nullopt);
    ASSERT_EQ(dialogs.shown_pickers().size(), 2u);
    EXPECT_EQ(dialogs.shown_pickers()[0].title, "Choose a repository");
}

TEST(DialogWaiter, AnAnswerTheUserGivesWhileTheWorkerWaitsReachesIt) {
    FakeMainThread::install();
    FakeDialogs dialogs;
    DialogWaiter waiter;
    waiter.attach(dialogs);
    // The async policy forces a thread of its own. A deferred call would start only at get(), and
    // the wait for the dialog below would come first.
    auto picked =
        std::async(std::launch::async, [&] { return waiter.pick_folder({"Choose"}, 30s); });
    ASSERT_TRUE(dialogs.wait_shown(1));
    ASSERT_TRUE(dialogs.answer_open_picker("/home/u/repo"));
    EXPECT_EQ(picked.get(), "/home/u/repo");
}

TEST(DialogWaiter, NoAnswerWithinTheLimitIsNoneAndALateAnswerIsDropped) {
    FakeMainThread::install();
    FakeDialogs dialogs;
    DialogWaiter waiter;
    waiter.attach(dialogs);
    EXPECT_EQ(waiter.ask(question(), 20ms), std::nullopt);
    EXPECT_EQ(waiter.pick_folder({"Choose"}, 20ms), std::nullopt);
    // The message dialog is closed once its wait ran out (the folder chooser stays up).
    // Answering them now reaches no one, and a sanitizer build sees that nothing the gone
    // waiters owned is touched.
    ASSERT_TRUE(dialogs.wait_shown(2));
    // Runs what is still queued for the main thread, so that the closing of the message dialog is
    // on record before it is checked.
    FakeMainThread::install().drain();
    const auto shown = dialogs.shown_messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].ticket, 0u);
    EXPECT_EQ(dialogs.closed_messages(), std::vector<std::uint64_t>{shown[0].ticket});
    EXPECT_TRUE(dialogs.answer_open_message(1));
    EXPECT_TRUE(dialogs.answer_open_picker("/late"));
    // The next question is answered on its own.
    dialogs.script_message(0);
    // The result must be button 0; a 1 here would be the late answer to the earlier question.
    EXPECT_EQ(waiter.ask(question(), 30s), 0u);
}

TEST(DialogWaiter, WithoutAnApplicationEveryDialogIsNoneAndNothingIsShown) {
    FakeMainThread::install();
    FakeDialogs dialogs;
    DialogWaiter waiter;
    EXPECT_EQ(waiter.ask(question(), 30s), std::nullopt);
    waiter.attach(dialogs);
    waiter.detach();
    EXPECT_EQ(waiter.pick_folder({"Choose"}, 30s), std::nullopt);
    // Without this, a dialog still queued for the main thread would escape the two checks below.
    FakeMainThread::install().drain();
    EXPECT_TRUE(dialogs.shown_messages().empty());
    EXPECT_TRUE(dialogs.shown_pickers().empty());
}

} // namespace
} // namespace corvantile
