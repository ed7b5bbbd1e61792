/*
 * Fetches addresses from a loopback HTTPS server and checks both the client's result and what the
 * server was asked for. The fixture's client accepts the server's certificate through its CA file,
 * and get() limits bodies to 1000 bytes unless told otherwise. The server's request log tells a
 * refusal made before anything was sent from one made after an answer. Errors are compared as text
 * and start with "https: " and the address the caller gave.
 */
#include "platform/https_client.hpp"

#include "update_fixture.hpp"

#include <arpa/inet.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>

namespace corvantile {
namespace {

using test_support::UpdateServer;

constexpr std::string_view kUserAgent = "corvantile-updater/0.9.13";

class HttpsClientTest : public ::testing::Test {
public:
    HttpsClientTest() {
        HttpsClientSettings settings;
        settings.ca_file = server.ca_file();
        settings.user_agent = std::string(kUserAgent);
        client = make_https_client(settings);
    }

    // The default limit is the 1000 in the "is longer than 1000 bytes" errors below; changing it
    // means changing those texts.
    Result<std::string> get(const std::string& url, std::size_t max_bytes = 1000) {
        return client->get(HttpsRequest{url, "application/json", max_bytes});
    }

    // The paths the server was asked for, in order.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        std::istringstream lines(server.requests());
        // A log line holds the path, the accepted type and the user agent, separated by tabs, so
        // the text before the first tab is the path.
        for (std::string line; std::getline(lines, line);)
            out.push_back(line.substr(0, line.find('\t')));
        return out;
    }

