/*
 * Keeps a JavaScript extension as one string constant and hands out a view of it. When the script
 * runs, its function first registers the Ollama provider if a host is set, then the MCP server if
 * an address is set and the interface offers the call. A model listing that fails or takes over
 * three seconds still leaves the provider registered, with no models.
 */
#include "agent_runs/pi_extension.hpp"

namespace corvantile {

namespace {

// Plain JavaScript syntax (valid TypeScript), so it loads whether or not Pi's loader strips
// types. The two calls on `pi` are the only places that name Pi's extension interface.
constexpr std::string_view kPiRunExtension =
    R"ts(// Corvantile: one run's extension. Nothing here is written to ~/.pi.
export default async function (pi) {
  const ollamaHost = process.env.CV_OLLAMA_HOST;
  if (ollamaHost) {
    const host = ollamaHost.replace(/\/+$/, "");
    let listed = [];
    try {
      const response = await fetch(host + "/api/tags", { signal: AbortSignal.timeout(3000) });
      const answer = await response.json();
      listed = Array.isArray(answer?.models) ? answer.models : [];
    } catch {
      listed = [];
    }
    pi.registerProvider("ollama", {
      name: "Ollama",
      baseUrl: host + "/v1",
      api: "openai-completions",
      apiKey: "pexnic",
      models: listed.map((model) => ({
        id: model?.name,
        name: model?.name,
        reasoning: false,
        input: ["text"],
        cost: { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 },
        contextWindow: model?.details?.context_length || 32768,
        maxTokens: 8192,
      })),
    });
  }

  // Pi's own releases have no MCP client (0.73: "pi.registerMcpServer is not a function"):
  // the workspace's tools reach a Pi only where its extension interface offers them.
  const mcpUrl = process.env.CV_MCP_URL;
  if (mcpUrl && typeof pi.registerMcpServer === "function") {
    pi.registerMcpServer("corvantile", {
      url: mcpUrl,
      // Left for Pi to expand from the run's environment, so the token is never in this file.
      headers: { Authorization: "Bearer ${CORVANTILE_TOKEN}" },
      exposure: "direct",
      description: "Corvantile: the team's tasks, pages, chat and tools",
    });
  }
}
)ts";

} // namespace

// The view points at static storage and stays valid for the life of the program. Nothing is filled
// in on this side: "${CORVANTILE_TOKEN}" remains literal, as it stands in a double-quoted
// JavaScript string and not in a template.
std::string_view pi_run_extension() {
    return kPiRunExtension;
}

} // namespace corvantile
