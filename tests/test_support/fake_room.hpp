#pragma once

// A fake of the room client: a room, its events and the audio device module, each recording
// what was asked of it, in one journal shared by all of them, so a test reads the order of
// calls across them. And a clock whose time limits run out when the test moves it on.
#include "huddle_audio/huddle_jobs.hpp"
#include "platform/page_call.hpp"
#include "platform/platform_audio.hpp"
#include "platform/room_client.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvantile::test_support {

class Journal {
public:
    void add(std::string entry) {
        {
            std::lock_guard lock(m_mutex);
            m_entries.push_back(std::move(entry));
        }
        m_added.notify_all();
    }
    // Blocks until `entry` has been added (by another thread).
    void wait_for(const std::string& entry) {
        std::unique_lock lock(m_mutex);
        m_added.wait(lock, [&] { return std::ranges::count(m_entries, entry) > 0; });
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
    }
    std::size_t count(const std::string& entry) const {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::ranges::count(m_entries, entry));
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<std::string> m_entries;
};

// Opens once; every waiter then goes on.
class Gate {
public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
    }
    bool is_open() const {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// The device module. Lists, availability and failures are set by the test before use; the
// calls that change something are journalled by name ("set_recording_device <guid>|<name>").
class FakeAudioDeviceController : public AudioDeviceController {
public:
    explicit FakeAudioDeviceController(Journal& journal) : m_journal(journal) {}

    std::vector<AudioDeviceEntry> recording, playout;
    bool acquire_fails = false;
    bool recording_initialized = false, playout_initialized = false;
    bool aec = false, agc = false, ns = false;
    // Names of calls that answer false ("stop_recording", "set_playout_device", ...).
    std::set<std::string> failing;
    // When set, set_recording_device waits for it to open (a device that hangs).
    Gate* recording_switch_gate = nullptr;

    bool acquire_platform_adm() override { return note("acquire_platform_adm", !acquire_fails); }
    void release_platform_adm() override { m_journal.add("release_platform_adm"); }
    bool set_adm_recording_enabled(bool) override { return true; }
    bool set_adm_playout_enabled(bool) override { return true; }
    std::int16_t recording_devices() override {
        return static_cast<std::int16_t>(recording.size());
    }
    std::int16_t playout_devices() override { return static_cast<std::int16_t>(playout.size()); }
    std::optional<AudioDeviceEntry> recording_device(std::int16_t i) override {
        return recording.at(static_cast<std::size_t>(i));
    }
    std::optional<AudioDeviceEntry> playout_device(std::int16_t i) override {
        return playout.at(static_cast<std::size_t>(i));
    }
    bool set_recording_device(const AudioDeviceEntry& d) override {
        if (recording_switch_gate)
            recording_switch_gate->wait();
        return noted_call("set_recording_device " + d.guid + "|" + d.name, "set_recording_device");
    }
    bool set_playout_device(const AudioDeviceEntry& d) override {
        return noted_call("set_playout_device " + d.guid + "|" + d.name, "set_playout_device");
    }
    bool recording_is_initialized() override { return recording_initialized; }
    bool playout_is_initialized() override { return playout_initialized; }
    bool stop_recording() override { return op("stop_recording"); }
    bool init_recording() override { return op("init_recording"); }
    bool start_recording() override { return op("start_recording"); }
    bool stop_playout() override { return op("stop_playout"); }
    bool init_playout() override { return op("init_playout"); }
    bool start_playout() override { return op("start_playout"); }
    bool builtin_aec_is_available() override { return aec; }
    bool builtin_agc_is_available() override { return agc; }
    bool builtin_ns_is_available() override { return ns; }
    bool enable_builtin_aec(bool on) override { return note(on ? "aec on" : "aec off", true); }
    bool enable_builtin_agc(bool on) override { return note(on ? "agc on" : "agc off", true); }
    bool enable_builtin_ns(bool on) override { return note(on ? "ns on" : "ns off", true); }

private:
    bool note(const std::string& entry, bool ok) {
        m_journal.add(entry);
        return ok;
    }
    // Journals `entry`; false when the test made `call` fail.
    bool noted_call(const std::string& entry, const std::string& call) {
        return note(entry, !failing.contains(call));
    }
    bool op(const std::string& call) { return noted_call(call, call); }

    Journal& m_journal;
};

// The room's events as the test scripts them: push() hands one over, finish() ends the stream
// as the client would, close() (the huddle's abort) is journalled.
class FakeRoomEventStream : public RoomEventStream {
public:
    explicit FakeRoomEventStream(Journal& journal) : m_journal(journal) {}
    std::optional<RoomEvent> next() override {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_closed || !m_queue.empty(); });
        if (m_closed)
            return std::nullopt;
        RoomEvent event = std::move(m_queue.front());
        m_queue.pop_front();
        return event;
    }
    void close() override {
        m_journal.add("events closed");
        finish();
    }
    void push(RoomEvent event) {
        {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(event));
        }
        m_cv.notify_all();
    }
    void finish() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_cv.notify_all();
    }

