/*
 * Checks how statistics reports become the JSON summaries of a huddle, and how the
 * huddle_audio_stats command collects them. One test feeds a fixed list of reports straight to
 * summarize_huddle_stats; the rest run the whole command against a fake call whose room,
 * microphone, clock and journal come from the fixture. Answers for received tracks are looked up
 * by identity and track name, so the participants and the answers set in StatsCall have to agree.
 * The time-out tests run the command on a second thread, wait until it is waiting, and only then
 * move the fake clock.
 */
#include "huddle_audio/huddle_stats.hpp"
#include "huddle_fixture.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::FakeLocalAudioTrack;
using test_support::Gate;
using test_support::Huddle;

// JSON has no form for NaN or infinity, so the summaries must turn these into null. Three reports
// below carry one: jitter is NaN, totalAudioEnergy is infinite and echoReturnLoss is minus
// infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One report of each type the page reads, and two it does not, as the client gives them.
std::vector<StatsReport> all_kinds_of_reports() {
    using M = std::map<std::string, StatsValue, std::less<>>;
    // The codec report must stay first and the certificate last, because a test below picks the
    // two unread types with front() and back(). The bytesReceived member of the inbound-rtp report
    // is there to be dropped. So are the timestamps of the transport, the first candidate pair and
    // the local candidate: the expected text has none for those types.
    return {
        {"codec", M{{"id", "CO1"}, {"timestamp", std::int64_t{1}}, {"mimeType", "audio/opus"}}},
        {"inbound-rtp", M{{"id", "IT1"},
                          {"timestamp", std::int64_t{1'700'000'000'000'000}},
                          {"kind", "audio"},
                          {"packetsReceived", std::uint64_t{500}},
                          {"packetsLost", std::int64_t{-2}},
                          {"jitter", kNaN},
                          {"totalSamplesReceived", std::uint64_t{480000}},
                          {"concealedSamples", std::uint64_t{12}},
                          {"silentConcealedSamples", std::uint64_t{3}},
                          {"concealmentEvents", std::uint64_t{1}},
                          {"insertedSamplesForDeceleration", std::uint64_t{4}},
                          {"removedSamplesForAcceleration", std::uint64_t{5}},
                          {"jitterBufferDelay", 0.25},
                          {"jitterBufferEmittedCount", std::uint64_t{480000}},
                          {"totalSamplesDuration", 10.0},
                          {"totalAudioEnergy", kInf},
                          {"audioLevel", 0.5},
                          {"playoutId", "AP"},
                          {"bytesReceived", std::uint64_t{99}}}},
        {"outbound-rtp", M{{"id", "OT1"},
                           {"timestamp", std::int64_t{1500}},
                           {"kind", "audio"},
                           {"packetsSent", std::uint64_t{50}},
                           {"bytesSent", std::uint64_t{4000}},
                           {"mediaSourceId", "SA1"}}},
        {"remote-inbound-rtp", M{{"id", "RI1"},
                                 {"timestamp", std::int64_t{2000}},
                                 {"kind", "audio"},
                                 {"localId", "OT1"},
                                 {"fractionLost", 0.125},
                                 {"packetsLost", std::int64_t{7}},
                                 {"jitter", 0.002},
                                 {"roundTripTime", 0.04}}},
        {"media-source", M{{"id", "SA1"},
                           {"timestamp", std::int64_t{2500}},
                           {"kind", "audio"},
                           {"audioLevel", 0.25},
                           {"totalAudioEnergy", 1.5},
                           {"totalSamplesDuration", 9.5},
                           {"echoReturnLoss", -kInf},
                           {"echoReturnLossEnhancement", 3.0}}},
        {"media-playout", M{{"id", "AP"},
                            {"timestamp", std::int64_t{3000}},
                            {"kind", "audio"},
                            {"synthesizedSamplesEvents", std::uint64_t{2}},
                            {"synthesizedSamplesDuration", 0.01},
                            {"totalSamplesDuration", 10.0},
                            {"totalPlayoutDelay", 0.5},
                            {"totalSamplesCount", std::uint64_t{480000}}}},
        {"transport",
         M{{"id", "T01"}, {"timestamp", std::int64_t{3500}}, {"selectedCandidatePairId", "CP1"}}},
        {"candidate-pair", M{{"id", "CP1"},
                             {"timestamp", std::int64_t{4000}},
                             {"state", "InProgress"},
                             {"nominated", true},
                             {"localCandidateId", "LC1"},
                             {"currentRoundTripTime", 0.03},
                             {"availableOutgoingBitrate", 1e6}}},
        {"candidate-pair", M{{"id", "CP2"},
                             {"nominated", false},
                             {"localCandidateId", "LC2"},
                             {"currentRoundTripTime", 0.0},
                             {"availableOutgoingBitrate", 0.0}}},
        {"local-candidate", M{{"id", "LC1"},
                              {"timestamp", std::int64_t{4500}},
                              {"candidateType", "Relay"},
                              {"protocol", "udp"},
                              {"relayProtocol", "Tls"}}},
        {"certificate", M{{"id", "CF1"}, {"fingerprint", "AB:CD"}}},
    };
}

// The page's summaries of those reports: each type's members in byte order, the timestamp in
// milliseconds, what is not finite null, the pair without a state null, and no codec or
// certificate.
const char* const kGoldenSummaries =
    R"([)"
    R"({"audioLevel":0.5,"concealedSamples":12,"concealmentEvents":1,"id":"IT1",)"
    R"("insertedSamplesForDeceleration":4,"jitter":null,"jitterBufferDelay":0.25,)"
    R"("jitterBufferEmittedCount":480000,"kind":"audio","packetsLost":-2,"packetsReceived":500,)"
    R"("playoutId":"AP","removedSamplesForAcceleration":5,"silentConcealedSamples":3,)"
    R"("timestamp":1700000000000.0,"totalAudioEnergy":null,"totalSamplesDuration":10.0,)"
    R"("totalSamplesReceived":480000,"type":"inbound-rtp"},)"
    R"({"bytesSent":4000,"id":"OT1","kind":"audio","mediaSourceId":"SA1","packetsSent":50,)"
    R"("timestamp":1.5,"type":"outbound-rtp"},)"
    R"({"fractionLost":0.125,"id":"RI1","jitter":0.002,"kind":"audio","localId":"OT1",)"
    R"("packetsLost":7,"roundTripTime":0.04,"timestamp":2.0,"type":"remote-inbound-rtp"},)"
    R"({"audioLevel":0.25,"echoReturnLoss":null,"echoReturnLossEnhancement":3.0,"id":"SA1",)"
    R"("kind":"audio","timestamp":2.5,"totalAudioEnergy":1.5,"totalSamplesDuration":9.5,)"
    R"("type":"media-source"},)"
    R"({"id":"AP","kind":"audio","synthesizedSamplesDuration":0.01,"synthesizedSamplesEvents":2,)"
    R"("timestamp":3.0,"totalPlayoutDelay":0.5,"totalSamplesCount":480000,)"
    R"("totalSamplesDuration":10.0,"type":"media-playout"},)"
    R"({"id":"T01","selectedCandidatePairId":"CP1","type":"transport"},)"
    R"({"availableOutgoingBitrate":1000000.0,"currentRoundTripTime":0.03,"id":"CP1",)"
    R"("localCandidateId":"LC1","nominated":true,"state":"InProgress","type":"candidate-pair"},)"
    R"({"availableOutgoingBitrate":0.0,"currentRoundTripTime":0.0,"id":"CP2",)"
    R"("localCandidateId":"LC2","nominated":false,"state":null,"type":"candidate-pair"},)"
    R"({"candidateType":"Relay","id":"LC1","protocol":"udp","relayProtocol":"Tls",)"
    R"("type":"local-candidate"}])";

// Comparing the dumped text instead of the parsed values also pins the order of the members and
// the form of the numbers. A timestamp of 2000 has to come out as 2.0, not 2, and
// 1'700'000'000'000'000 as 1700000000000.0.
TEST(SummarizeHuddleStats, KeepsTheMembersThePageReads) {
    const auto reports = all_kinds_of_reports();
    EXPECT_EQ(summarize_huddle_stats(reports).dump(), kGoldenSummaries);
    // With just the codec and the certificate left, the result is an empty array and not null, so
    // a reader can loop over it without a special case.
    EXPECT_EQ(summarize_huddle_stats(std::vector<StatsReport>{reports.front(), reports.back()}),
              Json::array());
}

// Builds a participant with a single audio track. The track's name is made from the number of its
// source, and the keys in StatsCall spell that number out: "alice TR_2" counts on Microphone being
// 2 and "bob TR_4" on ScreenShareAudio being 4. Renumbering the enum would leave those answers
// unmatched.
RemoteParticipant participant(std::string identity, TrackSource source, bool subscribed) {
    return {std::move(identity),
            {{"TR_" + std::to_string(int(source)), TrackKind::Audio, source, subscribed}}};
}

// A running call with four participants, of whom just alice ends up in the inbound part. Bob
// shares screen audio instead of a microphone, carol is not subscribed, and dave has no answer
// set. Bob and carol do have answers, though empty ones, so an error from their receivers cannot
// be what keeps them out.
struct StatsCall : Huddle {
    // The base class is built before the member room, so the session can already be started while
    // the reference is being initialised.
    StatsCall() : room(start_session(1)) {
        room.participants = {participant("alice", TrackSource::Microphone, true),
                             participant("bob", TrackSource::ScreenShareAudio, true),
                             participant("carol", TrackSource::Microphone, false),
                             participant("dave", TrackSource::Microphone, true)};
        // This report has almost none of the members that its type is summarised with. It shows
        // that a missing member is written as null instead of being left out, as kAliceOnly spells
        // out.
        room.receiver_answers.insert_or_assign(
            "alice TR_2", std::vector<StatsReport>{
                              {"outbound-rtp", {{"id", "x"}, {"timestamp", std::int64_t{1000}}}}});
        room.receiver_answers.insert_or_assign("bob TR_4", std::vector<StatsReport>{});
        room.receiver_answers.insert_or_assign("carol TR_2", std::vector<StatsReport>{});
        // dave's receiver gives an error.
    }
    // Puts a new fake microphone into the running call and hands it out for the test to adjust.
    // The slot shares ownership of the track, so the reference stays usable after the local
    // pointer is gone, for as long as the slot keeps the track. It needs a session in the slot.
    FakeLocalAudioTrack& microphone() {
        auto mic = std::make_shared<FakeLocalAudioTrack>(journal);
        state.slot.lock()->value().microphone = mic;
        return *mic;
    }
    // A reference to the session's own room, so answers and gates set through it are the ones the
    // command meets.
    test_support::FakeRoom& room;
};

// The inbound part expected whenever the receivers answer: one array for each identity, here with
// a single summary. Alice's timestamp of 1000 microseconds becomes 1.0 milliseconds, and the four
// members her report lacks are null.
const Json kAliceOnly = {{"alice", Json::array({{{"bytesSent", nullptr},
                                                 {"id", "x"},
                                                 {"kind", nullptr},
                                                 {"mediaSourceId", nullptr},
                                                 {"packetsSent", nullptr},
                                                 {"timestamp", 1.0},
                                                 {"type", "outbound-rtp"}}})}};

// A plain Huddle has no session started. The empty journal shows that the command gives up before
// it asks the room for anything, and that this error is not logged, since log lines would be
// journal entries too.
TEST(HuddleAudioStats, WithoutACallAnswersNotInACall) {
    Huddle huddle;
    const auto answer = huddle_audio_stats(huddle.state);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "not in a call");
    EXPECT_TRUE(huddle.journal.entries().empty());
}

// The outbound part goes through the same summary as the direct test, hence the same expected
// text. Dave's receiver fails here as well, and the empty log shows that such a failure is passed
// over in silence.
TEST(HuddleAudioStats, ReadsTheLiveMicrophoneAndEachReceivedMicrophone) {
    StatsCall call;
    call.microphone().stats = all_kinds_of_reports();
    const auto answer = huddle_audio_stats(call.state);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["outbound"].dump(), kGoldenSummaries);
    EXPECT_EQ((*answer)["inbound"], kAliceOnly);
    EXPECT_TRUE(call.entries_starting("log ").empty());
}

