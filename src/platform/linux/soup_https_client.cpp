/*
 * Fetches an https address with blocking libsoup calls and returns the whole body, or an error
 * that names the address first asked for. Each request builds its own session, cancellable and
 * clock; the clock's thread cancels the cancellable when a deadline passes, which makes the
 * blocked send or read return, and the request then asks the clock which deadline it was.
 * Redirects are followed by hand in a loop, so that each target passes the same https check as the
 * first address. The size limit is applied to the announced length and again to the bytes as they
 * arrive.
 */
#include "platform/https_client.hpp"

#include <atomic>
#include <condition_variable>
#include <libsoup/soup.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The updater's client runs on libsoup, which the web engine loads into this process anyway:
// no library of its own at start-up, and TLS (through GIO's module) only once an update is
// fetched.

namespace corvantile {

namespace {

// Redirects followed, not requests sent: with 5, a sixth redirect answer is the error, after six
// requests in all.
constexpr int kMaxRedirects = 5;
constexpr gsize kReadChunk = 64 * 1024;
constexpr auto kUriFlags = GUriFlags(SOUP_HTTP_URI_FLAGS);

// unique_ptr calls its deleter only for a non-null pointer, so a failed call's null result never
// reaches g_object_unref.
template <typename T> struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T> using GPtr = std::unique_ptr<T, Unref<T>>;

// Cancels a transfer that is still connecting at its connect deadline, or still running at
// its whole-transfer deadline. One per request; its thread ends with the request.
class TransferClock {
public:
    // Both deadlines count from here, so the first connection needs no call to connecting(). The
    // cancellable is only borrowed and must outlive the clock.
    TransferClock(GCancellable* cancel, std::chrono::seconds connect, std::chrono::seconds whole)
        : m_cancel(cancel), m_connect(std::chrono::steady_clock::now() + connect),
          m_whole(std::chrono::steady_clock::now() + whole), m_thread([this] { watch(); }) {}
    ~TransferClock() {
        {
            // Set under the mutex, so the change cannot fall between the thread's look at m_done
            // and its wait, where the notification would be lost and the join would last until the
            // deadline.
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    TransferClock(const TransferClock&) = delete;
    TransferClock& operator=(const TransferClock&) = delete;

    // Each redirect connects anew.
    void connecting(std::chrono::seconds limit) {
        // Only the connect deadline is renewed; the whole-transfer one keeps running across
        // redirects. The notification makes the thread leave its old wait and work out the new
        // deadline.
        std::lock_guard lock(m_mutex);
        m_connected = false;
        m_connect = std::chrono::steady_clock::now() + limit;
        m_changed.notify_all();
    }
    void connected() {
        std::lock_guard lock(m_mutex);
        m_connected = true;
        m_changed.notify_all();
    }
    enum class Expired { none, connect, whole };
    Expired expired() const { return m_expired.load(); }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        while (!m_done) {
            // The earlier deadline wins while connecting. With 10 s to connect and 60 s in all, a
            // redirect that starts at 55 s is cut off at 60 s, not 65 s.
            const auto until = m_connected ? m_whole : std::min(m_connect, m_whole);
            // A timeout that coincides with the destructor cancels nothing. A notification or a
            // spurious wake-up just goes round the loop and picks the deadline afresh.
            if (m_changed.wait_until(lock, until) == std::cv_status::timeout && !m_done) {
                // The wait may have timed out on a deadline that was renewed or met before the
                // lock was regained, so the current state is checked again. When both deadlines
                // have passed, the whole-transfer one is reported.
                const auto now = std::chrono::steady_clock::now();
                if (now >= m_whole)
                    m_expired = Expired::whole;
                else if (!m_connected && now >= m_connect)
                    m_expired = Expired::connect;
                else
                    continue;
                // The reason is stored before the cancel, so the request's thread, woken by it,
                // already finds it in expired().
                g_cancellable_cancel(m_cancel);
                return;
            }
        }
    }

    GCancellable* m_cancel;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_connect;
    std::chrono::steady_clock::time_point m_whole;
    bool m_connected = false;
    bool m_done = false;
    // Atomic because expired() reads it without taking the mutex.
    std::atomic<Expired> m_expired{Expired::none};
    // Declared last: members are initialised in this order, and the thread uses all the others as
    // soon as it starts.
    std::thread m_thread;
};

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
    // COMPLETE follows the TLS handshake: the connection is ready for the request.
    if (event == G_SOCKET_CLIENT_COMPLETE)
        static_cast<TransferClock*>(data)->connected();
}

bool is_https(GUri* uri) {
    const char* scheme = g_uri_get_scheme(uri);
    return scheme && g_ascii_strcasecmp(scheme, "https") == 0 && g_uri_get_host(uri) &&
           *g_uri_get_host(uri);
}

class SoupHttpsClient : public HttpsClient {
public:
    explicit SoupHttpsClient(HttpsClientSettings settings) : m_settings(std::move(settings)) {}

