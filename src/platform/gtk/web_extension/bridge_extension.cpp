// Loaded by the web engine into each of its web processes: the page bridge's own way to this
// application, a socket, in place of the engine's script messages, which cross two threads
// and the engine's message queue each way. It gives the bridge's isolated world, in the top
// frame only, one function that posts a call's JSON text and returns a promise of its answer.
// The page's own scripts never see it; the calls still carry the invoke key, which the
// application checks as before.
#include "platform/bridge_frames.hpp"
#include "platform/page_scripts.hpp"

#include <cerrno>
#include <cstddef>
#include <glib-unix.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <webkit2/webkit-web-extension.h>

namespace {

namespace frames = corvantile::platform::bridge_frames;

// Makes the function's answer a promise.
constexpr const char* kPromiseWrapper =
    "(native) => (text) => new Promise((resolve, reject) => native(text, resolve, reject))";

struct Waiting {
    JSCValue* resolve;
    JSCValue* reject;
};

// The web process's main thread only.
struct Bridge {
    int fd = -1;
    guint reading = 0; // the sources watching fd
    guint writing = 0;
    std::string out; // calls the socket has not taken yet
    frames::Reader reader;
    std::uint64_t next_id = 1;
    std::unordered_map<std::uint64_t, Waiting> waiting;
    WebKitScriptWorld* world = nullptr;
};

Bridge& bridge() {
    static Bridge* const state = new Bridge;
    return *state;
}

void settle(const Waiting& call, bool ok, std::string_view text) {
    JSCContext* context = jsc_value_get_context(ok ? call.resolve : call.reject);
    g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
    g_autoptr(JSCValue) value = jsc_value_new_string_from_bytes(context, bytes);
    g_autoptr(JSCValue) result = jsc_value_function_call(ok ? call.resolve : call.reject,
                                                         JSC_TYPE_VALUE, value, G_TYPE_NONE);
    jsc_context_clear_exception(context);
    g_object_unref(call.resolve);
    g_object_unref(call.reject);
}

// The application is gone or broke the protocol: every waiting call ends with an error, and
// so does every later one.
void disconnect() {
    auto& state = bridge();
    for (guint* source : {&state.reading, &state.writing})
        if (*source)
            g_source_remove(std::exchange(*source, 0));
    if (state.fd >= 0) {
        ::close(state.fd);
        state.fd = -1;
    }
    state.out.clear();
    auto waiting = std::move(state.waiting);
    state.waiting.clear();
    for (auto& [id, call] : waiting)
        settle(call, false, "the call was dropped");
}

// The greeting, before anything else runs: a blocking write.
bool write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// Sends what the socket takes now; false once the connection has failed. The page's thread
// never waits on the application.
bool send_queued(Bridge& state) {
    std::size_t sent = 0;
    while (sent < state.out.size()) {
        const ssize_t n = ::send(state.fd, state.out.data() + sent, state.out.size() - sent,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0)
            sent += std::size_t(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno == EAGAIN)
            break;
        else
            return false;
    }
    state.out.erase(0, sent);
    return true;
}

gboolean on_writable(gint, GIOCondition, gpointer) {
    auto& state = bridge();
    if (!send_queued(state)) {
        disconnect();
        return G_SOURCE_REMOVE;
    }
    if (!state.out.empty())
        return G_SOURCE_CONTINUE;
    state.writing = 0;
    return G_SOURCE_REMOVE;
}

gboolean on_readable(gint fd, GIOCondition, gpointer) {
    auto& state = bridge();
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            break;
        if (n <= 0) {
            disconnect();
            return G_SOURCE_REMOVE;
        }
        state.reader.add(buffer, std::size_t(n));
        while (auto frame = state.reader.next()) {
            auto answer = frames::parse_answer(*frame);
            if (!answer) {
                disconnect();
                return G_SOURCE_REMOVE;
            }
            auto it = state.waiting.find(answer->id);
            if (it == state.waiting.end())
                continue;
            const Waiting call = it->second;
            state.waiting.erase(it);
            settle(call, answer->ok, answer->text);
        }
        if (state.reader.broken()) {
            disconnect();
            return G_SOURCE_REMOVE;
        }
    }
    return G_SOURCE_CONTINUE;
}

// native(text, resolve, reject), with the page's id as its data.
void post_call(GPtrArray* arguments, gpointer data) {
    if (arguments->len != 3)
        return;
    auto* text_value = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
    auto* resolve = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
    auto* reject = static_cast<JSCValue*>(g_ptr_array_index(arguments, 2));
    if (!jsc_value_is_string(text_value) || !jsc_value_is_function(resolve) ||
        !jsc_value_is_function(reject))
        return;
    const Waiting call{G_TYPE_CHECK_INSTANCE_CAST(g_object_ref(resolve), JSC_TYPE_VALUE, JSCValue),
                       G_TYPE_CHECK_INSTANCE_CAST(g_object_ref(reject), JSC_TYPE_VALUE, JSCValue)};
    auto& state = bridge();
    if (state.fd < 0) {
        settle(call, false, "the call was dropped");
        return;
    }
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(text_value);
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::uint64_t id = state.next_id++;
    std::string frame;
    frames::append_call(frame, *static_cast<const guint64*>(data), id,
                        std::string_view(text ? text : "", size));
    state.waiting.emplace(id, call);
    state.out += frame;
    if (state.writing)
        return;
    if (!send_queued(state))
        disconnect();
    else if (!state.out.empty())
        state.writing = g_unix_fd_add(state.fd, G_IO_OUT, on_writable, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    auto& state = bridge();
    if (!webkit_frame_is_main_frame(frame) || !state.world)
        return;
    g_autoptr(JSCContext) context =
        webkit_frame_get_js_context_for_script_world(frame, state.world);
    auto* page_id = g_new(guint64, 1);
    *page_id = webkit_web_page_get_id(page);
    g_autoptr(JSCValue) native = jsc_value_new_function_variadic(
        context, nullptr, G_CALLBACK(post_call), page_id, g_free, G_TYPE_NONE);
    g_autoptr(JSCValue) wrapper = jsc_context_evaluate(context, kPromiseWrapper, -1);
    g_autoptr(JSCValue) post =
        jsc_value_function_call(wrapper, JSC_TYPE_VALUE, native, G_TYPE_NONE);
    const std::string name(corvantile::platform::kNativePost);
    if (post && jsc_value_is_function(post))
        jsc_context_set_value(context, name.c_str(), post);
    jsc_context_clear_exception(context);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension*, const GVariant* data);

// The data: (the socket's abstract name, the connection's secret). Without a connection nothing is
// added, and the bridge's world keeps the engine's messages.
extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension*, const GVariant* data) {
    if (!data || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE("(ss)")))
        return;
    const char* path = nullptr;
    const char* secret = nullptr;
    g_variant_get(const_cast<GVariant*>(data), "(&s&s)", &path, &secret);
    const std::string_view name(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() + 1 > sizeof address.sun_path)
        return;
    std::char_traits<char>::copy(address.sun_path + 1, name.data(), name.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    std::string hello;
    frames::append_secret(hello, secret);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        !write_all(fd, hello)) {
        ::close(fd);
        return;
    }
    auto& state = bridge();
    state.fd = fd;
    state.reading =
        g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, nullptr);
    const std::string world(corvantile::platform::kBridgeWorld);
    state.world = webkit_script_world_new_with_name(world.c_str());
    // The page's default world is cleared first at every new document, before any script of
    // the page or of the bridge's world runs.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), nullptr);
}
