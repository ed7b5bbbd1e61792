#include "agent_runs/mcp_endpoint.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

StartRunInput request(std::optional<std::string> url, std::optional<std::string> token,
                      bool corvantile_mcp = false) {
    StartRunInput input;
    input.sessionId = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";
    input.apiUrl = std::move(url);
    input.apiToken = std::move(token);
    input.corvantileMcp = corvantile_mcp;
    return input;
}

struct UrlCase {
    std::string url;
    bool usable;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << Json(c.url).dump(-1, ' ', true, Json::error_handler_t::replace);
}

class McpUrl : public testing::TestWithParam<UrlCase> {};

TEST_P(McpUrl, OnlyHttpsOrThisComputerGetsTheToken) {
    const auto& c = GetParam();
    auto endpoint = mcp_endpoint(request(c.url, "tok"));
    EXPECT_EQ(endpoint.has_value(), c.usable);
    EXPECT_EQ(is_usable_mcp_url(c.url), c.usable);
}

INSTANTIATE_TEST_SUITE_P(
    Table, McpUrl,
    testing::Values(
        UrlCase{"https://api.corvantile.example/mcp", true},
        // "https://" alone is 8 bytes, the shortest accepted.
        UrlCase{"https://", true}, UrlCase{"https:/", false},
        UrlCase{"https://" + std::string(504, 'a'), true},
        UrlCase{"https://" + std::string(505, 'a'), false},
        UrlCase{"http://localhost:3000/api/mcp", true}, UrlCase{"http://localhost", true},
        UrlCase{"http://127.0.0.1", true}, UrlCase{"http://127.0.0.1:8765/mcp", true},
        UrlCase{"http://localhost?x=1", true}, UrlCase{"http://127.0.0.1#top", true},
        UrlCase{"http://localhost/a@b", true}, UrlCase{"http://localhost:8080?q", true},
        UrlCase{"http://example.com/mcp", false}, UrlCase{"HTTP://localhost/", false},
        UrlCase{"ftp://localhost/", false},
        // Look-alike hosts: a prefix test alone would hand the token to another computer.
        UrlCase{"http://localhost.evil.example/mcp", false},
        UrlCase{"http://127.0.0.1.evil.example/mcp", false},
        UrlCase{"http://127.0.0.10/mcp", false}, UrlCase{"http://localhostx/", false},
        UrlCase{"http://127.0.0.1@evil.example/mcp", false},
        UrlCase{"http://localhost:8080@evil.example/", false},
        UrlCase{"http://localhost@evil.example", false}, UrlCase{"http://localhost:/mcp", false},
        UrlCase{"http://localhost:80x/", false}, UrlCase{"http://localhost\\@evil.example/", false},
        UrlCase{"http://localhost%2eevil.example/", false},
        // White space and control characters anywhere.
        UrlCase{"https://a.example/ b", false}, UrlCase{"https://a.example/\tb", false},
        UrlCase{"https://a.example/\u00a0x", false}, UrlCase{"https://a.example/\u2028x", false},
        UrlCase{"https://a.example/\x7f", false}, UrlCase{"https://a.example/\u0085x", false},
        UrlCase{"https://a.example/\u009f", false}, UrlCase{"https://a.example/\u00a1", true}));

TEST(McpEndpoint, BothHalvesTrimmedAndChecked) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> token;
        std::optional<McpEndpoint> expected;
    };
    const std::string ok_url = "https://api.corvantile.example/mcp";
    const Case table[] = {
        {ok_url, "tok-1.A_z", McpEndpoint{ok_url, "tok-1.A_z"}},
        {" \u3000" + ok_url + "\n", "\u00a0 tok \t", McpEndpoint{ok_url, "tok"}},
        {ok_url, std::nullopt, std::nullopt},
        {std::nullopt, "tok", std::nullopt},
        {ok_url, "", std::nullopt},
        {ok_url, "   ", std::nullopt},
        {ok_url, "tok+x", std::nullopt},
        {ok_url, "a/b", std::nullopt},
        {ok_url, "to k", std::nullopt},
        {ok_url, std::string(4096, 'a'), McpEndpoint{ok_url, std::string(4096, 'a')}},
        {ok_url, std::string(4097, 'a'), std::nullopt},
        {"http://evil.example/", "tok", std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.url.value_or("<none>") + " / " + c.token.value_or("<none>").substr(0, 20));
        EXPECT_EQ(mcp_endpoint(request(c.url, c.token)), c.expected);
    }
}

TEST(McpEndpoint, WhereTheEndpointGoes) {
    const std::string url = "http://127.0.0.1:8765/mcp";
    struct Case {
        const char* name;
        StartRunInput input;
        bool file_endpoint;
    };
    const Case table[] = {
        {"asked for, plain address", request(url, "tok", true), true},
        {"not asked for", request(url, "tok", false), false},
        {"double quote in the address", request(url + "?q=\"x\"", "tok", true), false},
        {"backslash in the address", request(url + "\\x", "tok", true), false},
        {"no endpoint", request(std::nullopt, "tok", true), false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const bool has_endpoint = mcp_endpoint(c.input).has_value();
        EXPECT_EQ(file_mcp_endpoint(c.input).has_value(), c.file_endpoint);
        EXPECT_EQ(wants_harness_config(c.input), c.file_endpoint);
        for (Harness harness : kAllHarnesses) {
            // Grok takes the server from its environment only.
            const bool in_files = c.file_endpoint && harness != Harness::grok;
            EXPECT_EQ(mcp_in_files(harness, c.input), in_files) << harness_id(harness);
            EXPECT_EQ(api_in_env(harness, c.input), has_endpoint && !in_files)
                << harness_id(harness);
        }
    }
}

TEST(McpEndpoint, AnOllamaModelWantsAConfigWithoutAnEndpoint) {
    StartRunInput input = request(std::nullopt, std::nullopt);
    EXPECT_FALSE(wants_harness_config(input));
    input.model = "ollama:";
    EXPECT_TRUE(wants_harness_config(input));
    input.model = "gpt-5";
    EXPECT_FALSE(wants_harness_config(input));
}

} // namespace
} // namespace corvantile
