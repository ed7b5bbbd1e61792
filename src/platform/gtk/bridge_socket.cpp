#include "platform/gtk/bridge_socket.hpp"

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/secrets.hpp"
#include "base/task.hpp"
#include "platform/bridge_frames.hpp"
#include "platform/gtk/main_loop.hpp"

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <glib-unix.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvantile::platform::gtk {

namespace {

namespace frames = bridge_frames;

// How much one turn of the main loop reads from one web process before it lets other work in.
constexpr std::size_t kReadPerTurn = 1024 * 1024;

// The folder of the bridge's extension: installed beside the executable, or in the build.
std::string extension_folder() {
    std::error_code ec;
    if (const std::string beside = installed_library_folder(); !beside.empty()) {
        const auto installed = std::filesystem::path(beside) / "web-extensions";
        if (std::filesystem::exists(installed / CORVANTILE_WEB_EXTENSION_NAME, ec))
            return installed.string();
    }
    const std::filesystem::path built(CORVANTILE_BUILD_WEB_EXTENSIONS_DIR);
    if (std::filesystem::exists(built / CORVANTILE_WEB_EXTENSION_NAME, ec))
        return built.string();
    return {};
}

struct Server;

class SocketConnection final : public BridgeConnection,
                               public std::enable_shared_from_this<SocketConnection> {
public:
    SocketConnection(int fd, const Server& server) : m_fd(fd), m_server(server) {}
    ~SocketConnection() override { ::close(m_fd); }

    // Main thread. The calls are read just after the engine's own messages (which it
    // dispatches at G_PRIORITY_HIGH_IDLE), so that the word of a committed document always
    // comes before the calls its scripts made: the engine sends it first, but when this thread
    // has been held up both wait together, and a call read first would tie the channels it
    // opens to the document before.
    void start() {
        g_unix_fd_add_full(G_PRIORITY_HIGH_IDLE + 1, m_fd,
                           GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                           new std::shared_ptr<SocketConnection>(shared_from_this()),
                           release_reference);
    }

    void answer(std::uint64_t id, bool ok, std::string_view text) override {
        std::unique_lock lock(m_mutex);
        if (m_closed)
            return;
        frames::append_answer(m_out, id, ok, text);
        // One thread sends at a time, outside the lock; the answers that come meanwhile go
        // with its next write.
        if (m_sending || m_out_watched)
            return;
        m_sending = true;
        while (!m_out.empty() && !m_closed) {
            std::string batch = std::move(m_out);
            m_out.clear();
            lock.unlock();
            const std::size_t sent = send_some(batch);
            lock.lock();
            if (sent < batch.size()) {
                // The socket is full: the rest goes first, once the main loop sees room.
                m_out.insert(0, batch, sent);
                if (!m_closed) {
                    m_out_watched = true;
                    post_to_main([self = shared_from_this()] { self->watch_out(); });
                }
                break;
            }
        }
        m_sending = false;
    }

private:
    static void release_reference(gpointer data) {
        delete static_cast<std::shared_ptr<SocketConnection>*>(data);
    }

    // What the socket takes now without waiting; after a failure the rest is dropped (the
    // reader sees the connection's end and closes it).
    std::size_t send_some(std::string_view bytes) {
        return frames::send_without_waiting(m_fd, bytes).value_or(bytes.size());
    }

    // Main thread.
    void watch_out() {
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, m_fd, G_IO_OUT, on_writable,
                           new std::shared_ptr<SocketConnection>(shared_from_this()),
                           release_reference);
    }

    // Main thread; no other thread sends while the watch is on.
    static gboolean on_writable(gint, GIOCondition, gpointer data) {
        auto& self = **static_cast<std::shared_ptr<SocketConnection>*>(data);
        std::lock_guard lock(self.m_mutex);
        if (!self.m_closed)
            self.m_out.erase(0, self.send_some(self.m_out));
        if (self.m_out.empty() || self.m_closed) {
            self.m_out.clear();
            self.m_out_watched = false;
            return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
    }

    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        gboolean keep = G_SOURCE_CONTINUE;
        guard_main(
            [&] { keep = (*static_cast<std::shared_ptr<SocketConnection>*>(data))->read(); });
        return keep;
    }

    // Main thread.
    gboolean read();
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_out.clear();
        ::shutdown(m_fd, SHUT_RDWR);
    }

    const int m_fd;
    const Server& m_server;
    frames::Reader m_reader;
    bool m_greeted = false;
    std::mutex m_mutex;
    std::string m_out;          // what the socket has not taken yet
    bool m_sending = false;     // a thread is writing, outside the lock
    bool m_out_watched = false; // the main loop writes once the socket has room
    bool m_closed = false;
};

