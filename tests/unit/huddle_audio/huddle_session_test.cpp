/*
 * Closes sessions, switches devices and exercises the parts beneath them: the event task that can
 * be aborted and the slot that serves its callers in turn. Most tests put a ready session into the
 * slot and compare the journal with the expected order of steps. Where a room or device hangs, the
 * call runs on a second thread while the test moves the fake clock up to the limit, then opens the
 * gate to see what the late job still lets go of.
 */
#include "commands/dispatcher.hpp"
#include "huddle_audio/huddle_audio_commands.hpp"
#include "huddle_audio/huddle_devices.hpp"
#include "huddle_audio/huddle_session.hpp"
#include "huddle_fixture.hpp"
#include "test_support/fake_room.hpp"

#include <gtest/gtest.h>
#include <numeric>
#include <thread>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::FakeChannel;
using test_support::FakeJobClock;
using test_support::FakeRoom;
using test_support::FakeRoomClient;
using test_support::FakeRoomEventStream;
using test_support::Gate;
using test_support::Huddle;
using test_support::Journal;

const std::string kClosedLeft = R"(send {"kind":"link","state":"closed","reason":"left"})";

TEST(CloseHuddleSession, WithoutASessionDoesNothing) {
    Huddle huddle;
    close_huddle_session(huddle.state, "page");
    EXPECT_TRUE(huddle.journal.entries().empty());
}

// The order matters: the page hears of the end first, the event stream closes before the room so
// that the room's own end is not reported as well, and the devices are released only after the
// room. The channel outlives the log line.
TEST(CloseHuddleSession, TellsThePageThenShutsDownInOrder) {
    Huddle huddle;
    huddle.start_session(7);
    close_huddle_session(huddle.state, "window destroyed");
    EXPECT_EQ(
        huddle.journal.entries(),
        (std::vector<std::string>{
            kClosedLeft, "events closed", "room close", "room dropped", "release_platform_adm",
            "log huddle audio: session 7 closed (window destroyed) (T-2118)", "channel dropped"}));
    EXPECT_FALSE(*huddle.state.slot.lock());
    // A second close finds the slot empty.
    huddle.journal.clear();
    close_huddle_session(huddle.state, "exit");
    EXPECT_TRUE(huddle.journal.entries().empty());
}

TEST(CloseHuddleSession, APageThatHasGoneDoesNotStopTheClose) {
    Huddle huddle;
    huddle.start_session(1);
    {
        // The block gives the slot back before the close below, which would otherwise wait for it
        // for ever.
        auto slot = huddle.state.slot.lock();
        static_cast<FakeChannel&>(*(*slot)->events).gone = true;
    }
    close_huddle_session(huddle.state, "page");
    EXPECT_EQ(huddle.journal.count("log huddle audio: session 1 closed (page) (T-2118)"), 1u);
    // The event could not be delivered, so it left no entry, yet the close ran through to its log
    // line.
    EXPECT_EQ(huddle.journal.count(kClosedLeft), 0u);
}

TEST(ShutdownHuddleSession, ARoomCloseThatNeverAnswersIsLeftAfterFiveSeconds) {
    Huddle huddle;
    Gate never;
    huddle.start_session(2).close_gate = &never;
    // The close blocks until the fake clock moves, so it needs a thread of its own while this one
    // advances the time.
    std::thread closer([&] { close_huddle_session(huddle.state, "exit"); });
    huddle.clock->wait_for_waiters(1);
    // The close has reached the room (its job may start after the wait began).
    huddle.journal.wait_for("room close");
    // The closer waits on the room's close: the devices are still held.
    EXPECT_EQ(huddle.clock->limits(), std::vector<std::chrono::milliseconds>{5000ms});
    EXPECT_EQ(huddle.journal.count("release_platform_adm"), 0u);
    huddle.clock->advance(5000ms);
    closer.join();
    // "room dropped" is missing here because the abandoned close job still holds the room. The
    // devices are released all the same, so a stuck room does not keep the microphone.
    EXPECT_EQ(huddle.journal.entries(),
              (std::vector<std::string>{
                  kClosedLeft, "events closed", "room close", "release_platform_adm",
                  "log huddle audio: session 2 closed (exit) (T-2118)", "channel dropped"}));
    // The close that answers late lets the room go when it ends.
    never.open();
    huddle.journal.wait_for("room dropped");
}

TEST(ReleaseHuddleDevices, AJobThatCannotStartIsLoggedAndNotRetried) {
    // Stands in for a system that has run out of threads: the device job throws on starting, and
    // tasks of other names are discarded without being run.
    Huddle huddle([](std::string name, std::function<void()>) {
        if (name == "huddle devices")
            throw std::runtime_error("Resource temporarily unavailable");
    });
    auto devices = huddle.client->obtain_platform_audio();
    ASSERT_TRUE(devices);
    huddle.journal.clear();
    release_huddle_devices(huddle.state, std::move(*devices));
    // The devices go along with the job that could not start, which is why their release comes
    // before the log line. There is one line, so no second attempt was made.
    EXPECT_EQ(huddle.journal.entries(),
              (std::vector<std::string>{
                  "release_platform_adm",
                  "log huddle audio: device thread: Resource temporarily unavailable (T-2118)"}));
}

TEST(HuddleAudioUse, WithoutACallAnswersNotInACall) {
    Huddle huddle;
    const auto answer = huddle_audio_use(huddle.state, "Desk Mic", std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "not in a call");
    EXPECT_TRUE(huddle.journal.entries().empty());
}

