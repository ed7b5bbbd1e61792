/*
 * Runs joins against a fake room client and a fake clock, and judges them by their answer and by
 * the journal, one ordered list of the fakes' calls, the page's events and the log lines. Each
 * test arranges the client before it joins, because a fresh fake refuses to connect until its
 * connect error is reset. The call's later life is then driven by pushing room events, advancing
 * the clock or opening a gate. Those take effect on other threads, so a test waits for a journal
 * entry or joins a thread before it checks the outcome.
 */
#include "base/access_token.hpp"
#include "commands/dispatcher.hpp"
#include "huddle_audio/huddle_audio_commands.hpp"
#include "huddle_audio/huddle_join.hpp"
#include "huddle_fixture.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::FakeChannel;
using test_support::Gate;
using test_support::Huddle;

// Journal entries for what the page is sent: "send " and then the event's exact JSON text, so a
// changed member order or a left-out null reason fails the comparison.
const std::string kLive = R"(send {"kind":"link","state":"live","reason":null})";
const std::string kMicOn = R"(send {"kind":"mic","live":true})";
const std::string kMicOff = R"(send {"kind":"mic","live":false})";
const std::string kClosedLeft = R"(send {"kind":"link","state":"closed","reason":"left"})";

// The token here is the text that the failure cases expect to see masked, and the owner "me" is
// the identity whose tracks must stay unsubscribed.
JoinArgs join_args(bool mic) {
    JoinArgs args;
    args.url = "wss://rooms.example.test";
    args.token = "tok3n";
    args.owner = "me";
    args.mic = mic;
    return args;
}

// Gives out a new channel that the caller alone holds. "channel dropped" enters the journal when
// the last reference goes, so a test that keeps a copy must let go of it before it waits for that
// entry.
std::shared_ptr<FakeChannel> channel(Huddle& huddle) {
    return std::make_shared<FakeChannel>(huddle.journal);
}

// A join on a thread of its own, held at the room server's answer until `server` opens.
struct HeldJoin {
    // The gate is in place before the thread starts, so the join cannot run past it. When the
    // constructor returns, the join has its devices, holds the slot and is waiting inside the
    // connect.
    HeldJoin(Huddle& huddle, bool mic) {
        huddle.client->connect_error.reset();
        huddle.client->connect_gate = &server;
        thread = std::thread([&huddle, this, mic] {
            joined = huddle_audio_join(huddle.state, join_args(mic), channel(huddle));
        });
        // Without this wait a test could act before the join has taken the slot, and its leave or
        // clock step would then meet a different state.
        huddle.journal.wait_for("connect wss://rooms.example.test tok3n auto_subscribe off "
                                "adaptive_stream off e2ee off");
    }
    // Opens the gate before joining, since a join still held there would never end. A test that
    // has already joined the thread leaves nothing to join here, while one that stops at a failed
    // assertion relies on this. Declare it after the huddle, so that the thread ends while the
    // huddle still exists.
    ~HeldJoin() {
        server.open();
        if (thread.joinable())
            thread.join();
    }
    // The running thread keeps this object's address and the client keeps the gate's, so a copy
    // would leave both pointing at the old one.
    HeldJoin(const HeldJoin&) = delete;
    HeldJoin& operator=(const HeldJoin&) = delete;

    Gate server;
    // Written by the thread without a lock, so read it only after the thread has been joined.
    Result<Json> joined = Json();
    std::thread thread;
};

// The owner is matched exactly: "Me" and "me " differ from "me" by case or by one space, and both
// count as other people whose audio is wanted. Video is refused even from others.
TEST(ShouldSubscribe, AudioOfAnyoneButTheOwner) {
    struct Case {
        std::string identity;
        TrackKind kind;
        bool subscribed;
    };
    for (const auto& c :
         {Case{"alice", TrackKind::Audio, true}, Case{"alice", TrackKind::Video, false},
          Case{"me", TrackKind::Audio, false}, Case{"Me", TrackKind::Audio, true},
          Case{"me ", TrackKind::Audio, true}, Case{"", TrackKind::Audio, true}})
        EXPECT_EQ(should_subscribe(c.identity, c.kind, "me"), c.subscribed) << c.identity;
}

