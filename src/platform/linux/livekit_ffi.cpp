#include "platform/linux/livekit_ffi.hpp"

#include "base/access_token.hpp"
#include "base/immortal.hpp"
#include "base/paths.hpp"

#include "room_client_build.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <unistd.h>

namespace corvantile {

namespace {

// The library's callback carries no user data: it reaches the one loaded library through
// this pointer, set once when the library is loaded and never cleared (the library cannot be
// unloaded: it is marked NODELETE).
std::atomic<LiveKitFfi*> g_loaded{nullptr};

void on_ffi_event(const std::uint8_t* data, std::size_t size) {
    if (auto* ffi = g_loaded.load())
        ffi->deliver(data, size);
}

// The library's C++ half destroys its statics at exit while its own threads, which nothing can
// stop, still use them. Once it is loaded the process ends ahead of those destructors (exit
// handlers run last-registered first, and theirs were registered when it was loaded), with
// the status it was given.
void end_before_library_statics(int status, void*) {
    std::fflush(nullptr);
    ::_exit(status);
}

std::string dl_error() {
    const char* error = dlerror();
    return error ? error : "unknown error";
}

} // namespace

RoomClientLibraryPaths room_client_library_paths() {
    if (const std::string beside = installed_library_folder(); !beside.empty()) {
        const std::filesystem::path installed(beside);
        RoomClientLibraryPaths paths{(installed / room_client_build::kStubsName).string(),
                                     (installed / room_client_build::kLibraryName).string()};
        if (::access(paths.library.c_str(), R_OK) == 0 &&
            ::access(paths.napi_stubs.c_str(), R_OK) == 0)
            return paths;
    }
    return {std::string(room_client_build::kStubsPath),
            std::string(room_client_build::kLibraryPath)};
}

Result<std::shared_ptr<LiveKitFfi>> LiveKitFfi::load(const RoomClientLibraryPaths& paths) {
    static std::mutex mutex;
    // The library's threads call back into the loaded object until the process has ended, so
    // it is never destroyed, not even by the exit's static destructors.
    static std::shared_ptr<LiveKitFfi>& loaded = make_immortal<std::shared_ptr<LiveKitFfi>>();
    std::lock_guard lock(mutex);
    if (loaded)
        return loaded;
    // The stubs go in first and globally, so that the library's N-API references bind to them.
    if (!dlopen(paths.napi_stubs.c_str(), RTLD_NOW | RTLD_GLOBAL))
        return make_error("cannot load the room client stubs: " + dl_error());
    void* library = dlopen(paths.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return make_error("cannot load the room client library: " + dl_error());
    using InitFn =
        void (*)(void (*)(const std::uint8_t*, std::size_t), bool, const char*, const char*);
    auto init = reinterpret_cast<InitFn>(dlsym(library, "livekit_ffi_initialize"));
    auto ffi = std::make_shared<LiveKitFfi>();
    ffi->m_request = reinterpret_cast<RequestFn>(dlsym(library, "livekit_ffi_request"));
    ffi->m_drop = reinterpret_cast<DropFn>(dlsym(library, "livekit_ffi_drop_handle"));
    if (!init || !ffi->m_request || !ffi->m_drop)
        return make_error("the room client library lacks its C functions");
    g_loaded.store(ffi.get());
    // Its log lines come as events: they may quote a token, which is taken out first.
    init(on_ffi_event, true, "cpp", "0.9.13");
    ::on_exit(end_before_library_statics, nullptr);
    loaded = ffi;
    return loaded;
}

Result<livekit::proto::FfiResponse> LiveKitFfi::request(const livekit::proto::FfiRequest& request) {
    std::string bytes;
    if (!request.SerializePartialToString(&bytes))
        return make_error("cannot encode the request");
    const std::uint8_t* answer = nullptr;
    std::size_t answer_size = 0;
    const std::uint64_t handle = m_request(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size(), &answer, &answer_size);
    if (handle == 0)
        return make_error("the room client refused the request");
    livekit::proto::FfiResponse response;
    const bool parsed = response.ParsePartialFromArray(answer, static_cast<int>(answer_size));
    // The answer's bytes live in the handle until it is given back.
    m_drop(handle);
    if (!parsed)
        return make_error("cannot decode the room client's answer");
    return response;
}

void LiveKitFfi::drop_handle(std::uint64_t handle) {
    if (handle != 0)
        m_drop(handle);
}

std::uint64_t LiveKitFfi::listen(Listener listener) {
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_next_listener++;
    m_listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void LiveKitFfi::unlisten(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    m_listeners.erase(id);
}

void LiveKitFfi::deliver(const std::uint8_t* data, std::size_t size) {
    livekit::proto::FfiEvent event;
    if (!event.ParsePartialFromArray(data, static_cast<int>(size)))
        return;
    if (event.has_logs()) {
        write_log(event.logs());
        return;
    }
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [id, listener] : m_listeners)
            listeners.push_back(listener);
    }
    for (const auto& listener : listeners)
        (*listener)(event);
}

void LiveKitFfi::set_log_writer(LogWriter writer) {
    std::lock_guard lock(m_mutex);
    m_log_writer = writer ? std::make_shared<LogWriter>(std::move(writer)) : nullptr;
}

void LiveKitFfi::hide_in_log(const std::string& secret) {
    if (secret.empty())
        return;
    std::lock_guard lock(m_mutex);
    if (std::find(m_secrets.begin(), m_secrets.end(), secret) != m_secrets.end())
        return;
    m_secrets.push_back(secret);
    if (m_secrets.size() > kHiddenSecrets)
        m_secrets.pop_front();
}

void LiveKitFfi::write_log(const livekit::proto::LogBatch& batch) {
    std::shared_ptr<LogWriter> writer;
    std::deque<std::string> secrets;
    {
        std::lock_guard lock(m_mutex);
        writer = m_log_writer;
        secrets = m_secrets;
    }
    for (const auto& record : batch.records()) {
        // It hands over every record down to tracing, with no way to ask for less: information
        // and below is chatter about every step and is dropped here.
        std::string_view level;
        switch (record.level()) {
        case livekit::proto::LOG_ERROR:
            level = "error";
            break;
        case livekit::proto::LOG_WARN:
            level = "warning";
            break;
        default:
            continue;
        }
        std::string line =
            "room client: " + std::string(level) + " " + record.target() + ": " + record.message();
        // The "access_token=" values go even when no secret is known.
        line = strip_access_token(line, "");
        for (const auto& secret : secrets)
            line = strip_access_token(line, secret);
        if (writer)
            (*writer)(line);
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }
}

} // namespace corvantile
