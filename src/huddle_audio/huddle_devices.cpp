/*
 * Turns the device names the page asks for into entries of the controller's lists and sets them. A
 * join and a switch during a call share select_huddle_devices and differ in its restart flag: a
 * join only sets the devices, while a switch also stops and starts a direction that is in use.
 * Recording and playout run through the same steps, with the controller calls and error texts
 * taken from a Direction table. The blocking work of a switch runs on a job while the caller holds
 * the session slot.
 */
#include "huddle_audio/huddle_devices.hpp"

#include "base/utf8.hpp"

#include <algorithm>

namespace corvantile {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    // Only A to Z are folded and other bytes are compared as they are: "USB Mic" equals "usb mic",
    // but an accented capital does not equal its small letter.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// The calls of one direction, recording or playout.
struct Direction {
    const char* label;
    std::vector<AudioDeviceEntry> (*list)(AudioDeviceController&);
    bool (AudioDeviceController::*is_initialized)();
    bool (AudioDeviceController::*stop)();
    bool (AudioDeviceController::*set)(const AudioDeviceEntry&);
    bool (AudioDeviceController::*init)();
    bool (AudioDeviceController::*start)();
    const char* stop_failed;
    const char* init_failed;
    const char* start_failed;
};

const Direction kRecording{"microphone",
                           list_recording_devices,
                           &AudioDeviceController::recording_is_initialized,
                           &AudioDeviceController::stop_recording,
                           &AudioDeviceController::set_recording_device,
                           &AudioDeviceController::init_recording,
                           &AudioDeviceController::start_recording,
                           "Audio operation failed: stop_recording failed",
                           "Audio operation failed: init_recording failed",
                           "Audio operation failed: start_recording failed"};

const Direction kPlayout{"speaker",
                         list_playout_devices,
                         &AudioDeviceController::playout_is_initialized,
                         &AudioDeviceController::stop_playout,
                         &AudioDeviceController::set_playout_device,
                         &AudioDeviceController::init_playout,
                         &AudioDeviceController::start_playout,
                         "Audio operation failed: stop_playout failed",
                         "Audio operation failed: init_playout failed",
                         "Audio operation failed: start_playout failed"};

constexpr const char* kDeviceNotFound = "Device not found";

// Sets one direction's device for `wanted`; the controller's error text on failure.
Result<void> select_direction(AudioDeviceController& adm, const Direction& d,
                              const std::string& wanted, bool restart) {
    const auto devices = d.list(adm);
    const auto chosen = pick_audio_device(devices, wanted);
    // Nothing is chosen only when the list is empty, and that counts as success. An unknown name
    // is no error either, since it gets the fallback device.
    if (!chosen)
        return {};
    if (restart) {
        // The order is stop, set, init, start, and each step runs only if the one before it
        // succeeded. An error after the stop therefore returns with no start attempted.
        if ((adm.*d.is_initialized)()) {
            if (!(adm.*d.stop)())
                return make_error(d.stop_failed);
            if (!(adm.*d.set)(*chosen))
                return make_error(kDeviceNotFound);
            if (!(adm.*d.init)())
                return make_error(d.init_failed);
            if (!(adm.*d.start)())
                return make_error(d.start_failed);
            return {};
        }
        // A direction that is not in use only has its device set. Switching the microphone of a
        // muted call must not start recording.
        if (!(adm.*d.set)(*chosen))
            return make_error(kDeviceNotFound);
        return {};
    }
    // The list may have changed since it was read: set the device only if it is still there.
    const auto again = d.list(adm);
    const auto found = std::ranges::find_if(
        again, [&](const AudioDeviceEntry& e) { return same_audio_device(e, *chosen); });
    // The entry set is the one from the second reading, not the earlier copy. The end test comes
    // first because an end iterator must not be dereferenced.
    if (found == again.end() || !(adm.*d.set)(*found))
        return make_error(kDeviceNotFound);
    return {};
}

template <class Count, class Entry>
std::vector<AudioDeviceEntry> list_devices(AudioDeviceController& adm, Count count, Entry entry) {
    std::vector<AudioDeviceEntry> devices;
    // A count of zero or below runs no loop and gives an empty list, which callers treat as having
    // no device.
    const std::int16_t n = (adm.*count)();
    for (std::int16_t i = 0; i < n; ++i)
        if (auto device = (adm.*entry)(i))
            devices.push_back(std::move(*device));
    return devices;
}

} // namespace