TEST(StripAccessToken, TakesTheTokenOutOfTheClientsText) {
    struct Case {
        std::string text;
        std::string stripped;
    };
    // Two things give a token away: its literal text anywhere, and the access_token parameter
    // whatever its value looks like. In "tok%33n" the 3 is percent-encoded, so a search for
    // "tok3n" misses it and only the parameter name catches it. The value ends at "&" or at a
    // quote, which keeps the rest of the message readable.
    for (const auto& c : {
             Case{"connection refused", "connection refused"},
             Case{"GET wss://h/rtc?access_token=tok3n&auto_subscribe=0 failed: 401",
                  "GET wss://h/rtc?access_token=<token>&auto_subscribe=0 failed: 401"},
             Case{"bad token tok3n, tok3n again", "bad token <token>, <token> again"},
             Case{"url \"https://h/rtc/validate?access_token=tok%33n\": 401",
                  "url \"https://h/rtc/validate?access_token=<token>\": 401"},
             Case{"access_token=", "access_token=<token>"},
         })
        EXPECT_EQ(strip_access_token(c.text, "tok3n"), c.stripped) << c.text;
    EXPECT_EQ(strip_access_token("no token given", ""), "no token given");
}

// The page's view of a whole call: joined with the microphone, the link drops and comes back,
// then the server shuts down; on the way, the owner's and video tracks are never subscribed.
TEST(HuddleAudioJoin, AScriptedCallGivesThePageItsWholeStory) {
    Huddle huddle;
    huddle.client->connect_error.reset();
    // These three are in the room before the join, so the join itself must subscribe to their
    // tracks, as the room is told not to do so by itself. "ME" is there to show that only the
    // exact owner is passed over.
    huddle.client->participants = {
        {"alice", {{"TR_a1", TrackKind::Audio}, {"TR_a2", TrackKind::Video}}},
        {"me", {{"TR_m1", TrackKind::Audio}}},
        {"ME", {{"TR_M1", TrackKind::Audio}}}};
    auto page = channel(huddle);
    const auto answer = huddle_audio_join(huddle.state, join_args(true), page);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"echoCancellation", "Software"}, {"noiseSuppression", "Software"}}));
    // The session must be the only holder of the channel from here on, or the wait for "channel
    // dropped" below would never end.
    page.reset();

    // The session's event task reads these on its own thread, in the order they are pushed. Only
    // the last one ends the call; the failed subscription is logged and the unknown event passes
    // without a trace.
    auto& events = *huddle.client->events;
    events.push(room_event::TrackPublished{"bob", {"TR_b1", TrackKind::Audio}});
    events.push(room_event::TrackPublished{"bob", {"TR_b2", TrackKind::Video}});
    events.push(room_event::TrackPublished{"me", {"TR_m2", TrackKind::Audio}});
    events.push(room_event::TrackSubscriptionFailed{"bob", "track not found"});
    events.push(room_event::Other{});
    events.push(room_event::Reconnecting{});
    events.push(room_event::Reconnected{});
    events.push(room_event::Disconnected{"ServerShutdown"});
    // Dropping the channel is the last step of a close, after its log line, so once this entry is
    // there the whole story is in the journal.
    huddle.journal.wait_for("channel dropped");

    // The reconnect repeats the live event but not the microphone's. The closing event carries the
    // server's reason and comes once: the close that follows a disconnect adds no "left".
    EXPECT_EQ(huddle.entries_starting("send "),
              (std::vector<std::string>{
                  kLive, kMicOn, R"(send {"kind":"link","state":"reconnecting","reason":null})",
                  kLive, R"(send {"kind":"link","state":"closed","reason":"ServerShutdown"})"}));
    // The first two come from the join's walk through the people present, the third from a
    // TrackPublished event. Of the seven tracks offered, the two video tracks and the owner's two
    // are missing.
    EXPECT_EQ(huddle.entries_starting("subscribe "),
              (std::vector<std::string>{"subscribe alice TR_a1", "subscribe ME TR_M1",
                                        "subscribe bob TR_b1"}));
    EXPECT_EQ(huddle.entries_starting("log "),
              (std::vector<std::string>{
                  "log huddle audio: devices ready, echo cancellation Software, noise "
                  "suppression Software (T-2118)",
                  "log huddle audio: joined, session 1, mic true (T-2118)",
                  "log huddle audio: could not subscribe to bob: track not found (T-2118)",
                  "log huddle audio: session 1 disconnected: ServerShutdown (T-2118)",
                  "log huddle audio: session 1 closed (disconnected) (T-2118)"}));
    // One entry for the whole call: the dropped link comes back without a second connect.
    EXPECT_EQ(huddle.entries_starting("connect "),
              (std::vector<std::string>{"connect wss://rooms.example.test tok3n auto_subscribe "
                                        "off adaptive_stream off e2ee off"}));
    EXPECT_EQ(huddle.journal.count("publish microphone source microphone dtx off red on "
                                   "bitrate 48000"),
              1u);
    EXPECT_FALSE(*huddle.state.slot.lock());
}

