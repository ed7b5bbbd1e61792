#pragma once

#include "base/result.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace corvantile {

struct HttpsRequest {
    std::string url;
    // The Accept header.
    std::string accept;
    // A longer body is an error, found out as soon as it is announced or exceeded.
    std::size_t max_bytes = 0;
};

// Fetches https addresses, for the updater. Any thread; calls may overlap.
class HttpsClient {
public:
    virtual ~HttpsClient() = default;
    // The body of a 2xx answer. Anything else is an error sentence: another status, a body
    // longer than allowed, an address or redirect that is not https, a certificate not trusted,
    // a connection or transfer over its time limit.
    virtual Result<std::string> get(const HttpsRequest& request) = 0;
};

struct HttpsClientSettings {
    // The certificates (PEM) trusted for every server; empty: the system's.
    std::string ca_file;
    std::string user_agent;
    std::chrono::seconds connect_timeout{20};
    // The whole transfer, and how long it may stall below a byte per second.
    std::chrono::seconds transfer_timeout{600};
    std::chrono::seconds stall_timeout{60};
};

// The build's client; none in a build without one.
std::unique_ptr<HttpsClient> make_https_client(HttpsClientSettings settings);

} // namespace corvantile