private:
    Journal& m_journal;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<RoomEvent> m_queue;
    bool m_closed = false;
};

using StatsAnswer = Result<std::vector<StatsReport>>;

// A microphone track: mute and unmute are journalled; its statistics are the test's.
class FakeLocalAudioTrack : public LocalAudioTrack {
public:
    explicit FakeLocalAudioTrack(Journal& journal) : m_journal(journal) {}
    StatsAnswer stats = std::vector<StatsReport>{};
    // When set, sender_stats waits for it to open (a request the client never answers).
    Gate* stats_gate = nullptr;

    void mute() override {
        m_journal.add("mute");
        m_muted = true;
    }
    void unmute() override {
        m_journal.add("unmute");
        m_muted = false;
    }
    bool muted() const override { return m_muted; }
    StatsAnswer sender_stats() override {
        if (stats_gate)
            stats_gate->wait();
        return stats;
    }

private:
    Journal& m_journal;
    std::atomic<bool> m_muted{false};
};

class FakeRoom : public Room {
public:
    explicit FakeRoom(Journal& journal) : m_journal(journal) {}
    ~FakeRoom() override { m_journal.add("room dropped"); }
    // When set, close() waits for it to open (a room whose close never answers).
    Gate* close_gate = nullptr;
    std::vector<RemoteParticipant> participants;
    // The next publication's error, if any (used once).
    std::optional<std::string> publish_error;
    // The tracks published, in order.
    std::vector<std::shared_ptr<FakeLocalAudioTrack>> published;
    // Receiver statistics by "<identity> <sid>"; a track not listed gives an error.
    std::map<std::string, StatsAnswer> receiver_answers;
    // When set, receiver_stats waits for it to open.
    Gate* receiver_stats_gate = nullptr;

    std::vector<RemoteParticipant> remote_participants() override { return participants; }
    Result<std::shared_ptr<LocalAudioTrack>>
    publish_device_audio(const std::string& name, const AudioPublishSettings& s) override {
        m_journal.add("publish " + name + " source " +
                      (s.source == TrackSource::Microphone ? "microphone" : "other") + " dtx " +
                      (s.dtx ? "on" : "off") + " red " + (s.red ? "on" : "off") + " bitrate " +
                      std::to_string(s.max_bitrate));
        if (publish_error) {
            std::string error = std::move(*publish_error);
            publish_error.reset();
            return make_error(error);
        }
        published.push_back(std::make_shared<FakeLocalAudioTrack>(m_journal));
        return std::shared_ptr<LocalAudioTrack>(published.back());
    }
    StatsAnswer receiver_stats(const std::string& identity, const std::string& sid) override {
        if (receiver_stats_gate)
            receiver_stats_gate->wait();
        const auto it = receiver_answers.find(identity + " " + sid);
        if (it == receiver_answers.end())
            return make_error("no receiver");
        return it->second;
    }
    void subscribe(const std::string& identity, const std::string& sid) override {
        m_journal.add("subscribe " + identity + " " + sid);
    }
    Result<void> close() override {
        m_journal.add("room close");
        if (close_gate)
            close_gate->wait();
        return {};
    }

private:
    Journal& m_journal;
};