// The sound server under a call went away: the room is still there, but the call has no sound
// for good, so the page is told it is over and the session ends as a disconnect does.
TEST(HuddleAudioJoin, ALostSoundServerEndsTheCallAndTellsThePageWhy) {
    Huddle huddle;
    huddle.client->connect_error.reset();
    ASSERT_TRUE(huddle_audio_join(huddle.state, join_args(false), channel(huddle)));
    huddle.client->events->push(room_event::SoundServerLost{});
    huddle.journal.wait_for("channel dropped");

    // As with a disconnect, the page gets a single closing event with the cause and no "left"
    // after it.
    EXPECT_EQ(huddle.entries_starting("send "),
              (std::vector<std::string>{
                  kLive, kMicOff,
                  R"(send {"kind":"link","state":"closed","reason":"SoundServerLost"})"}));
    // The longer prefix keeps out the lines about the devices and the join, which do not begin
    // with the session's number.
    const auto logs = huddle.entries_starting("log huddle audio: session 1");
    EXPECT_EQ(logs, (std::vector<std::string>{
                        "log huddle audio: session 1 lost its sound server (T-2118)",
                        "log huddle audio: session 1 closed (sound server gone) (T-2118)"}));
    // The room is still connected in this case, so the session has to close it itself, and just
    // once.
    EXPECT_EQ(huddle.journal.count("room close"), 1u);
    EXPECT_FALSE(*huddle.state.slot.lock());
}

TEST(HuddleAudioJoin, ALeaveDuringAJoinClosesTheNewSession) {
    Huddle huddle;
    HeldJoin join(huddle, false);
    // The queue count includes the holder, so 2 means the join plus this leave. If the server
    // opened sooner, the join could finish before the leave had queued, and the test would pass
    // without covering the overlap.
    std::thread leave([&] { close_huddle_session(huddle.state, "page"); });
    // The leave queues behind the join that holds the slot.
    while (huddle.state.slot.queued() < 2)
        std::this_thread::yield();
    join.server.open();
    join.thread.join();
    leave.join();
    // The join still succeeds, because the leave gets the slot only after the session is in it.
    // The page therefore hears live and then closed, not an error.
    ASSERT_TRUE(join.joined) << join.joined.error();
    EXPECT_EQ(huddle.entries_starting("send "),
              (std::vector<std::string>{kLive, kMicOff, kClosedLeft}));
    EXPECT_EQ(huddle.journal.count("log huddle audio: session 1 closed (page) (T-2118)"), 1u);
    EXPECT_FALSE(*huddle.state.slot.lock());
}

