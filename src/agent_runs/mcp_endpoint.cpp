/*
 * Decides whether a run's input carries a usable MCP address and token, and whether they go by
 * files or by the environment. mcp_endpoint trims and checks the pair, file_mcp_endpoint narrows
 * that answer, and the predicates at the end build on both, so a stricter rule in mcp_endpoint
 * affects either route. Nothing is cached; each call examines the input again.
 */
#include "agent_runs/mcp_endpoint.hpp"

#include "base/utf8.hpp"

namespace corvantile {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kLoopbackPrefixes[] = {"http://localhost", "http://127.0.0.1"};

bool has_space_or_control(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        // Decoding moves pos past the character, which is what advances the loop. It needs valid
        // UTF-8, so is_usable_mcp_url tests that first.
        const char32_t c = utf8::decode_at(text, pos);
        if (c < 32 || (c >= 127 && c <= 159) || utf8::is_white_space(c))
            return true;
    }
    return false;
}

// What follows the loopback host in a plain http address: the end, a port, or the start of
// the path, query or fragment. Anything else ("." , "@", "-", ...) makes the host another.
bool loopback_host_ends_here(std::string_view rest) {
    if (!rest.empty() && rest.front() == ':') {
        // Counting starts at 1 to step over the colon: ":8080/x" ends with digits at 5 and leaves
        // "/x", while a colon with no digit after it is refused.
        size_t digits = 1;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
            ++digits;
        if (digits == 1)
            return false;
        rest.remove_prefix(digits);
    }
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_loopback_http(std::string_view url) {
    for (std::string_view prefix : kLoopbackPrefixes) {
        if (!url.starts_with(prefix))
            continue;
        // Userinfo: "http://127.0.0.1:1@evil.example/" sends the request to evil.example.
        std::string_view authority = url.substr(std::string_view("http://").size());
        authority = authority.substr(0, authority.find_first_of("/?#"));
        return authority.find('@') == std::string_view::npos &&
               loopback_host_ends_here(url.substr(prefix.size()));
    }
    return false;
}

} // namespace

bool is_usable_mcp_url(std::string_view url) {
    if (url.size() < 8 || url.size() > 512 || !utf8::is_valid(url) || has_space_or_control(url))
        return false;
    return url.starts_with(kHttps) || is_loopback_http(url);
}

bool is_usable_mcp_token(std::string_view token) {
    if (token.empty() || token.size() > 4096)
        return false;
    for (char c : token) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-' && c != '.' && c != '_')
            return false;
    }
    return true;
}

std::optional<McpEndpoint> mcp_endpoint(const StartRunInput& input) {
    // Both texts must be present and valid UTF-8 before they are trimmed.
    if (!input.apiUrl || !input.apiToken || !utf8::is_valid(*input.apiUrl) ||
        !utf8::is_valid(*input.apiToken))
        return std::nullopt;
    const std::string_view url = utf8::trim(*input.apiUrl);
    const std::string_view token = utf8::trim(*input.apiToken);
    if (!is_usable_mcp_token(token) || !is_usable_mcp_url(url))
        return std::nullopt;
    // url and token are views into the input's strings, so the endpoint gets copies of its own.
    return McpEndpoint{std::string(url), std::string(token)};
}

std::optional<McpEndpoint> file_mcp_endpoint(const StartRunInput& input) {
    if (!input.corvantileMcp)
        return std::nullopt;
    auto endpoint = mcp_endpoint(input);
    // A quote or backslash rules out the file route only; mcp_endpoint still accepts the same
    // address.
    if (!endpoint || endpoint->url.find_first_of("\"\\") != std::string::npos)
        return std::nullopt;
    return endpoint;
}

bool mcp_in_files(Harness harness, const StartRunInput& input) {
    return harness != Harness::grok && file_mcp_endpoint(input).has_value();
}

bool api_in_env(Harness harness, const StartRunInput& input) {
    // The routes exclude each other: a usable endpoint that is not put in files, as with grok or
    // with corvantileMcp unset, goes to the environment.
    return mcp_endpoint(input).has_value() && !mcp_in_files(harness, input);
}

bool wants_harness_config(const StartRunInput& input) {
    return ollama_model_name(input).has_value() || file_mcp_endpoint(input).has_value();
}

} // namespace corvantile
