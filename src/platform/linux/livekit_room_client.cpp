#include "platform/linux/livekit_room_client.hpp"

#include "platform/linux/livekit_room.hpp"
#include "platform/linux/pulse_streams.hpp"

#include <algorithm>
#include <mutex>

namespace corvantile {

namespace proto = livekit::proto;

bool LiveKitAudioDevices::acquire_platform_adm() {
    auto ffi = m_load();
    if (!ffi)
        return false;
    proto::FfiRequest request;
    request.mutable_new_platform_audio();
    auto response = (*ffi)->request(request);
    if (!response || !response->has_new_platform_audio() ||
        !response->new_platform_audio().has_platform_audio())
        return false;
    std::lock_guard lock(m_mutex);
    m_ffi = *ffi;
    m_handle = response->new_platform_audio().platform_audio().handle().id();
    // Nothing records until the microphone is published (recording_started).
    m_recording = false;
    m_sound_server_recording.reset();
    m_sound_server_playout.reset();
    return true;
}

void LiveKitAudioDevices::release_platform_adm() {
    std::lock_guard lock(m_mutex);
    if (m_ffi)
        m_ffi->drop_handle(m_handle);
    m_handle = 0;
    m_recording = false;
}

std::uint64_t LiveKitAudioDevices::handle() const {
    std::lock_guard lock(m_mutex);
    return m_handle;
}

std::optional<proto::FfiResponse> LiveKitAudioDevices::request_for_device(const FillRequest& fill) {
    std::shared_ptr<LiveKitFfi> ffi;
    proto::FfiRequest request;
    {
        std::lock_guard lock(m_mutex);
        if (!m_ffi || m_handle == 0)
            return std::nullopt;
        ffi = m_ffi;
        fill(request, m_handle);
    }
    auto response = ffi->request(request);
    if (!response)
        return std::nullopt;
    return std::move(*response);
}

std::optional<LiveKitAudioDevices::Lists> LiveKitAudioDevices::read_lists() {
    auto response = request_for_device([](proto::FfiRequest& request, std::uint64_t handle) {
        request.mutable_get_audio_devices()->set_platform_audio_handle(handle);
    });
    if (!response || !response->has_get_audio_devices() ||
        response->get_audio_devices().has_error())
        return std::nullopt;
    Lists lists;
    auto convert = [](const auto& from, std::vector<AudioDeviceEntry>& to,
                      std::vector<std::uint32_t>& indexes) {
        for (const auto& device : from) {
            to.push_back({device.has_guid() ? device.guid() : std::string(), device.name()});
            indexes.push_back(device.index());
        }
    };
    convert(response->get_audio_devices().recording_devices(), lists.recording,
            lists.recording_index);
    convert(response->get_audio_devices().playout_devices(), lists.playout, lists.playout_index);
    return lists;
}

std::int16_t LiveKitAudioDevices::recording_devices() {
    auto lists = read_lists();
    std::lock_guard lock(m_mutex);
    m_lists = lists ? std::move(*lists) : Lists{};
    return static_cast<std::int16_t>(std::min<std::size_t>(m_lists.recording.size(), INT16_MAX));
}

std::int16_t LiveKitAudioDevices::playout_devices() {
    auto lists = read_lists();
    std::lock_guard lock(m_mutex);
    m_lists = lists ? std::move(*lists) : Lists{};
    return static_cast<std::int16_t>(std::min<std::size_t>(m_lists.playout.size(), INT16_MAX));
}

std::optional<AudioDeviceEntry> LiveKitAudioDevices::recording_device(std::int16_t index) {
    std::lock_guard lock(m_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= m_lists.recording.size())
        return std::nullopt;
    return m_lists.recording[static_cast<std::size_t>(index)];
}

std::optional<AudioDeviceEntry> LiveKitAudioDevices::playout_device(std::int16_t index) {
    std::lock_guard lock(m_mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= m_lists.playout.size())
        return std::nullopt;
    return m_lists.playout[static_cast<std::size_t>(index)];
}

bool LiveKitAudioDevices::set_device(const AudioDeviceEntry& device, bool recording) {
    // A device without a GUID (all of PulseAudio's, measured) cannot be chosen through the
    // library: it finds none by index, name or server name. The sound server moves the stream.
    if (device.guid.empty()) {
        if (handle() == 0)
            return false;
        const auto direction = recording ? StreamDirection::recording : StreamDirection::playout;
        if (!move_own_streams(direction, device.name))
            return false;
        std::lock_guard lock(m_mutex);
        (recording ? m_sound_server_recording : m_sound_server_playout) = device.name;
        return true;
    }
    auto response = request_for_device([&](proto::FfiRequest& request, std::uint64_t handle) {
        if (recording) {
            auto* set = request.mutable_set_recording_device();
            set->set_platform_audio_handle(handle);
            set->set_device_id(device.guid);
        } else {
            auto* set = request.mutable_set_playout_device();
            set->set_platform_audio_handle(handle);
            set->set_device_id(device.guid);
        }
    });
    if (!response)
        return false;
    if (recording)
        return response->has_set_recording_device() &&
               !response->set_recording_device().has_error();
    return response->has_set_playout_device() && !response->set_playout_device().has_error();
}

void LiveKitAudioDevices::recording_started() {
    std::optional<std::string> chosen;
    {
        std::lock_guard lock(m_mutex);
        m_recording = true;
        chosen = m_sound_server_recording;
    }
    if (chosen)
        (void)move_own_streams(StreamDirection::recording, *chosen, true);
}

void LiveKitAudioDevices::playout_started() {
    std::optional<std::string> chosen;
    {
        std::lock_guard lock(m_mutex);
        chosen = m_sound_server_playout;
    }
    if (chosen)
        (void)move_own_streams(StreamDirection::playout, *chosen, true);
}

bool LiveKitAudioDevices::set_recording_device(const AudioDeviceEntry& device) {
    return set_device(device, true);
}

bool LiveKitAudioDevices::set_playout_device(const AudioDeviceEntry& device) {
    return set_device(device, false);
}

bool LiveKitAudioDevices::recording_is_initialized() {
    std::lock_guard lock(m_mutex);
    return m_recording;
}

bool LiveKitAudioDevices::stop_recording() {
    auto response = request_for_device([](proto::FfiRequest& request, std::uint64_t handle) {
        request.mutable_stop_recording()->set_platform_audio_handle(handle);
    });
    const bool ok =
        response && response->has_stop_recording() && !response->stop_recording().has_error();
    if (ok) {
        std::lock_guard lock(m_mutex);
        m_recording = false;
    }
    return ok;
}

bool LiveKitAudioDevices::start_recording() {
    auto response = request_for_device([](proto::FfiRequest& request, std::uint64_t handle) {
        request.mutable_start_recording()->set_platform_audio_handle(handle);
    });
    const bool ok =
        response && response->has_start_recording() && !response->start_recording().has_error();
    if (!ok)
        return false;
    std::optional<std::string> chosen;
    {
        std::lock_guard lock(m_mutex);
        m_recording = true;
        chosen = m_sound_server_recording;
    }
    // The new recording stream starts on the server's default source: it goes where the
    // choice says.
    if (chosen && !move_own_streams(StreamDirection::recording, *chosen, true))
        return false;
    return true;
}

namespace {

std::function<Result<std::shared_ptr<LiveKitFfi>>()> library_loader(RoomClientLibraryPaths paths,
                                                                    LogSink log) {
    return [paths = std::move(paths), log = std::move(log)]() {
        auto ffi = LiveKitFfi::load(paths);
        // At every load, which after the first only answers the loaded library: cheap, and no
        // flag to keep.
        if (ffi && log)
            (*ffi)->set_log_writer(log);
        return ffi;
    };
}

// The room's events, ended by SoundServerLost once the sound server the call's audio runs on
// has gone: the library carries on without sound and says nothing of it.
class SoundWatchedStream final : public RoomEventStream {
public:
    explicit SoundWatchedStream(std::unique_ptr<RoomEventStream> room) : m_room(std::move(room)) {}

