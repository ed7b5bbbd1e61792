/*
 * Fetches one body per call through libcurl's blocking easy interface. get sets up a handle,
 * header list and Body of its own, runs the transfer while write_body collects the bytes, then
 * judges length, transfer error and status in that order. Overlapping calls share only the
 * settings, which are not changed after construction, so no lock is needed.
 */
#include "platform/https_client.hpp"

#include <curl/curl.h>
#include <mutex>

namespace corvantile {

namespace {

struct CurlHandle {
    CURL* handle = curl_easy_init();
    ~CurlHandle() { curl_easy_cleanup(handle); }
};

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
};

struct Body {
    std::string bytes;
    std::size_t max_bytes = 0;
    bool too_long = false;
};

// libcurl calls this for each piece of the body; returning anything but the piece's length ends
// the transfer.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t length = size * count;
    // The bytes held never exceed max_bytes, so the subtraction cannot wrap. With a limit of 10
    // and 8 bytes held, a piece of 3 exceeds the 2 left and none of it is kept.
    if (length > body->max_bytes - body->bytes.size()) {
        body->too_long = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    body->bytes.append(data, length);
    return length;
}

class CurlHttpsClient : public HttpsClient {
public:
    explicit CurlHttpsClient(HttpsClientSettings settings) : m_settings(std::move(settings)) {
        // Once per process, before any handle: the global set-up is not safe to race.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Result<std::string> get(const HttpsRequest& request) override {
        CurlHandle curl;
        if (!curl.handle)
            return make_error("https: could not start a transfer");
        HeaderList headers;
        const std::string accept = "Accept: " + request.accept;
        headers.list = curl_slist_append(nullptr, accept.c_str());
        Body body;
        body.max_bytes = request.max_bytes;
        char error[CURL_ERROR_SIZE] = {};
        CURL* h = curl.handle;
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        // https only, redirects included: a downgrade to http or a file: address is refused
        // before anything is sent.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        // With 2 the certificate must also name the host asked for; the peer check alone covers
        // just its chain of trust.
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!m_settings.ca_file.empty())
            curl_easy_setopt(h, CURLOPT_CAINFO, m_settings.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(h, CURLOPT_USERAGENT, m_settings.user_agent.c_str());
        // Signals are not ours to take in a threaded program; time-outs work without them.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(m_settings.connect_timeout.count()));
        curl_easy_setopt(h, CURLOPT_TIMEOUT, long(m_settings.transfer_timeout.count()));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, long(m_settings.stall_timeout.count()));
        // A body announced as too long is refused before it is read.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(request.max_bytes));
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);

        const CURLcode code = curl_easy_perform(h);
        // Tested before the general failure, because a refusal by write_body comes back as a plain
        // write error. The body of an error status counts too, so an oversized 404 page is
        // reported as too long.
        if (body.too_long || code == CURLE_FILESIZE_EXCEEDED)
            return make_error("https: " + request.url + " is longer than " +
                              std::to_string(request.max_bytes) + " bytes");
        if (code != CURLE_OK)
            return make_error("https: " + request.url + ": " +
                              (error[0] ? std::string(error) : curl_easy_strerror(code)));
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        // To libcurl a 404 is a completed transfer, so the status needs its own test. After
        // redirects it is the last answer's.
        if (status < 200 || status > 299)
            return make_error("https: " + request.url + " answered " + std::to_string(status));
        // The move is spelled out because a member of a local variable is not moved implicitly.
        return std::move(body.bytes);
    }

private:
    HttpsClientSettings m_settings;
};

} // namespace

std::unique_ptr<HttpsClient> make_https_client(HttpsClientSettings settings) {
    return std::make_unique<CurlHttpsClient>(std::move(settings));
}

} // namespace corvantile