TEST(HuddleAudioJoin, AConnectThatNeverAnswersReleasesTheDevicesBeforeItsLogLine) {
    Huddle huddle;
    HeldJoin join(huddle, true);
    // Time must not move before the connect has begun to wait, or the step could pass before there
    // is a limit for it to count against.
    huddle.clock->wait_for_waiters(1);
    EXPECT_EQ(huddle.clock->limits().back(), 20000ms);
    // 19999 ms leaves the limit of 20000 ms one short, so the devices are still held; the next
    // millisecond reaches it.
    huddle.clock->advance(19999ms);
    EXPECT_EQ(huddle.journal.count("release_platform_adm"), 0u);
    huddle.clock->advance(1ms);
    join.thread.join();
    ASSERT_FALSE(join.joined);
    EXPECT_EQ(join.joined.error(), "join: timed out");
    const auto entries = huddle.journal.entries();
    const auto released = std::ranges::find(entries, "release_platform_adm");
    const auto logged = std::ranges::find(entries, "log huddle audio: join: timed out (T-2118)");
    ASSERT_NE(logged, entries.end());
    // If the release were missing, its iterator would be the end, which is not before the log
    // line, so this check covers that case too.
    EXPECT_LT(released, logged);
    EXPECT_EQ(huddle.entries_starting("send "), std::vector<std::string>{});
    // The page's channel goes with the failed join, although the connect is still stuck at the
    // gate.
    EXPECT_EQ(huddle.journal.count("channel dropped"), 1u);
    // The server that answers late finds nobody: its room goes at once.
    join.server.open();
    huddle.journal.wait_for("room dropped");
    EXPECT_FALSE(*huddle.state.slot.lock());
}