    void hold(std::unique_ptr<SoundServerWatch> watch) { m_watch = std::move(watch); }

    // The watch's thread.
    void sound_server_lost() {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return;
            m_lost = true;
        }
        // Wakes the reader; the room's events still queued no longer matter.
        m_room->close();
    }

    std::optional<RoomEvent> next() override {
        if (auto event = m_room->next())
            return event;
        std::lock_guard lock(m_mutex);
        if (!m_lost || m_told || m_closed)
            return std::nullopt;
        m_told = true;
        return room_event::SoundServerLost{};
    }

    void close() override {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_room->close();
    }

private:
    std::unique_ptr<RoomEventStream> m_room;
    std::mutex m_mutex;
    bool m_lost = false;
    bool m_told = false;
    bool m_closed = false;
    // Last, so that it stops (and no longer calls in) before the rest goes.
    std::unique_ptr<SoundServerWatch> m_watch;
};

} // namespace

LiveKitRoomClient::LiveKitRoomClient(RoomClientLibraryPaths paths, LogSink log)
    : m_load(library_loader(std::move(paths), std::move(log))),
      m_devices(std::make_shared<LiveKitAudioDevices>(m_load)), m_sharing(m_devices) {}

Result<PlatformAudioHandle> LiveKitRoomClient::obtain_platform_audio() {
    // A module the library keeps is looked for before the library is asked, and only then (the
    // kept module stays the same): once it has lost its server, the library's threads may wait
    // on it for good, and the ask would not return.
    bool kept = false;
    {
        std::lock_guard lock(m_module_mutex);
        kept = m_module_seen && m_room_connected;
    }
    if (kept) {
        const auto connected = own_client_connected(kModuleClientName);
        if (connected && !*connected)
            return make_error(kSoundServerRestarted);
        return m_sharing.obtain();
    }
    auto hold = m_sharing.obtain();
    if (!hold)
        return hold;
    // A server that does not answer says nothing about the module (none may run at all, and
    // the module may use another way to the sound card): the call goes on as before.
    const auto connected = own_client_connected(kModuleClientName);
    std::lock_guard lock(m_module_mutex);
    if (connected && *connected)
        m_module_seen = true;
    else if (connected && m_module_seen)
        return make_error(kSoundServerRestarted);
    return hold;
}

