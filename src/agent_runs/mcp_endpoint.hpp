#pragma once

#include "agent_runs/start_run_input.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// The workspace service's endpoint a run is handed: its address and the bearer token that
// goes with it.
struct McpEndpoint {
    std::string url;
    std::string token;
    bool operator==(const McpEndpoint&) const = default;
};

// Whether an address (already trimmed) may receive the run's token: 8 to 512 bytes with no
// white space and no control character, and either "https://" to any host or plain http to
// this computer only. For plain http the host must be exactly "localhost" or "127.0.0.1",
// followed by nothing, a port (":" and digits) or the start of the path, query or fragment,
// and no "@" may stand before the path: "http://localhost.evil.example/" and
// "http://127.0.0.1@evil.example/" name other hosts and are refused.
bool is_usable_mcp_url(std::string_view url);

// Whether a token (already trimmed) may be handed over: 1 to 4,096 bytes of ASCII letters,
// digits, "-", "." and "_".
bool is_usable_mcp_token(std::string_view token);

// The run's endpoint: `apiUrl` and `apiToken` both given, each trimmed of Unicode white
// space, both usable. None otherwise (the run then gets no endpoint; that is no error).
std::optional<McpEndpoint> mcp_endpoint(const StartRunInput& input);

// The endpoint in the form that may be written into files and options, where it is inserted
// without escaping: the run asked for the workspace's MCP server (`corvantileMcp`) and the
// address holds no double quote and no backslash.
std::optional<McpEndpoint> file_mcp_endpoint(const StartRunInput& input);

// The run gets the MCP server through a staged file or option (every program but Grok).
bool mcp_in_files(Harness harness, const StartRunInput& input);

// The endpoint is handed over in the environment instead (CORVANTILE_API_URL and
// CORVANTILE_TOKEN).
bool api_in_env(Harness harness, const StartRunInput& input);

// The program needs a settings file of its own for this run: an Ollama model or a file
// endpoint.
bool wants_harness_config(const StartRunInput& input);

} // namespace corvantile
