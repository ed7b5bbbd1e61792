// Loaded by the web engine into each of its web processes: the page bridge's own way to this
// application, a socket, in place of the engine's script messages, which cross two threads
// and the engine's message queue each way. It gives the bridge's isolated world, in the top
// frame only, one function, `post(text, receive)`: it sends one call's JSON text and answers
// the call's id; the answers come to `receive` as one JSON array of [id, ok, text] for all
// the calls that went to it and whose answers arrived together. The page's own scripts never see
// it; the calls still carry the invoke key, which the application checks as before.
// It also runs the scripts by which the application hands the page state (its inset, its push
// state, what is playing): the engine's own evaluation of a script brings its value back to the
// application process, where a script engine is started for it alone.
#include "platform/bridge_frames.hpp"
#include "platform/page_scripts.hpp"

#include <cerrno>
#include <cstddef>
#include <glib-unix.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>
#include <webkit2/webkit-web-extension.h>

namespace {

namespace frames = corvantile::platform::bridge_frames;

// How much of a turn's calls may wait for the turn's end.
constexpr std::size_t kSendEarly = 16 * 1024;

// The web process's main thread only.
struct Bridge {
    int fd = -1;
    guint reading = 0; // the sources watching fd, and the one sending what is queued
    guint writing = 0;
    guint flushing = 0;
    std::string out; // calls the socket has not taken yet
    frames::Reader reader;
    std::uint64_t next_id = 1;
    // Each waiting call's receiver, with a reference of the call's own.
    std::unordered_map<std::uint64_t, JSCValue*> waiting;
    WebKitScriptWorld* world = nullptr;
};

Bridge& bridge() {
    static Bridge* const state = new Bridge;
    return *state;
}

// Answers on their way to their documents, one JSON array per receiver, and the calls'
// references to the receivers, dropped once the answers are delivered.
struct Batches {
    std::map<JSCValue*, std::string> arrays;
    std::vector<JSCValue*> references;

    Batches() = default;
    Batches(const Batches&) = delete;
    Batches& operator=(const Batches&) = delete;
    ~Batches() {
        for (JSCValue* receiver : references)
            g_object_unref(receiver);
    }

    // Takes the call's reference to `receiver`.
    void add(JSCValue* receiver, std::uint64_t id, bool ok, std::string_view text) {
        references.push_back(receiver);
        std::string& batch = arrays[receiver];
        batch += batch.empty() ? '[' : ',';
        batch += '[';
        batch += std::to_string(id);
        batch += ok ? ",true,\"" : ",false,\"";
        // The application sends valid UTF-8; only what JSON must escape is escaped.
        static constexpr char kHex[] = "0123456789abcdef";
        for (char c : text) {
            if (c == '"' || c == '\\') {
                batch += '\\';
                batch += c;
            } else if (static_cast<unsigned char>(c) < 0x20) {
                batch += "\\u00";
                batch += kHex[(c >> 4) & 15];
                batch += kHex[c & 15];
            } else {
                batch += c;
            }
        }
        batch += "\"]";
    }

