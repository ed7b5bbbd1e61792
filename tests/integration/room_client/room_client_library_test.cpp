#include "base/child_process.hpp"
#include "huddle_audio/huddle_devices.hpp"
#include "platform/linux/livekit_room_client.hpp"
#include "test_support/process_sound_server.hpp"
#include "test_support/temp_dir.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <numbers>
#include <thread>

namespace corvantile {
namespace {

namespace proto = livekit::proto;
using namespace std::chrono_literals;

std::shared_ptr<LiveKitFfi> load_library() {
    auto ffi = LiveKitFfi::load(room_client_library_paths());
    EXPECT_TRUE(ffi) << ffi.error();
    return ffi ? *ffi : nullptr;
}

// A tone goes into a native audio source, through a local track, and comes out of an audio
// stream on that track: the library's whole local audio path, with no room.
TEST(RoomClientLibrary, ALocalAudioLoopCarriesTheToneAtItsLevel) {
    auto ffi = load_library();
    ASSERT_TRUE(ffi);
    constexpr std::uint32_t kRate = 48000;
    constexpr std::uint32_t kFrame = kRate / 100; // 10 ms
    constexpr double kAmplitude = 16384;

    proto::FfiRequest request;
    auto* source_request = request.mutable_new_audio_source();
    source_request->set_type(proto::AUDIO_SOURCE_NATIVE);
    source_request->mutable_options()->set_echo_cancellation(false);
    source_request->mutable_options()->set_noise_suppression(false);
    source_request->mutable_options()->set_auto_gain_control(false);
    source_request->set_sample_rate(kRate);
    source_request->set_num_channels(1);
    auto source = ffi->request(request);
    ASSERT_TRUE(source && source->new_audio_source().has_source()) << source.error();
    const auto source_handle = source->new_audio_source().source().handle().id();

    request.Clear();
    request.mutable_create_audio_track()->set_name("loop");
    request.mutable_create_audio_track()->set_source_handle(source_handle);
    auto track = ffi->request(request);
    ASSERT_TRUE(track && track->create_audio_track().has_track());
    const auto track_handle = track->create_audio_track().track().handle().id();

    // The stream's frames arrive on the library's threads: the listener is in place before
    // the stream exists.
    struct Received {
        std::mutex mutex;
        std::uint64_t stream = 0;
        std::vector<std::int16_t> samples;
    };
    auto received = std::make_shared<Received>();
    // Listeners hold what they fill: the library can call one just after it is removed.
    auto enough = std::make_shared<FfiReply<bool>>();
    const std::size_t wanted_samples = kRate / 2;
    const auto listener = ffi->listen([ffi, enough, received](const proto::FfiEvent& event) {
        if (!event.has_audio_stream_event() || !event.audio_stream_event().has_frame_received())
            return;
        const auto& frame = event.audio_stream_event().frame_received().frame();
        std::lock_guard lock(received->mutex);
        if (event.audio_stream_event().stream_handle() == received->stream) {
            const auto* data = reinterpret_cast<const std::int16_t*>(frame.info().data_ptr());
            const auto count =
                std::size_t{frame.info().samples_per_channel()} * frame.info().num_channels();
            received->samples.insert(received->samples.end(), data, data + count);
            if (received->samples.size() >= wanted_samples)
                enough->set(true);
        }
        ffi->drop_handle(frame.handle().id());
    });

    request.Clear();
    auto* stream_request = request.mutable_new_audio_stream();
    stream_request->set_track_handle(track_handle);
    stream_request->set_type(proto::AUDIO_STREAM_NATIVE);
    stream_request->set_sample_rate(kRate);
    stream_request->set_num_channels(1);
    {
        std::lock_guard lock(received->mutex);
        auto stream = ffi->request(request);
        ASSERT_TRUE(stream && stream->new_audio_stream().has_stream());
        received->stream = stream->new_audio_stream().stream().handle().id();
    }

    // One second of a 1 kHz tone, frame after frame, each captured before the next.
    std::vector<std::int16_t> frame(kFrame);
    for (std::uint32_t n = 0; n < 100 && !enough->wait_for(0ms); ++n) {
        for (std::uint32_t i = 0; i < kFrame; ++i)
            frame[i] = static_cast<std::int16_t>(
                kAmplitude * std::sin(2 * std::numbers::pi * 1000 * (n * kFrame + i) / kRate));
        const std::uint64_t async_id = 1000 + n;
        auto captured = std::make_shared<FfiReply<std::string>>();
        const auto capture_listener =
            ffi->listen([captured, async_id](const proto::FfiEvent& event) {
                if (event.has_capture_audio_frame() &&
                    event.capture_audio_frame().async_id() == async_id)
                    captured->set(event.capture_audio_frame().has_error()
                                      ? event.capture_audio_frame().error()
                                      : std::string());
            });
        request.Clear();
        auto* capture = request.mutable_capture_audio_frame();
        capture->set_source_handle(source_handle);
        capture->set_request_async_id(async_id);
        capture->mutable_buffer()->set_data_ptr(reinterpret_cast<std::uintptr_t>(frame.data()));
        capture->mutable_buffer()->set_num_channels(1);
        capture->mutable_buffer()->set_sample_rate(kRate);
        capture->mutable_buffer()->set_samples_per_channel(kFrame);
        ASSERT_TRUE(ffi->request(request));
        const auto outcome = captured->wait_for(10s);
        ffi->unlisten(capture_listener);
        ASSERT_TRUE(outcome) << "no capture callback";
        ASSERT_EQ(*outcome, "");
    }
    ASSERT_TRUE(enough->wait_for(10s)) << "the stream gave too few samples";
    ffi->unlisten(listener);

    std::lock_guard lock(received->mutex);
    // The level of the tone as it came out, as the median RMS of the loud 10 ms blocks: the
    // stream starts with silence before the first frame reaches it, and on a loaded machine it
    // fills late captures with silence, which says nothing of the level.
    std::vector<double> levels;
    for (std::size_t start = 0; start + kFrame <= received->samples.size(); start += kFrame) {
        double sum = 0;
        for (std::size_t i = start; i < start + kFrame; ++i)
            sum += double(received->samples[i]) * received->samples[i];
        const double rms = std::sqrt(sum / kFrame);
        if (rms > 1000)
            levels.push_back(rms);
    }
    ASSERT_GT(levels.size(), 25u) << "less than a quarter second of the tone came out";
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2),
                     levels.end());
    EXPECT_NEAR(levels[levels.size() / 2], kAmplitude / std::numbers::sqrt2, kAmplitude * 0.1);
    // The handles are not given back: the library's audio thread can still be copying the
    // stream's last frame when its handle goes, and the process ends with them anyway.
}

