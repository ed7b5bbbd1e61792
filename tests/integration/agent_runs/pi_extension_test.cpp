// The extension staged for Pi runs, loaded by node the way Pi loads it, against a recording
// stand-in for Pi's extension object and a local stand-in for Ollama. What Pi itself makes of
// the two registrations is not checked here: no Pi is installed.
#include "agent_runs/pi_extension.hpp"
#include "base/private_file.hpp"

#include "base/json.hpp"
#include "base/run_with_timeout.hpp"
#include "test_support/fixture_home.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using namespace std::chrono_literals;

struct Loaded {
    std::optional<int> port;
    Json calls;
};

// Runs the extension in node with `env` laid over the test's environment.
Loaded load_extension(const std::string& ollama_mode,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      const std::string& api = "") {
    test_support::TempDir dir;
    // Node takes a module by its extension; the bytes are those staged as pi-run.ts.
    const std::string module = dir.path() + "/pi-run.mjs";
    EXPECT_TRUE(write_private_file(module, pi_run_extension()));
    ChildCommand command("node");
    command.args({test_support::fixture("agents/pi_extension_driver.mjs"), module, ollama_mode});
    if (!api.empty())
        command.arg(api);
    for (const char* name : {"CV_OLLAMA_HOST", "CV_MCP_URL", "CORVANTILE_TOKEN"})
        command.remove_env(name);
    for (const auto& [name, value] : env)
        command.set_env(name, value);
    auto output = run_with_timeout(std::move(command), 20s);
    if (!output || !output->status.success()) {
        ADD_FAILURE() << "node failed: " << (output ? output->stderr_bytes : "did not finish");
        return {};
    }
    const Json answer = Json::parse(output->stdout_bytes);
    Loaded loaded;
    if (answer["port"].is_number_integer())
        loaded.port = answer["port"].get<int>();
    loaded.calls = answer["calls"];
    return loaded;
}

Json provider(const std::string& base_url, Json models) {
    return {{"call", "registerProvider"},
            {"name", "ollama"},
            {"config",
             {{"name", "Ollama"},
              {"baseUrl", base_url},
              {"api", "openai-completions"},
              {"apiKey", "pexnic"},
              {"models", std::move(models)}}}};
}

Json model(const std::string& name, int context_window) {
    return {{"id", name},
            {"name", name},
            {"reasoning", false},
            {"input", {"text"}},
            {"cost", {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}}},
            {"contextWindow", context_window},
            {"maxTokens", 8192}};
}

TEST(PiExtension, RegistersTheLocalOllamaAndTheWorkspaceServer) {
    Loaded loaded = load_extension(
        "serve", {{"CV_MCP_URL", "http://127.0.0.1:8765/mcp"}, {"CORVANTILE_TOKEN", "tok.123"}});
    ASSERT_TRUE(loaded.port);
    const std::string base = "http://127.0.0.1:" + std::to_string(*loaded.port) + "/v1";
    const Json expected = Json::array(
        {provider(base, Json::array({model("qwen3:8b", 40960), model("llama3.2:latest", 32768)})),
         {{"call", "registerMcpServer"},
          {"name", "corvantile"},
          {"config",
           {{"url", "http://127.0.0.1:8765/mcp"},
            // Left for Pi to expand: the token is never written into the file.
            {"headers", {{"Authorization", "Bearer ${CORVANTILE_TOKEN}"}}},
            {"exposure", "direct"},
            {"description", "Corvantile: the team's tasks, pages, chat and tools"}}}}});
    EXPECT_EQ(loaded.calls, expected);
    EXPECT_TRUE(std::string(pi_run_extension())
                    .starts_with("// Corvantile: one run's extension. Nothing here is written "
                                 "to ~/.pi.\n"));
}

TEST(PiExtension, APiWithoutAnMcpClientStillGetsItsOllama) {
    // Pi 0.73's extension object has no registerMcpServer: calling it ended every such run with
    // "pi.registerMcpServer is not a function".
    Loaded loaded = load_extension(
        "serve", {{"CV_MCP_URL", "http://127.0.0.1:8765/mcp"}, {"CORVANTILE_TOKEN", "tok.123"}},
        "no-mcp");
    ASSERT_TRUE(loaded.port);
    const std::string base = "http://127.0.0.1:" + std::to_string(*loaded.port) + "/v1";
    EXPECT_EQ(loaded.calls,
              Json::array({provider(base, Json::array({model("qwen3:8b", 40960),
                                                       model("llama3.2:latest", 32768)}))}));
}

TEST(PiExtension, AnOllamaThatDoesNotAnswerGivesAProviderWithoutModels) {
    Loaded loaded = load_extension("refuse", {});
    ASSERT_TRUE(loaded.port);
    const std::string base = "http://127.0.0.1:" + std::to_string(*loaded.port) + "/v1";
    EXPECT_EQ(loaded.calls, Json::array({provider(base, Json::array())}));
}

TEST(PiExtension, NothingToRegisterWithoutItsVariables) {
    EXPECT_EQ(load_extension("none", {}).calls, Json::array());
}

} // namespace
} // namespace corvantile
