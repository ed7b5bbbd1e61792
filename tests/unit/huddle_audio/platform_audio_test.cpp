/*
 * Checks how the platform's audio device is shared between holders and how a huddle's devices are
 * prepared on top of it. The fakes write each device call into a journal, so the tests compare the
 * exact calls and their order: acquire, switch off built-in processors, choose devices, release.
 * The sharing object acquires the device for the first hold and releases it with the last;
 * prepare_huddle_devices takes such a hold and must give it back when a later step fails.
 */
#include "huddle_audio/huddle_devices.hpp"
#include "platform/platform_audio.hpp"
#include "test_support/fake_room.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::FakeAudioDeviceController;
using test_support::FakeRoomClient;
using test_support::Journal;

// Both holds point to the same object, so the second obtain() adds an owner and makes no device
// call. The counts after each reset show that the release waits for the last owner: 0 after the
// first, 1 after the second.
TEST(PlatformAudioSharing, HoldsShareOneAcquisitionAndTheLastReleasesIt) {
    Journal journal;
    auto adm = std::make_shared<FakeAudioDeviceController>(journal);
    PlatformAudioSharing sharing(adm);
    auto first = sharing.obtain();
    auto second = sharing.obtain();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get(), second->get());
    EXPECT_EQ(journal.count("acquire_platform_adm"), 1u);
    // This resets the hold inside the result, not the result itself.
    first->reset();
    EXPECT_EQ(journal.count("release_platform_adm"), 0u);
    second->reset();
    EXPECT_EQ(journal.count("release_platform_adm"), 1u);
    // After the last hold, the next one acquires afresh.
    auto third = sharing.obtain();
    ASSERT_TRUE(third);
    EXPECT_EQ(journal.count("acquire_platform_adm"), 2u);
}

// A processor the device lacks must not be touched at all, so the journal then has the acquisition
// alone. Where they exist, they are switched off after the device has been acquired.
TEST(PlatformAudioSharing, SwitchesOffOnlyTheBuiltInProcessorsThatExist) {
    for (const bool available : {false, true}) {
        Journal journal;
        auto adm = std::make_shared<FakeAudioDeviceController>(journal);
        adm->aec = adm->agc = adm->ns = available;
        PlatformAudioSharing sharing(adm);
        auto hold = sharing.obtain();
        ASSERT_TRUE(hold);
        const std::vector<std::string> expected =
            available
                ? std::vector<std::string>{"acquire_platform_adm", "aec off", "agc off", "ns off"}
                : std::vector<std::string>{"acquire_platform_adm"};
        EXPECT_EQ(journal.entries(), expected);
    }
}

// With no hold handed out there is nothing to give back: the journal ends at the failed attempt,
// without a release or a processor call.
TEST(PlatformAudioSharing, ADeviceThatCannotBeAcquiredIsNeverReleased) {
    Journal journal;
    auto adm = std::make_shared<FakeAudioDeviceController>(journal);
    adm->acquire_fails = true;
    PlatformAudioSharing sharing(adm);
    auto hold = sharing.obtain();
    ASSERT_FALSE(hold);
    EXPECT_EQ(hold.error(), "Failed to initialize platform audio");
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"acquire_platform_adm"});
}

// Which built-in processors the device has, and the words expected for echo and noise.
struct ModeCase {
    bool aec, ns;
    const char* echo;
    const char* noise;
};

class PrepareHuddleDevices : public testing::TestWithParam<ModeCase> {};

// A processor built into the device is reported as Hardware, and its absence as Software. Echo and
// noise are decided separately, which is why the table has a row for each one alone.
TEST_P(PrepareHuddleDevices, ReportsHowEchoAndNoiseAreHandled) {
    const auto& c = GetParam();
    Journal journal;
    FakeRoomClient client(journal);
    client.adm->aec = c.aec;
    client.adm->ns = c.ns;
    std::vector<std::string> log;
    auto prepared = prepare_huddle_devices(
        client, [&](std::string_view line) { log.emplace_back(line); }, std::nullopt, std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->echo_cancellation, c.echo);
    EXPECT_EQ(prepared->noise_suppression, c.noise);
    EXPECT_EQ(log, std::vector<std::string>{"huddle audio: devices ready, echo cancellation " +
                                            std::string(c.echo) + ", noise suppression " + c.noise +
                                            " (T-2118)"});
}

INSTANTIATE_TEST_SUITE_P(Table, PrepareHuddleDevices,
                         testing::Values(ModeCase{false, false, "Software", "Software"},
                                         ModeCase{true, false, "Hardware", "Software"},
                                         ModeCase{false, true, "Software", "Hardware"}));

// The first case fails before there is a hold, so no device is chosen and nothing is released. In
// the second the device is held already, and the failed choice of microphone must release it. The
// label in the error names the step that failed.
TEST(PrepareHuddleDevicesFailures, GiveUpTheHoldAndAnswerTheLabelledError) {
    struct Case {
        bool acquire_fails;
        std::vector<std::string> calls;
        std::string error;
    };
    for (const auto& c :
         {Case{
              true, {"acquire_platform_adm"}, "audio devices: Failed to initialize platform audio"},
          Case{false,
               {"acquire_platform_adm", "set_recording_device mic-1|Desk Mic",
                "release_platform_adm"},
               "microphone: Device not found"}}) {
        Journal journal;
        FakeRoomClient client(journal);
        client.adm->acquire_fails = c.acquire_fails;
        // The command is given the name "Desk Mic", and the fake's list lets it find the id mic-1.
        // Both appear in the expected set_recording_device call.
        client.adm->recording = {{"mic-1", "Desk Mic"}};
        client.adm->failing = {"set_recording_device"};
        std::vector<std::string> log;
        auto prepared = prepare_huddle_devices(
            client, [&](std::string_view line) { log.emplace_back(line); }, "Desk Mic",
            std::nullopt);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error(), c.error);
        EXPECT_EQ(journal.entries(), c.calls);
        EXPECT_EQ(log, std::vector<std::string>{"huddle audio: " + c.error + " (T-2118)"});
    }
}

} // namespace
} // namespace corvantile
