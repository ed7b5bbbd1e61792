/*
 * Checks how a wanted device name is matched to an audio device and how a switch of microphone and
 * speaker is carried out. pick_audio_device works on a plain list; select_huddle_devices uses a
 * controller's lists and calls it step by step, microphone first, then speaker. The fake
 * controller writes each call into a Journal, so the tests compare the exact order and see where a
 * failure stopped it. Both tables run as parameterised tests.
 */
#include "huddle_audio/huddle_devices.hpp"
#include "test_support/fake_room.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::FakeAudioDeviceController;
using test_support::Journal;

struct PickCase {
    const char* name;
    std::vector<AudioDeviceEntry> devices;
    const char* wanted;
    // Nothing means no device may be picked. An empty string is different: a device is picked, and
    // its GUID is empty.
    std::optional<std::string> picked_guid;
};

class PickAudioDevice : public testing::TestWithParam<PickCase> {};

TEST_P(PickAudioDevice, ChoosesByTheRule) {
    const auto& c = GetParam();
    const auto picked = pick_audio_device(c.devices, c.wanted);
    if (!c.picked_guid) {
        EXPECT_FALSE(picked);
        return;
    }
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->guid, *c.picked_guid);
}

// The first and last names differ in case alone, and the default stands in the middle, so neither
// a loose match nor taking the first entry can pass for the right rule.
const std::vector<AudioDeviceEntry> kWithDefault{
    {"usb-1", "USB Headset"}, {"default", "Default"}, {"hdmi", "usb headset"}};
const std::vector<AudioDeviceEntry> kNoDefault{{"a", "Built-in"}, {"b", "Mikrofon Ä"}};

