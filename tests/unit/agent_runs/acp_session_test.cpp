#include "agent_runs/acp_session.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

TEST(AcpSession, ConfigurationStepsFollowTheProgramAndItsModel) {
    struct Case {
        Harness harness;
        std::optional<std::string> model;
        const char* steps; // method and params of each step, as JSON
    };
    const Case cases[] = {
        {Harness::cline, "ollama:qwen3", R"([["session/set_model",{"modelId":"qwen3"}]])"},
        {Harness::omp, "ollama:qwen3",
         R"([["session/set_config_option",{"configId":"model","value":"ollama/qwen3"}]])"},
        {Harness::omp, "gpt-5",
         R"([["session/set_config_option",{"configId":"model","value":"gpt-5"}]])"},
        {Harness::omp, std::nullopt, "[]"},
        {Harness::cline, "gpt-5", "[]"},
        {Harness::hermes, "ollama:qwen3", "[]"},
    };
    for (const auto& c : cases) {
        StartRunInput input;
        input.model = c.model;
        auto session = start_acp_session(true, input, c.harness);
        ASSERT_TRUE(session);
        Json steps = Json::array();
        for (const auto& step : session->steps)
            steps.push_back(Json::array({step.method, step.params}));
        EXPECT_EQ(to_compact(steps), c.steps) << harness_id(c.harness);
        EXPECT_EQ(session->nextPromptId.load(), 4u);
        EXPECT_EQ(session->mcpServers, Json::array());
    }
    EXPECT_FALSE(start_acp_session(false, StartRunInput{}, Harness::omp));
}

TEST(AcpSession, TheTokenIsKeptForRedactionHoweverTheEndpointReachesTheProgram) {
    StartRunInput input;
    input.apiUrl = "http://127.0.0.1:4100/mcp";
    input.apiToken = " tok-123 ";
    // Without the MCP server the endpoint goes through the environment only.
    input.corvantileMcp = false;
    EXPECT_EQ(start_acp_session(true, input, Harness::hermes)->token, "tok-123");
    input.corvantileMcp = true;
    EXPECT_EQ(start_acp_session(true, input, Harness::hermes)->token, "tok-123");
}

TEST(AcpSession, ALoggedLineLosesTheTokenBeforeItIsCut) {
    struct Case {
        std::string line;
        std::size_t max;
        std::string logged;
    };
    const Case cases[] = {
        {"a tok b tok", 400, "a [redacted] b [redacted]"},
        {"ab tok", 4, "ab ["},
        {"aé", 2, "a"},
        {"nothing secret here", 400, "nothing secret here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loggable_line(c.line, "tok", c.max), c.logged) << c.line;
}

} // namespace
} // namespace corvantile