TEST(HuddleAudioStats, AMutedOrMissingMicrophoneGivesNoOutbound) {
    // The first pass leaves the slot without a microphone, the second publishes one and mutes it.
    // Both must give a null outbound part and not an error, while the inbound part is still
    // collected.
    for (const bool publish : {false, true}) {
        StatsCall call;
        if (publish)
            call.microphone().mute();
        const auto answer = huddle_audio_stats(call.state);
        ASSERT_TRUE(answer) << answer.error();
        // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so
        // the commas in the initializer would otherwise split the macro's arguments.
        EXPECT_EQ(*answer, (Json{{"outbound", nullptr}, {"inbound", kAliceOnly}}));
    }
}

// A failure of the person's own microphone ends the command, unlike one of a remote receiver,
// which merely leaves that participant out. The error gains the label "stats: ", and the log line
// wraps that same text.
TEST(HuddleAudioStats, AMicrophoneWithoutStatisticsFailsTheWholeCommand) {
    StatsCall call;
    call.microphone().stats = make_error("track has no transceiver");
    const auto answer = huddle_audio_stats(call.state);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "stats: track has no transceiver");
    EXPECT_EQ(
        call.entries_starting("log "),
        std::vector<std::string>{"log huddle audio: stats: track has no transceiver (T-2118)"});
}