    UpdateServer server;
    std::unique_ptr<HttpsClient> client;
};

TEST_F(HttpsClientTest, RedirectsToHttpsAreFollowedWithTheSameHeaders) {
    server.put("latest.json", "{}");
    // The text after "?" is where the server redirects to. The first redirect leads to a bare
    // path, which the client must resolve against the address it came from; the second leads to a
    // full address.
    const std::string hop2 = "/redirect?" + server.url("/latest.json");
    const auto body = get(server.url("/redirect?" + hop2));
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(*body, "{}");
    EXPECT_EQ(server.requests(),
              "/redirect?" + hop2 + "\tapplication/json\t" + std::string(kUserAgent) + "\n" + hop2 +
                  "\tapplication/json\t" + std::string(kUserAgent) + "\n" +
                  "/latest.json\tapplication/json\t" + std::string(kUserAgent) + "\n");
}

// Refusals: each is an error naming the address, found before a request leaves for an address
// that is refused, so the server only ever sees the hop that was allowed.
struct Refusal {
    const char* name;
    std::function<std::string(const UpdateServer&)> url;
    std::string error_after_url; // the error is "https: <url>" followed by this
    bool asked;                  // whether the server saw the address's own request
};

// Joins the fixture with the table, so each case has its own server, client and request log.
class HttpsClientRefusal : public HttpsClientTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(HttpsClientRefusal, IsAnErrorNamingTheAddress) {
    // The address is built here because the table is made before any server exists and its port is
    // known.
    const std::string url = GetParam().url(server);
    const auto body = get(url);
    ASSERT_FALSE(body) << *body;
    // The address in the error is the one first asked for, even when a redirect's target is what
    // was refused.
    EXPECT_EQ(body.error(), "https: " + url + GetParam().error_after_url);
    // When asked is set, the log must hold exactly the first path, which also shows that a
    // redirect's target was not requested. Cutting off the length of server.url("") leaves the
    // path and query.
    if (GetParam().asked)
        EXPECT_EQ(paths(), std::vector<std::string>{url.substr(server.url("").size())});
    else
        EXPECT_TRUE(paths().empty());
}

std::string plain_http(const UpdateServer& server, const std::string& path) {
    return "http" + server.url(path).substr(5);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HttpsClientRefusal,
    ::testing::Values(
        Refusal{"plain_http", [](const UpdateServer& s) { return plain_http(s, "/latest.json"); },
                ": not an https address", false},
        Refusal{"file_address",
                [](const UpdateServer&) { return std::string("file:///etc/passwd"); },
                ": not an https address", false},
        Refusal{"redirect_to_http",
                [](const UpdateServer& s) {
                    return s.url("/redirect?" + plain_http(s, "/latest.json"));
                },
                ": a redirect to an address that is not https", true},
        Refusal{"redirect_to_file",
                [](const UpdateServer& s) { return s.url("/redirect?file:///etc/passwd"); },
                ": a redirect to an address that is not https", true},
        Refusal{"not_found", [](const UpdateServer& s) { return s.url("/latest.json"); },
                " answered 404", true},
        Refusal{"server_error", [](const UpdateServer& s) { return s.url("/status/500"); },
                " answered 500", true},
        Refusal{"announced_too_long",
                [](const UpdateServer& s) {
                    // The file is published while the address is built, since this is the first
                    // moment the case has a server.
                    s.put("big.json", std::string(5000, 'a'));
                    return s.url("/big.json");
                },
                " is longer than 1000 bytes", true},
        Refusal{"streamed_too_long", [](const UpdateServer& s) { return s.url("/stream/5000"); },
                " is longer than 1000 bytes", true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The limit is inclusive: 1000 bytes pass, both as a stored file and as a stream, and 1001 do not.
TEST_F(HttpsClientTest, BodiesUpToTheLimitArriveWholeAndOneByteMoreIsRefused) {
    server.put("exact.json", std::string(1000, 'a'));
    server.put("over.json", std::string(1001, 'a'));
    const auto exact = get(server.url("/exact.json"));
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size(), 1000u);
    const auto streamed = get(server.url("/stream/1000"));
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ(*streamed, std::string(1000, 'x'));
    const auto over = get(server.url("/over.json"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "https: " + server.url("/over.json") + " is longer than 1000 bytes");
}

// Six wrappers surround the final address. The client sends the first request and follows five
// redirects, which makes the six logged paths; the sixth answer redirects once more and is
// refused, so /latest.json is not reached.
TEST_F(HttpsClientTest, MoreThanFiveRedirectsAreAnError) {
    std::string url = server.url("/latest.json");
    for (int hop = 0; hop < 6; ++hop)
        url = server.url("/redirect?" + url);
    const auto body = get(url);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "https: " + url + ": more than 5 redirects");
    EXPECT_EQ(paths().size(), 6u);
}

TEST_F(HttpsClientTest, ACertificateOutsideTheTrustedOnesIsRefused) {
    server.put("latest.json", "{}");
    // Settings without a CA file leave the system's certificates in force, and the test server's
    // is not among them.
    auto system_client = make_https_client({});
    const auto body = system_client->get({server.url("/latest.json"), "application/json", 100});
    ASSERT_FALSE(body);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the wording of the TLS failure open.
    EXPECT_EQ(body.error().rfind("https: " + server.url("/latest.json") + ": ", 0), 0u)
        << body.error();
    EXPECT_TRUE(paths().empty());
}

TEST_F(HttpsClientTest, AServerThatNeverCompletesTheHandshakeMeetsTheConnectLimit) {
    // A listener that never accepts: the kernel completes the TCP connection, and nobody ever
    // answers the TLS handshake.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays 0, so the kernel picks a free one; getsockname() below reads it back for the
    // address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    HttpsClientSettings settings;
    settings.ca_file = server.ca_file();
    // TCP connects at once here, so the test passes only if this limit covers the TLS handshake as
    // well.
    settings.connect_timeout = std::chrono::seconds(1);
    const auto quick = make_https_client(settings);
    const std::string url =
        "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json";
    const auto body = quick->get({url, "application/json", 100});
    ::close(listener);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), "https: " + url + ": no connection within 1 s");
}

} // namespace
} // namespace corvantile