// An exact name wins over a case-blind one even when it comes later: "usb headset" gives hdmi,
// although usb-1 stands first. With no match, or a blank wish, the entry with the GUID default is
// taken, and failing that the first in the list. So "mikrofon ä" ends at a.
INSTANTIATE_TEST_SUITE_P(
    Table, PickAudioDevice,
    testing::Values(PickCase{"empty_list", {}, "anything", std::nullopt},
                    PickCase{"exact_name_beats_loose", kWithDefault, "usb headset", "hdmi"},
                    PickCase{"exact_name", kWithDefault, "USB Headset", "usb-1"},
                    PickCase{"trimmed_and_case_blind", kNoDefault, " \t BUILT-IN\u3000", "a"},
                    // Only ASCII letters fold: Ä and ä are different bytes.
                    PickCase{"non_ascii_letters_do_not_fold", kNoDefault, "mikrofon ä", "a"},
                    PickCase{"non_ascii_exact", kNoDefault, "Mikrofon Ä", "b"},
                    PickCase{"unknown_takes_default_guid", kWithDefault, "Speakers", "default"},
                    PickCase{"unknown_takes_first_without_default", kNoDefault, "Speakers", "a"},
                    PickCase{"empty_takes_fallback", kWithDefault, "", "default"},
                    PickCase{"spaces_take_fallback", kWithDefault, "   ", "default"},
                    // A sound server that gives no GUIDs: the name still picks the device.
                    PickCase{"no_guids_by_name",
                             {{"", "Monitor of Null Output"}, {"", "Null Input"}},
                             "null input",
                             ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(PickAudioDevice, NoGuidsPicksTheNamedEntry) {
    const std::vector<AudioDeviceEntry> devices{{"", "First"}, {"", "Second"}};
    const auto picked = pick_audio_device(devices, "second");
    ASSERT_TRUE(picked);
    // Both GUIDs are empty, so the name is what tells the entries apart: a caller that kept only
    // the GUID could not.
    EXPECT_EQ(picked->name, "Second");
}

// One device switch: what the controller was asked, in order, and the answer.
struct SelectCase {
    const char* name;
    // True for a switch during a call, false when joining. A restart wraps the change in stop,
    // init and start, but only if the side was initialised.
    bool restart;
    bool initialized;
    // Names of controller calls that the fake makes fail.
    std::set<std::string> failing;
    std::optional<std::string> input, output;
    std::vector<std::string> calls;
    // Nothing means success; otherwise the full message, led by the side that failed.
    std::optional<std::string> error;
};

class SelectHuddleDevices : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectHuddleDevices, CallsInOrderAndStopsAtTheFirstFailure) {
    const auto& c = GetParam();
    // Declared before the controller that writes to it, so it is destroyed after it.
    Journal journal;
    FakeAudioDeviceController adm(journal);
    adm.recording = {{"mic-1", "Desk Mic"}, {"default", "Default"}};
    adm.playout = {{"spk-1", "Speakers"}};
    // Both sides share one flag, so no row mixes a running microphone with an idle speaker.
    adm.recording_initialized = adm.playout_initialized = c.initialized;
    adm.failing = c.failing;
    std::vector<std::string> log;
    const auto selected = select_huddle_devices(
        adm, [&](std::string_view line) { log.emplace_back(line); }, c.input, c.output, c.restart);
    // Checked on failure too: the calls made up to the failing one must be there, that one
    // included, and none after it.
    EXPECT_EQ(journal.entries(), c.calls);
    if (c.error) {
        ASSERT_FALSE(selected);
        EXPECT_EQ(selected.error(), *c.error);
        // The caller gets the bare message, while the log gets the same text once, with a prefix
        // and a tag. Success logs nothing.
        EXPECT_EQ(log, std::vector<std::string>{"huddle audio: " + *c.error + " (T-2118)"});
    } else {
        // gtest evaluates the streamed part only when the check fails, so error() is not read on
        // success.
        EXPECT_TRUE(selected) << selected.error();
        EXPECT_TRUE(log.empty());
    }
}

// Trace of restart_while_running: "x" matches no microphone, so default is taken; recording is
// stopped, set, initialised and started, and only then does the speaker go through the same four
// steps. If stop_recording fails, the device is not changed and the speaker is left alone. If
// init_recording fails, the new device has already been set and is not put back.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectHuddleDevices,
    testing::Values(
        SelectCase{"neither_given", true, true, {}, std::nullopt, std::nullopt, {}, std::nullopt},
        SelectCase{"join_sets_both",
                   false,
                   false,
                   {},
                   "desk mic",
                   "Speakers",
                   {"set_recording_device mic-1|Desk Mic", "set_playout_device spk-1|Speakers"},
                   std::nullopt},
        SelectCase{"join_device_refused",
                   false,
                   false,
                   {"set_recording_device"},
                   "Desk Mic",
                   "Speakers",
                   {"set_recording_device mic-1|Desk Mic"},
                   "microphone: Device not found"},
        SelectCase{"restart_while_running",
                   true,
                   true,
                   {},
                   "x",
                   "Speakers",
                   {"stop_recording", "set_recording_device default|Default", "init_recording",
                    "start_recording", "stop_playout", "set_playout_device spk-1|Speakers",
                    "init_playout", "start_playout"},
                   std::nullopt},
        SelectCase{"restart_not_initialised_only_sets",
                   true,
                   false,
                   {},
                   "Desk Mic",
                   std::nullopt,
                   {"set_recording_device mic-1|Desk Mic"},
                   std::nullopt},
        SelectCase{"stop_fails_leaves_speaker_alone",
                   true,
                   true,
                   {"stop_recording"},
                   "Desk Mic",
                   "Speakers",
                   {"stop_recording"},
                   "microphone: Audio operation failed: stop_recording failed"},
        SelectCase{"init_fails_after_the_switch",
                   true,
                   true,
                   {"init_recording"},
                   "Desk Mic",
                   std::nullopt,
                   {"stop_recording", "set_recording_device mic-1|Desk Mic", "init_recording"},
                   "microphone: Audio operation failed: init_recording failed"},
        SelectCase{
            "speaker_start_fails",
            true,
            true,
            {"start_playout"},
            std::nullopt,
            "Speakers",
            {"stop_playout", "set_playout_device spk-1|Speakers", "init_playout", "start_playout"},
            "speaker: Audio operation failed: start_playout failed"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SelectHuddleDevicesEdges, NoRecordingDeviceAtAllIsNotAnError) {
    Journal journal;
    FakeAudioDeviceController adm(journal);
    // The recording list stays empty, so "Desk Mic" finds nothing, not even a fallback. That side
    // is skipped without a call or an error, and the speaker is still set, so someone without a
    // microphone can join and listen.
    adm.playout = {{"spk-1", "Speakers"}};
    const auto selected = select_huddle_devices(
        adm, [](std::string_view) {}, "Desk Mic", "Speakers", false);
    EXPECT_TRUE(selected);
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"set_playout_device spk-1|Speakers"});
}

} // namespace
} // namespace corvantile