std::optional<AudioDeviceEntry> pick_audio_device(std::span<const AudioDeviceEntry> devices,
                                                  std::string_view wanted) {
    if (devices.empty())
        return std::nullopt;
    // With devices A (GUID "x") and B (GUID "default"), an unmatched name gives B. Without B's
    // GUID it would give A, the first listed. The list is known not to be empty here, so the
    // fallback can be dereferenced.
    auto fallback = std::ranges::find_if(
        devices, [](const AudioDeviceEntry& e) { return e.guid == "default"; });
    if (fallback == devices.end())
        fallback = devices.begin();
    const std::string_view name = utf8::trim(wanted);
    if (name.empty())
        return *fallback;
    // The whole list is searched for an exact match before any loose one is tried. With "usb mic"
    // listed before "USB Mic", asking for "USB Mic" gives the second, although the first would
    // match loosely.
    if (auto exact = std::ranges::find_if(
            devices, [&](const AudioDeviceEntry& e) { return e.name == name; });
        exact != devices.end())
        return *exact;
    if (auto loose = std::ranges::find_if(
            devices,
            [&](const AudioDeviceEntry& e) { return equal_ignoring_ascii_case(e.name, name); });
        loose != devices.end())
        return *loose;
    return *fallback;
}

std::vector<AudioDeviceEntry> list_recording_devices(AudioDeviceController& adm) {
    return list_devices(adm, &AudioDeviceController::recording_devices,
                        &AudioDeviceController::recording_device);
}

std::vector<AudioDeviceEntry> list_playout_devices(AudioDeviceController& adm) {
    return list_devices(adm, &AudioDeviceController::playout_devices,
                        &AudioDeviceController::playout_device);
}

Result<void> select_huddle_devices(AudioDeviceController& adm, const LogSink& log,
                                   const std::optional<std::string>& input,
                                   const std::optional<std::string>& output, bool restart) {
    // The microphone goes first, and its failure returns before the speaker is touched. If the
    // speaker fails, the microphone keeps its new device.
    for (const auto& [wanted, direction] : {std::pair{&input, &kRecording}, {&output, &kPlayout}}) {
        if (!*wanted)
            continue;
        if (auto selected = select_direction(adm, *direction, **wanted, restart); !selected)
            return make_error(log_huddle_error(log, direction->label, selected.error()));
    }
    return {};
}

Result<PreparedDevices> prepare_huddle_devices(RoomClient& rooms, const LogSink& log,
                                               const std::optional<std::string>& input,
                                               const std::optional<std::string>& output) {
    auto handle = rooms.obtain_platform_audio();
    if (!handle)
        return make_error(log_huddle_error(log, "audio devices", handle.error()));
    auto& adm = (*handle)->controller();
    // The error was already logged with its label, so it is passed on without logging it twice.
    // Returning here drops the local handle, and the hold with it.
    if (auto selected = select_huddle_devices(adm, log, input, output, false); !selected)
        return make_error(selected.error());
    PreparedDevices prepared;
    prepared.echo_cancellation = adm.builtin_aec_is_available() ? "Hardware" : "Software";
    prepared.noise_suppression = adm.builtin_ns_is_available() ? "Hardware" : "Software";
    prepared.devices = std::move(*handle);
    log(huddle_log_line("devices ready, echo cancellation " + prepared.echo_cancellation +
                        ", noise suppression " + prepared.noise_suppression));
    return prepared;
}

Result<Json> huddle_audio_use(HuddleAudioState& state, const std::optional<std::string>& input,
                              const std::optional<std::string>& output) {
    // Declared outside the block so that the slot is given back before the outcome is logged and
    // answered.
    std::variant<Result<void>, JobFailure> outcome = Result<void>();
    {
        auto slot = state.slot.lock();
        if (!*slot)
            return make_error("not in a call");
        // The job captures copies, its own hold on the devices among them, because it may outlast
        // this call. After a timeout the session can be closed while the job still works on a live
        // controller, and the switch may yet take effect although the page was told it failed.
        outcome = run_blocking_job<Result<void>>(
            state.spawn, *state.clock, kDeviceJobLimit, "huddle devices",
            [hold = (*slot)->devices, input, output, log = state.log]() mutable {
                auto selected = select_huddle_devices(hold->controller(), log, input, output, true);
                hold.reset();
                return selected;
            });
    }
    // A JobFailure means the job itself gave no answer and is logged here. An error inside the
    // result was logged by select_huddle_devices.
    if (const auto* failure = std::get_if<JobFailure>(&outcome))
        return make_error(log_huddle_task_error(state.log, failure->error));
    if (const auto& selected = std::get<Result<void>>(outcome); !selected)
        return make_error(selected.error());
    return Json(nullptr);
}

} // namespace corvantile