    Result<std::string> get(const HttpsRequest& request) override {
        const std::string& url = request.url;
        auto fail = [&url](const std::string& why) -> Result<std::string> {
            return make_error("https: " + url + ": " + why);
        };
        auto too_long = [&]() -> Result<std::string> {
            return make_error("https: " + url + " is longer than " +
                              std::to_string(request.max_bytes) + " bytes");
        };

        g_autoptr(GError) error = nullptr;
        g_autoptr(GUri) address = g_uri_parse(url.c_str(), kUriFlags, &error);
        if (!address)
            return fail(error ? error->message : "not an address");
        // https only, redirects included: a downgrade to http or a file: address is refused
        // before anything is sent.
        if (!is_https(address))
            return fail("not an https address");

        // A session per request, made and used on this thread: the sync calls never meet
        // another thread's main context.
        GPtr<SoupSession> session(soup_session_new_with_options(
            "user-agent", m_settings.user_agent.c_str(), "timeout",
            guint(m_settings.stall_timeout.count()), "idle-timeout", 1u, nullptr));
        // Without a file the session keeps its default certificate authorities; with one, that
        // file's authorities are used in their place.
        if (!m_settings.ca_file.empty()) {
            g_autoptr(GTlsDatabase) authorities =
                g_tls_file_database_new(m_settings.ca_file.c_str(), &error);
            if (!authorities)
                return fail(error ? error->message : "the trusted certificates do not load");
            soup_session_set_tls_database(session.get(), authorities);
        }

        GPtr<GCancellable> cancel(g_cancellable_new());
        // Declared after the cancellable, so it is destroyed first: its thread has been joined
        // before the object it may cancel is released.
        TransferClock clock(cancel.get(), m_settings.connect_timeout, m_settings.transfer_timeout);
        // A passed deadline shows up in the GError only as a cancelled operation, so the clock is
        // asked first for the real cause.
        auto failure = [&](GError* e) -> Result<std::string> {
            switch (clock.expired()) {
            case TransferClock::Expired::connect:
                return fail("no connection within " +
                            std::to_string(m_settings.connect_timeout.count()) + " s");
            case TransferClock::Expired::whole:
                return fail("the transfer took longer than " +
                            std::to_string(m_settings.transfer_timeout.count()) + " s");
            case TransferClock::Expired::none:
                break;
            }
            return fail(e ? e->message : "the transfer failed");
        };

        for (int redirects = 0;; ++redirects) {
            GPtr<SoupMessage> message(soup_message_new_from_uri("GET", address));
            // Without this flag libsoup would follow redirects itself, past the https check and
            // the count below.
            soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
            soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept",
                                         request.accept.c_str());
            g_signal_connect(message.get(), "network-event", G_CALLBACK(on_network_event), &clock);
            if (redirects > 0)
                clock.connecting(m_settings.connect_timeout);
            // Returns once the response headers are in; the body is still to be read from the
            // stream. An HTTP error status is no failure here and is checked below.
            GPtr<GInputStream> body(
                soup_session_send(session.get(), message.get(), cancel.get(), &error));
            if (!body)
                return failure(error);
            // The connection is up once headers came, however it was reused.
            clock.connected();

            const guint status = soup_message_get_status(message.get());
            SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
            // 304 is in the 3xx range but points nowhere; it falls through to the status check and
            // is reported as an error.
            if (SOUP_STATUS_IS_REDIRECTION(status) && status != 304) {
                const char* location = soup_message_headers_get_one(headers, "Location");
                if (!location)
                    return make_error("https: " + url + " answered " + std::to_string(status));
                if (redirects == kMaxRedirects)
                    return fail("more than " + std::to_string(kMaxRedirects) + " redirects");
                GUri* next = g_uri_parse_relative(address, location, kUriFlags, &error);
                if (!next)
                    return fail(std::string("a redirect to a bad address: ") +
                                (error ? error->message : location));
                g_uri_unref(address);
                // The g_autoptr now owns the new address and frees it on every way out.
                address = next;
                if (!is_https(address))
                    return fail("a redirect to an address that is not https");
                continue;
            }
            if (status < 200 || status > 299)
                return make_error("https: " + url + " answered " + std::to_string(status));

            // A body announced as too long is refused before it is read.
            if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
                std::uint64_t(soup_message_headers_get_content_length(headers)) > request.max_bytes)
                return too_long();
            // A chunked body announces no length, so the limit has to be held while reading too.
            std::string bytes;
            std::string chunk(kReadChunk, '\0');
            for (;;) {
                const gssize read = g_input_stream_read(body.get(), chunk.data(), chunk.size(),
                                                        cancel.get(), &error);
                if (read < 0)
                    return failure(error);
                if (read == 0)
                    break;
                // bytes never grows past max_bytes, so the subtraction cannot wrap. With a limit
                // of 100 and 90 held, a read of 10 is taken and one of 11 refused.
                if (std::size_t(read) > request.max_bytes - bytes.size())
                    return too_long();
                bytes.append(chunk.data(), std::size_t(read));
            }
            return bytes;
        }
    }

private:
    HttpsClientSettings m_settings;
};

} // namespace

std::unique_ptr<HttpsClient> make_https_client(HttpsClientSettings settings) {
    return std::make_unique<SoupHttpsClient>(std::move(settings));
}

} // namespace corvantile