// Lives as long as the process, as the web context does.
struct Server {
    std::string name;
    std::string secret;
    std::string folder;
    SocketCallHandler calls;
};

gboolean SocketConnection::read() {
    char buffer[64 * 1024];
    std::size_t taken = 0;
    while (taken < kReadPerTurn) {
        const auto n = frames::receive_without_waiting(m_fd, buffer, sizeof buffer);
        if (!n)
            break;
        if (*n == 0)
            return G_SOURCE_CONTINUE;
        taken += *n;
        m_reader.add(buffer, *n);
        while (auto frame = m_reader.next()) {
            if (!m_greeted) {
                if (!same_secret(*frame, m_server.secret)) {
                    write_shell_log("page bridge: a connection without the secret was refused");
                    close();
                    return G_SOURCE_REMOVE;
                }
                m_greeted = true;
                continue;
            }
            auto call = frames::parse_call(*frame);
            if (!call) {
                close();
                return G_SOURCE_REMOVE;
            }
            m_server.calls(call->page, call->text, shared_from_this(), call->id);
        }
        if (m_reader.broken())
            break;
    }
    if (taken >= kReadPerTurn)
        return G_SOURCE_CONTINUE;
    close();
    return G_SOURCE_REMOVE;
}

gboolean on_connection(gint listener, GIOCondition, gpointer data) {
    guard_main([&] {
        const auto& server = *static_cast<const Server*>(data);
        for (;;) {
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // Only this user's processes: the secret alone would do, this refuses earlier.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                peer.uid != ::geteuid()) {
                ::close(fd);
                continue;
            }
            std::make_shared<SocketConnection>(fd, server)->start();
        }
    });
    return G_SOURCE_CONTINUE;
}

void on_initialize_extensions(WebKitWebContext* context, gpointer data) {
    const auto& server = *static_cast<const Server*>(data);
    webkit_web_context_set_web_extensions_directory(context, server.folder.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(ss)", server.name.c_str(), server.secret.c_str()));
}

} // namespace

void serve_bridge_socket(WebKitWebContext* context, SocketCallHandler calls) {
    const auto keep_engine_messages = [](const std::string& why) {
        write_shell_log("page bridge: " + why + "; calls take the engine's script messages");
    };
    const std::string folder = extension_folder();
    if (folder.empty()) {
        keep_engine_messages("its web process extension is missing");
        return;
    }
    auto name = random_hex(16);
    auto secret = random_hex(32);
    if (!name || !secret) {
        keep_engine_messages("its socket could not be set up (" +
                             (name ? secret.error() : name.error()) + ")");
        return;
    }
    auto* server =
        new Server{"corvantile-bridge-" + *name, std::move(*secret), folder, std::move(calls)};
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    socklen_t length = 0;
    const sockaddr_un address = frames::abstract_address(server->name, length);
    if (listener < 0 ||
        ::bind(listener, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        ::listen(listener, SOMAXCONN) != 0) {
        keep_engine_messages("its socket could not be set up (" + std::string(g_strerror(errno)) +
                             ")");
        if (listener >= 0)
            ::close(listener);
        delete server;
        return;
    }
    g_unix_fd_add(listener, G_IO_IN, on_connection, server);
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions),
                     server);
}

} // namespace corvantile::platform::gtk