TEST(RoomClientLibrary, ListsAndSelectsTheDevicesOfTheSoundServer) {
    LiveKitRoomClient client(room_client_library_paths());
    auto hold = client.obtain_platform_audio();
    ASSERT_TRUE(hold) << hold.error();
    auto& adm = (*hold)->controller();
    const auto recording = list_recording_devices(adm);
    const auto playout = list_playout_devices(adm);
    auto names = [](const std::vector<AudioDeviceEntry>& devices) {
        std::string text;
        for (const auto& d : devices)
            text += "[" + d.guid + "|" + d.name + "]";
        return text;
    };
    std::cout << "recording: " << names(recording) << "\nplayout: " << names(playout) << "\n";
    const auto mic = pick_audio_device(recording, "huddle-test-mic");
    const auto speaker = pick_audio_device(playout, "HUDDLE-TEST-SPEAKER");
    ASSERT_TRUE(mic && speaker);
    EXPECT_NE(mic->name.find("Huddle-Test-Mic"), std::string::npos) << names(recording);
    EXPECT_NE(speaker->name.find("Huddle-Test-Speaker"), std::string::npos) << names(playout);
    // Measured: the library lists PulseAudio devices without GUIDs and selects none of them
    // by any id (index, name, source name): the choice is made on the sound server (moving
    // the streams, none yet here), and a name the server does not know is refused.
    for (const auto& d : recording)
        EXPECT_EQ(d.guid, "") << d.name;
    const auto selected = select_huddle_devices(
        adm, [](std::string_view) {}, "Huddle-Test-Mic", "Huddle-Test-Speaker", false);
    EXPECT_TRUE(selected) << selected.error();
    EXPECT_FALSE(adm.set_recording_device({"", "No-Such-Mic"}));
    EXPECT_FALSE(adm.set_playout_device({"", "No-Such-Speaker"}));
    hold->reset();
}

} // namespace
} // namespace corvantile