TEST(HuddleAudioUse, RestartsTheRunningMicrophoneOnTheSessionsDevice) {
    Huddle huddle;
    huddle.client->adm->recording = {{"mic-1", "Desk Mic"}};
    // Marks the microphone as already in use; the switch then has to stop it, choose the device
    // and start it again, in that order.
    huddle.client->adm->recording_initialized = true;
    huddle.start_session(1);
    // The name is matched without regard to case or outer spaces, so " desk mic " finds "Desk
    // Mic". No output is given, and no speaker call appears in the journal.
    const auto answer = huddle_audio_use(huddle.state, " desk mic ", std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(huddle.journal.entries(),
              (std::vector<std::string>{"stop_recording", "set_recording_device mic-1|Desk Mic",
                                        "init_recording", "start_recording"}));
}

TEST(HuddleAudioUse, AHangingDeviceTimesOutAndTheLateJobLetsGoOfItsHold) {
    Huddle huddle;
    Gate stuck;
    huddle.client->adm->recording = {{"mic-1", "Desk Mic"}};
    // Holds the device switch inside the job, so the caller can return only through its time
    // limit.
    huddle.client->adm->recording_switch_gate = &stuck;
    huddle.start_session(1);
    Result<Json> answer = Json();
    std::thread user([&] { answer = huddle_audio_use(huddle.state, "Desk Mic", std::nullopt); });
    // The clock may move only once the caller is waiting, or the 5000 ms could pass before its
    // limit is set.
    huddle.clock->wait_for_waiters(1);
    huddle.clock->advance(5000ms);
    user.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "device thread: timed out");
    EXPECT_EQ(huddle.journal.count("log huddle audio: device thread: timed out (T-2118)"), 1u);

    // The session goes; the late job still holds the device, so it stays acquired until the
    // job ends.
    close_huddle_session(huddle.state, "page");
    EXPECT_EQ(huddle.journal.count("release_platform_adm"), 0u);
    stuck.open();
    huddle.journal.wait_for("release_platform_adm");
}

TEST(HuddleAudioUse, TheCommandDecodesItsArgumentsAndAnswersThePage) {
    Huddle huddle;
    Dispatcher dispatcher([](std::string, std::function<void()> body) { body(); },
                          [](std::string_view) {});
    register_huddle_audio_commands(dispatcher, huddle.state);
    struct Call {
        Json args;
        std::string answer;
    };
    // A null input counts as left out, so the second call gets past decoding and fails only for
    // want of a call. A number is refused while decoding, before the slot matters.
    for (const auto& call :
         {Call{Json::object(), "not in a call"},
          Call{Json{{"input", nullptr}, {"output", "Speakers"}}, "not in a call"},
          Call{Json{{"input", 5}}, "invalid args `input` for command `huddle_audio_use`: invalid "
                                   "type: integer `5`, expected a string"}}) {
        std::optional<Result<OrderedJson>> got;
        // This command opens no channel to the page, so none needs to be supplied.
        Invoke invoke{"huddle_audio_use", call.args, nullptr,
                      [&](Result<OrderedJson> answer) { got = std::move(answer); }};
        ASSERT_TRUE(dispatcher.dispatch(std::move(invoke)));
        ASSERT_TRUE(got);
        ASSERT_FALSE(*got);
        EXPECT_EQ(got->error(), call.answer);
    }
}

TEST(HuddleEvent, IsCompactJsonWithItsMembersInOrder) {
    EXPECT_EQ(huddle_event_json(HuddleLinkEvent{"live", std::nullopt}),
              R"({"kind":"link","state":"live","reason":null})");
    EXPECT_EQ(huddle_event_json(HuddleLinkEvent{"closed", "ServerShutdown"}),
              R"({"kind":"link","state":"closed","reason":"ServerShutdown"})");
    EXPECT_EQ(huddle_event_json(HuddleMicEvent{false}), R"({"kind":"mic","live":false})");
}

TEST(RoomEventsTask, SendsNothingOnceAborted) {
    Journal journal;
    auto events = std::make_shared<FakeRoomEventStream>(journal);
    RoomEventsTask task(events);
    int sent = 0;
    EXPECT_TRUE(task.send_if_live([&] { ++sent; }));
    // The stream is empty, so this read has nothing to return until the abort closes the stream;
    // it then yields no event and the reader can end.
    std::thread reader([&] { EXPECT_FALSE(events->next()); });
    task.abort();
    reader.join();
    // The callback must not run at all after the abort, so the count stays at the 1 from the first
    // send.
    EXPECT_FALSE(task.send_if_live([&] { ++sent; }));
    EXPECT_EQ(sent, 1);
}

TEST(FifoSlot, GrantsTheSlotInTheOrderItWasAskedFor) {
    // A few waiters, and as many as a burst of page calls lines up; each release hands the
    // slot to the next waiter alone.
    for (int count : {8, 300}) {
        FifoSlot<std::vector<int>> slot;
        std::vector<std::thread> waiters;
        {
            // Held while the waiters line up, so that none is served before all are in the queue.
            auto held = slot.lock();
            for (int i = 0; i < count; ++i) {
                // The holder counts as queued, so after waiter 0 the count must reach 2, and after
                // waiter i it must reach i + 2. That fixes the order of arrival, which thread
                // start order alone would not.
                waiters.emplace_back([&slot, i] { slot.lock()->push_back(i); });
                // The next waiter queues only once this one is in the queue.
                while (slot.queued() < static_cast<std::uint64_t>(i) + 2)
                    std::this_thread::yield();
            }
        }
        for (auto& t : waiters)
            t.join();
        // Each waiter appended its own number, so being served in turn gives 0, 1, 2 and so on up
        // to count - 1.
        std::vector<int> order(static_cast<std::size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        EXPECT_EQ(*slot.lock(), order) << count << " waiters";
        // The lock taken for the comparison above was a temporary and has been released, so
        // neither a holder nor a waiter is left.
        EXPECT_EQ(slot.queued(), 0u);
    }
}

} // namespace
} // namespace corvantile