// The page's end of a channel: the messages as written, and when it was let go.
class FakeChannel : public Channel {
public:
    explicit FakeChannel(Journal& journal) : m_journal(journal) {}
    ~FakeChannel() override { m_journal.add("channel dropped"); }
    bool gone = false;
    void send(const Json& message) override { send_text(message.dump()); }
    void send_text(std::string message) override {
        if (gone)
            throw std::runtime_error("the page has gone");
        m_journal.add("send " + message);
    }

private:
    Journal& m_journal;
};

class FakeRoomClient : public RoomClient {
public:
    explicit FakeRoomClient(Journal& journal)
        : adm(std::make_shared<FakeAudioDeviceController>(journal)), m_journal(journal),
          m_sharing(adm) {}
    std::shared_ptr<FakeAudioDeviceController> adm;

    Result<PlatformAudioHandle> obtain_platform_audio() override { return m_sharing.obtain(); }
    // What the next connects answer: an error, else a new room (whose participants are
    // `participants`) with a scripted event stream; the last of each is kept for the test.
    std::optional<std::string> connect_error = "no rooms here";
    std::vector<RemoteParticipant> participants;
    // The new room's first publication error.
    std::optional<std::string> publish_error;
    // When set, connect waits for it to open (a server that never answers).
    Gate* connect_gate = nullptr;
    std::weak_ptr<FakeRoom> room;
    FakeRoomEventStream* events = nullptr;

    Result<ConnectedRoom> connect(const std::string& url, const std::string& token,
                                  const RoomOptions& options) override {
        m_journal.add("connect " + url + " " + token + " auto_subscribe " +
                      (options.auto_subscribe ? "on" : "off") + " adaptive_stream " +
                      (options.adaptive_stream ? "on" : "off") + " e2ee " +
                      (options.end_to_end_encryption ? "on" : "off"));
        if (connect_gate)
            connect_gate->wait();
        if (connect_error)
            return make_error(*connect_error);
        auto made = std::make_shared<FakeRoom>(m_journal);
        made->participants = participants;
        made->publish_error = publish_error;
        room = made;
        auto stream = std::make_unique<FakeRoomEventStream>(m_journal);
        events = stream.get();
        return ConnectedRoom{std::move(made), std::move(stream)};
    }

private:
    Journal& m_journal;
    PlatformAudioSharing m_sharing;
};

// A clock that stands still until the test moves it on. It remembers each limit it was asked
// to wait for.
class FakeJobClock : public JobClock {
public:
    bool wait(JobDone& done, std::chrono::milliseconds limit) override {
        std::chrono::milliseconds deadline;
        {
            std::lock_guard lock(m_mutex);
            deadline = m_now.load() + limit;
            m_limits.push_back(limit);
            m_waiting.push_back(&done);
        }
        m_changed.notify_all();
        const bool ended = done.wait([&] { return now() >= deadline; });
        {
            std::lock_guard lock(m_mutex);
            m_waiting.erase(std::ranges::find(m_waiting, &done));
        }
        return ended;
    }
    // Moves the clock on, waking every wait to look at it.
    void advance(std::chrono::milliseconds by) {
        // Poked under the lock, so no wait can end and free its JobDone meanwhile.
        std::lock_guard lock(m_mutex);
        m_now.store(m_now.load() + by);
        for (auto* done : m_waiting)
            done->poke();
    }
    // Blocks until `n` waits are under way.
    void wait_for_waiters(std::size_t n) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting.size() >= n; });
    }
    std::chrono::milliseconds now() const { return m_now.load(); }
    std::vector<std::chrono::milliseconds> limits() const {
        std::lock_guard lock(m_mutex);
        return m_limits;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::atomic<std::chrono::milliseconds> m_now{std::chrono::milliseconds{0}};
    std::vector<std::chrono::milliseconds> m_limits;
    std::vector<JobDone*> m_waiting;
};

} // namespace corvantile::test_support