Result<ConnectedRoom> LiveKitRoomClient::connect(const std::string& url, const std::string& token,
                                                 const RoomOptions& options) {
    auto ffi = m_load();
    if (!ffi)
        return make_error(ffi.error());
    PlatformAudioLink link;
    link.handle = [devices = m_devices] { return devices->handle(); };
    link.recording_started = [devices = m_devices] { devices->recording_started(); };
    link.playout_started = [devices = m_devices] { devices->playout_started(); };
    auto connected =
        LiveKitRoom::connect(*ffi, url, token, options, std::move(link), m_connect_limit);
    if (!connected)
        return connected;
    bool on_sound_server = false;
    {
        std::lock_guard lock(m_module_mutex);
        m_room_connected = true;
        on_sound_server = m_module_seen;
    }
    // Only a call whose audio module was seen on the sound server is watched: without one the
    // module reaches the sound card some other way, and the server's going changes nothing.
    if (on_sound_server) {
        auto stream = std::make_unique<SoundWatchedStream>(std::move(connected->events));
        SoundWatchedStream* events = stream.get();
        if (auto watch = watch_sound_server([events] { events->sound_server_lost(); }))
            events->hold(std::move(*watch));
        connected->events = std::move(stream);
    }
    return connected;
}

} // namespace corvantile
