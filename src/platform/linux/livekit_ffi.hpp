#pragma once

#include "base/result.hpp"

#include <room_client.pb.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// Where the room client library and the stubs it needs are.
struct RoomClientLibraryPaths {
    std::string napi_stubs;
    std::string library;
};

// The paths of this build: beside the installed executable (lib/corvantile/), else where the
// build put them.
RoomClientLibraryPaths room_client_library_paths();

// The room client library, loaded: its four C functions speak protobuf messages. Requests are
// answered at once; asynchronous outcomes and stream data come back as events on the
// library's own threads, possibly before the request call has returned. One per process (the
// library's event callback is a plain C function with no user data). Any thread.
class LiveKitFfi {
public:
    // Loads the library (the N-API stubs first, visible to it) and starts its server. The
    // first call loads it; later calls answer the same one. The error is a sentence.
    static Result<std::shared_ptr<LiveKitFfi>> load(const RoomClientLibraryPaths& paths);

    // Sends a request and answers its response; an error when the library refused it.
    Result<livekit::proto::FfiResponse> request(const livekit::proto::FfiRequest& request);
    // Gives a handle the library handed out back to it.
    void drop_handle(std::uint64_t handle);

    using Listener = std::function<void(const livekit::proto::FfiEvent&)>;
    // Calls `listener` with every event from now on until the returned id is removed. A
    // listener must not block; it runs on the library's threads.
    std::uint64_t listen(Listener listener);
    void unlisten(std::uint64_t id);

    // Delivers one encoded event to the listeners. The library's callback.
    void deliver(const std::uint8_t* data, std::size_t size);

    // The library's own log lines come to us (it would write them to the standard error with
    // whatever they quote, access tokens included): each record of warning level or above
    // goes to the writer as "room client: <level> <target>: <message>", every secret given to
    // hide_in_log and every "access_token=" value taken out. The writer is the standard error
    // until set_log_writer changes it.
    using LogWriter = std::function<void(std::string_view line)>;
    void set_log_writer(LogWriter writer);
    // A secret the library may quote in its log lines (the token of a connect). The last
    // kHiddenSecrets are kept.
    void hide_in_log(const std::string& secret);
    static constexpr std::size_t kHiddenSecrets = 8;

private:
    using RequestFn = std::uint64_t (*)(const std::uint8_t*, std::size_t, const std::uint8_t**,
                                        std::size_t*);
    using DropFn = bool (*)(std::uint64_t);

    RequestFn m_request = nullptr;
    DropFn m_drop = nullptr;
    std::mutex m_mutex;
    std::map<std::uint64_t, std::shared_ptr<Listener>> m_listeners;
    std::uint64_t m_next_listener = 1;
    void write_log(const livekit::proto::LogBatch& batch);
    std::shared_ptr<LogWriter> m_log_writer;
    std::deque<std::string> m_secrets;
};

// One value that a library thread hands to a waiting caller.
template <class T> class FfiReply {
public:
    void set(T value) {
        {
            std::lock_guard lock(m_mutex);
            if (m_value)
                return;
            m_value = std::move(value);
            // Under the lock: the waiter may destroy the reply as soon as it sees the value.
            m_cv.notify_all();
        }
    }
    // Only with a limit: the library may never answer.
    template <class Duration> std::optional<T> wait_for(Duration limit) {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, limit, [&] { return m_value.has_value(); }))
            return std::nullopt;
        return *m_value;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<T> m_value;
};

} // namespace corvantile