    void deliver() {
        for (auto& [receiver, batch] : arrays) {
            batch += ']';
            JSCContext* context = jsc_value_get_context(receiver);
            g_autoptr(GBytes) bytes = g_bytes_new(batch.data(), batch.size());
            g_autoptr(JSCValue) value = jsc_value_new_string_from_bytes(context, bytes);
            g_autoptr(JSCValue) result =
                jsc_value_function_call(receiver, JSC_TYPE_VALUE, value, G_TYPE_NONE);
            jsc_context_clear_exception(context);
        }
        arrays.clear();
    }
};

// The application is gone or broke the protocol: every waiting call ends with an error, and
// every later one is refused.
void disconnect() {
    auto& state = bridge();
    for (guint* source : {&state.reading, &state.writing, &state.flushing})
        if (*source)
            g_source_remove(std::exchange(*source, 0));
    if (state.fd >= 0) {
        ::close(state.fd);
        state.fd = -1;
    }
    state.out.clear();
    auto waiting = std::move(state.waiting);
    state.waiting.clear();
    Batches batches;
    for (auto& [id, receiver] : waiting)
        batches.add(receiver, id, false, "the call was dropped");
    batches.deliver();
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
    const auto sent = frames::send_without_waiting(state.fd, state.out);
    if (!sent)
        return false;
    state.out.erase(0, *sent);
    return true;
}

gboolean on_writable(gint, GIOCondition, gpointer) {
    auto& state = bridge();
    if (!send_queued(state)) {
        state.writing = 0;
        disconnect();
        return G_SOURCE_REMOVE;
    }
    if (!state.out.empty())
        return G_SOURCE_CONTINUE;
    state.writing = 0;
    return G_SOURCE_REMOVE;
}

// The calls of one turn of the page's loop go out together once it ends.
gboolean flush_calls(gpointer) {
    auto& state = bridge();
    state.flushing = 0;
    if (state.writing)
        return G_SOURCE_REMOVE;
    if (!send_queued(state))
        disconnect();
    else if (!state.out.empty())
        state.writing = g_unix_fd_add(state.fd, G_IO_OUT, on_writable, nullptr);
    return G_SOURCE_REMOVE;
}

gboolean on_readable(gint fd, GIOCondition, gpointer) {
    auto& state = bridge();
    char buffer[64 * 1024];
    for (;;) {
        const auto n = frames::receive_without_waiting(fd, buffer, sizeof buffer);
        if (n && *n == 0)
            break;
        if (!n) {
            state.reading = 0;
            disconnect();
            return G_SOURCE_REMOVE;
        }
        state.reader.add(buffer, *n);
        Batches batches;
        bool broken = false;
        while (auto frame = state.reader.next()) {
            auto answer = frames::parse_answer(*frame);
            if (!answer) {
                broken = true;
                break;
            }
            auto it = state.waiting.find(answer->id);
            if (it == state.waiting.end())
                continue;
            batches.add(it->second, answer->id, answer->ok, answer->text);
            state.waiting.erase(it);
        }
        // The receivers may post calls at once, which only queue.
        batches.deliver();
        if (broken || state.reader.broken()) {
            state.reading = 0;
            disconnect();
            return G_SOURCE_REMOVE;
        }
    }
    return G_SOURCE_CONTINUE;
}

// post(text, receive), with the page's id as its data: the call's id, or null when the
// application cannot be reached or the call is too long to send.
JSCValue* post_call(GPtrArray* arguments, gpointer data) {
    if (arguments->len != 2)
        return nullptr;
    auto* text_value = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
    auto* receive = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
    JSCContext* context = jsc_value_get_context(text_value);
    auto& state = bridge();
    if (state.fd < 0 || !jsc_value_is_string(text_value) || !jsc_value_is_function(receive))
        return jsc_value_new_null(context);
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(text_value);
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The application would end the connection at such a frame, and with it every call.
    if (size > frames::kMaxFrame - 16)
        return jsc_value_new_null(context);
    const std::uint64_t id = state.next_id++;
    frames::append_call(state.out, *static_cast<const guint64*>(data), id,
                        std::string_view(text ? text : "", size));
    state.waiting.emplace(
        id, G_TYPE_CHECK_INSTANCE_CAST(g_object_ref(receive), JSC_TYPE_VALUE, JSCValue));
    // The first call of a turn goes at once; any more wait for the turn's end, and go together.
    // A long burst goes out in parts while the page is still making it, so the application
    // starts on it at once.
    const bool first = !state.flushing && !state.writing;
    const bool early = state.flushing && !state.writing && state.out.size() >= kSendEarly;
    if ((first || early) && !send_queued(state)) {
        disconnect();
        return jsc_value_new_null(context);
    }
    if (first)
        state.flushing = g_idle_add_full(G_PRIORITY_HIGH, flush_calls, nullptr, nullptr);
    return jsc_value_new_number(context, double(id));
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) {
    auto& state = bridge();
    if (!webkit_frame_is_main_frame(frame) || !state.world || state.fd < 0)
        return;
    // This runs for the frame's initial empty document too, when a state script has brought it
    // to life (see on_user_message). Leaving the world out there saves about 0.2 MiB, but the
    // first document then builds it on the load's path: the bench's small page loaded 4-23 ms
    // later in four runs.
    g_autoptr(JSCContext) context =
        webkit_frame_get_js_context_for_script_world(frame, state.world);
    auto* page_id = g_new(guint64, 1);
    *page_id = webkit_web_page_get_id(page);
    g_autoptr(JSCValue) post = jsc_value_new_function_variadic(
        context, nullptr, G_CALLBACK(post_call), page_id, g_free, JSC_TYPE_VALUE);
    const std::string name(corvantile::platform::kNativePost);
    jsc_context_set_value(context, name.c_str(), post);
}

// A state script from the application: run in the top frame's main world, as the engine's
// evaluation would, its value and any exception dropped. One sent before the first load commits
// (the inset, at the window's first size) runs in the frame's initial empty document, which
// that load replaces. It is run all the same: it starts the engine's script machinery while the
// page's first request is on its way. Left out, the first load came 25-60 ms later in a run of
// five rounds, for about 0.5 MiB less of this process.
gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    const std::string name(corvantile::platform::kStateScriptMessage);
    if (name != webkit_user_message_get_name(message))
        return FALSE;
    // Deprecated for engines that put a page's frames in processes of their own, which this
    // one does not do. A page without its top frame here leaves the message unhandled, and the
    // application has the engine run the script.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!frame)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) {
        gsize length = 0;
        const char* script = g_variant_get_string(parameters, &length);
        g_autoptr(JSCContext) context = webkit_frame_get_js_context(frame);
        g_autoptr(JSCValue) result = jsc_context_evaluate(context, script, gssize(length));
        jsc_context_clear_exception(context);
    }
    webkit_user_message_send_reply(message, webkit_user_message_new(name.c_str(), nullptr));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension*, const GVariant* data);

// The data: (the socket's abstract name, the connection's secret). Without a connection
// nothing is added to the bridge's world, which keeps the engine's messages.
extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                               const GVariant* data) {
    // State scripts need no connection.
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
    if (!data || !g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE("(ss)")))
        return;
    const char* path = nullptr;
    const char* secret = nullptr;
    g_variant_get(const_cast<GVariant*>(data), "(&s&s)", &path, &secret);
    socklen_t length = 0;
    const sockaddr_un address = frames::abstract_address(path, length);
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