TEST(HuddleAudioStats, AMicrophoneRequestThatNeverAnswersTimesOutAfterFiveSeconds) {
    StatsCall call;
    Gate never;
    call.microphone().stats_gate = &never;
    // Written by the second thread and read after join(), which is what makes the unsynchronised
    // variable sound to use.
    Result<Json> answer = Json();
    std::thread asking([&] { answer = huddle_audio_stats(call.state); });
    // The clock may move only once the command is waiting on it. An earlier step could go by
    // before the wait has begun, and the thread would then never finish.
    call.clock->wait_for_waiters(1);
    EXPECT_EQ(call.clock->limits(), std::vector<std::chrono::milliseconds>{5000ms});
    call.clock->advance(5000ms);
    asking.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "stats: timed out");
    EXPECT_EQ(call.entries_starting("log "),
              std::vector<std::string>{"log huddle audio: stats: timed out (T-2118)"});
    // The gate is declared after the call and so is destroyed before it. Opening it here lets go
    // of a request that may still be waiting on it.
    never.open();
}

// No microphone is published, so the waits come from the receivers alone. Just two of the four
// participants are asked, alice and dave, and the command uses up 5 seconds of fake time on each
// before it answers with an empty inbound object.
TEST(HuddleAudioStats, ARemoteRequestThatNeverAnswersLeavesItsParticipantOut) {
    StatsCall call;
    Gate never;
    call.room.receiver_stats_gate = &never;
    Result<Json> answer = Json();
    std::thread asking([&] { answer = huddle_audio_stats(call.state); });
    // alice's and dave's requests run out of time in turn; the slot is the command's meanwhile.
    for (std::size_t i = 1; i <= 2; ++i) {
        call.clock->wait_for_waiters(1);
        // One waiter is not proof enough on the second pass, since it may still be alice's wait,
        // not yet left. The list of limits grows with each wait, so a second entry shows that
        // dave's has begun.
        while (call.clock->limits().size() < i)
            std::this_thread::yield();
        call.clock->advance(5000ms);
    }
    asking.join();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"outbound", nullptr}, {"inbound", Json::object()}}));
    EXPECT_TRUE(call.entries_starting("log ").empty());
    never.open();
}

} // namespace
} // namespace corvantile