// Each failure of a join releases what it took, tells the page nothing and leaves no call.
TEST(HuddleAudioJoin, AFailedJoinAnswersItsErrorAndLeavesNoCall) {
    struct Case {
        std::string name;
        std::function<void(Huddle&)> arrange;
        std::string error;
        // The complete journal in order, so a stray event to the page or a step out of turn fails
        // the case as surely as a missing one.
        std::vector<std::string> journal;
    };
    const std::vector<Case> cases = {
        {"no audio device",
         [](Huddle& h) { h.client->adm->acquire_fails = true; },
         "audio devices: Failed to initialize platform audio",
         {"acquire_platform_adm",
          "log huddle audio: audio devices: Failed to initialize platform audio (T-2118)",
          "channel dropped"}},
        {"refused with the token in its text",
         [](Huddle& h) {
             h.client->connect_error =
                 "signal: wss://rooms.example.test/rtc?access_token=tok3n&protocol=16: 401";
         },
         "join: signal: wss://rooms.example.test/rtc?access_token=<token>&protocol=16: 401",
         {"acquire_platform_adm",
          "log huddle audio: devices ready, echo cancellation Software, noise suppression "
          "Software (T-2118)",
          "connect wss://rooms.example.test tok3n auto_subscribe off adaptive_stream off e2ee "
          "off",
          "release_platform_adm",
          "log huddle audio: join: signal: wss://rooms.example.test/rtc?access_token=<token>&"
          "protocol=16: 401 (T-2118)",
          "channel dropped"}},
        {"the microphone is refused",
         [](Huddle& h) {
             // The connect has to succeed here so that the failure comes later, with a room
             // already open. Undoing the join then means more: the room is closed and dropped
             // before the devices are released.
             h.client->connect_error.reset();
             h.client->participants = {{"alice", {{"TR_a1", TrackKind::Audio}}}};
             h.client->publish_error = "track already published";
         },
         "publish microphone: track already published",
         {"acquire_platform_adm",
          "log huddle audio: devices ready, echo cancellation Software, noise suppression "
          "Software (T-2118)",
          "connect wss://rooms.example.test tok3n auto_subscribe off adaptive_stream off e2ee "
          "off",
          "subscribe alice TR_a1",
          "publish microphone source microphone dtx off red on bitrate 48000",
          "log huddle audio: publish microphone: track already published (T-2118)", "room close",
          "room dropped", "release_platform_adm", "channel dropped"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new huddle for each case, so that no journal entry or client setting carries over from
        // the one before.
        Huddle huddle;
        c.arrange(huddle);
        // The channel is passed as a temporary, so this call leaves the test no reference that
        // could hold back "channel dropped".
        const auto joined = huddle_audio_join(huddle.state, join_args(true), channel(huddle));
        ASSERT_FALSE(joined);
        EXPECT_EQ(joined.error(), c.error);
        EXPECT_EQ(huddle.journal.entries(), c.journal);
        EXPECT_FALSE(*huddle.state.slot.lock());
    }
}

TEST(HuddleAudioJoin, ASecondJoinEndsTheFirstSilentlyAndTakesTheNextId) {
    Huddle huddle;
    huddle.client->connect_error.reset();
    // Kept alive to the end of the test, so the second channel cannot be given the same address
    // and the last comparison means something.
    auto first = channel(huddle);
    ASSERT_TRUE(huddle_audio_join(huddle.state, join_args(false), first));
    huddle.journal.clear();
    ASSERT_TRUE(huddle_audio_join(huddle.state, join_args(false), channel(huddle)));
    // The first session's late disconnect leaves the second alone.
    end_disconnected_session(huddle.state, 1);
    EXPECT_EQ(huddle.entries_starting("log "),
              (std::vector<std::string>{
                  "log huddle audio: session 1 closed (rejoin) (T-2118)",
                  "log huddle audio: devices ready, echo cancellation Software, noise "
                  "suppression Software (T-2118)",
                  "log huddle audio: joined, session 2, mic false (T-2118)"}));
    // Only the new session's page heard anything.
    EXPECT_EQ(huddle.entries_starting("send "), (std::vector<std::string>{kLive, kMicOff}));
    // The guard holds the slot until the test ends. It is declared after the huddle and so goes
    // first, which matters because the huddle's destructor needs the slot to close the session.
    auto slot = huddle.state.slot.lock();
    ASSERT_TRUE(*slot);
    EXPECT_EQ((*slot)->id, 2u);
    EXPECT_NE((*slot)->events, first);
}

TEST(HuddleAudioJoin, TheCommandsDecodeTheirArguments) {
    Huddle huddle;
    // This spawner runs each command on the calling thread, so the answer is there when dispatch
    // returns and the test needs no wait.
    Dispatcher dispatcher([](std::string, std::function<void()> body) { body(); },
                          [](std::string_view) {});
    register_huddle_audio_commands(dispatcher, huddle.state);
    auto open_channel = [&](const Json&) -> std::shared_ptr<Channel> { return channel(huddle); };
    struct Call {
        std::string command;
        Json args;
        Result<Json> answer;
    };
    const Json page_channel = {{"__channel__", 1u}};
    // Leaving without a call is no error, unlike the microphone switch and the statistics. The
    // last join has a null input and an unknown member; both are accepted, so it gets as far as
    // the fake's default refusal to connect.
    const std::vector<Call> calls = {
        {"huddle_audio_leave", Json::object(), Json(nullptr)},
        {"huddle_audio_mic", {{"on", true}}, make_error("not in a call")},
        {"huddle_audio_mic",
         {{"on", "yes"}},
         make_error("invalid args `on` for command `huddle_audio_mic`: invalid type: string "
                    "\"yes\", expected a boolean")},
        {"huddle_audio_stats", Json::object(), make_error("not in a call")},
        {"huddle_audio_join",
         {{"args", {{"url", "wss://h"}, {"token", "t"}, {"mic", false}}},
          {"onEvent", page_channel}},
         make_error("invalid args `args` for command `huddle_audio_join`: missing field `owner`")},
        {"huddle_audio_join",
         {{"args",
           {{"url", "wss://h"},
            {"token", "t"},
            {"owner", "me"},
            {"mic", false},
            {"input", nullptr},
            {"extra", 1}}},
          {"onEvent", page_channel}},
         make_error("join: no rooms here")},
    };
    for (const auto& call : calls) {
        // Empty until the command answers, which tells a command that stayed silent from one that
        // answered an error.
        std::optional<Result<OrderedJson>> got;
        Invoke invoke{call.command, call.args, open_channel,
                      [&](Result<OrderedJson> answer) { got = std::move(answer); }};
        ASSERT_TRUE(dispatcher.dispatch(std::move(invoke))) << call.command;
        ASSERT_TRUE(got);
        // Success or failure is compared first, because the branches below read the value or the
        // error of both sides.
        ASSERT_EQ(bool(*got), bool(call.answer)) << call.command << " " << call.args.dump();
        if (call.answer)
            EXPECT_EQ(to_compact(**got), to_compact(*call.answer));
        else
            EXPECT_EQ(got->error(), call.answer.error()) << call.command;
    }
}

} // namespace
} // namespace corvantile
