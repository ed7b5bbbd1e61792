#include "agent_runs/permission_answers.hpp"

#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace corvantile {
namespace {

TEST(PermissionAnswers, ProtocolIdsAreNumbersOnlyWhenTheTextIsAnUnsigned64BitNumber) {
    const struct {
        std::string text;
        Json id;
    } cases[] = {
        {"7", 7u},
        {"+7", 7u},
        {"007", 7u},
        {"0", 0u},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", "18446744073709551616"},
        {"99999999999999999999", "99999999999999999999"},
        {"-7", "-7"},
        {"a1", "a1"},
        {"+", "+"},
        {"++7", "++7"},
        {"7 ", "7 "},
        {"1e3", "1e3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Json id = acp_response_id(c.text);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(id.is_string(), c.id.is_string());
    }
}

TEST(PermissionAnswers, StreamJsonAnswerKeepsItsIdAsTextAndItsMembersInKeyOrder) {
    EXPECT_EQ(to_compact(control_response_json("7", Json{{"behavior", "allow"}})),
              R"({"response":{"request_id":"7","response":{"behavior":"allow"},)"
              R"("subtype":"success"},"type":"control_response"})");
}

TEST(PermissionAnswers, PermissionUpdatesKeepOnlySessionAndLocalRulesThatDoNotGrantFullAccess) {
    const Json session{{"type", "addRules"}, {"destination", "session"}};
    const Json local{{"type", "addRules"}, {"destination", "localSettings"}};
    const Json user{{"type", "addRules"}, {"destination", "userSettings"}};
    const Json bypass{
        {"type", "setMode"}, {"mode", "bypassPermissions"}, {"destination", "localSettings"}};
    const Json plan{{"type", "setMode"}, {"mode", "plan"}, {"destination", "session"}};
    const struct {
        const char* name;
        Json response;
        Json expected;
    } cases[] = {
        {"mixed", Json{{"behavior", "allow"}, {"updatedPermissions", {session, user, bypass}}},
         Json{{"behavior", "allow"}, {"updatedPermissions", {session}}}},
        {"order kept", Json{{"updatedPermissions", {local, "x", plan, session}}},
         Json{{"updatedPermissions", {local, plan, session}}}},
        {"all dropped", Json{{"behavior", "allow"}, {"updatedPermissions", {user, bypass, 3}}},
         Json{{"behavior", "allow"}}},
        {"an object", Json{{"behavior", "allow"}, {"updatedPermissions", session}},
         Json{{"behavior", "allow"}}},
        {"empty", Json{{"updatedPermissions", Json::array()}}, Json::object()},
        {"none", Json{{"behavior", "deny"}, {"x", 1}}, Json{{"behavior", "deny"}, {"x", 1}}},
        {"not an object", Json::array({1, 2}), Json::array({1, 2})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filter_updated_permissions(c.response), c.expected);
    }
}

TEST(PermissionAnswers, SafePatternsStayBelowTheirFolder) {
    const struct {
        std::string pattern;
        bool safe;
    } cases[] = {
        {"**/*.md", true}, {"src/*.cpp", true}, {"a..b/*", true},  {".hidden", true},
        {"", false},       {"/etc/*", false},   {"\\x", false},    {"~/x", false},
        {"C:x", false},    {"../x", false},     {"a/../b", false}, {"a\\..\\b", false},
        {"a/..", false},   {"..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(is_safe_pattern(c.pattern), c.safe);
    }
}

TEST(PermissionAnswers, ReadOnlyDenyAnswersAreBuiltFromThePagesMessageAndInterrupt) {
    const std::string long_message(3000, 'm');
    std::string wide;
    for (int i = 0; i < 2100; ++i)
        wide += "é";
    std::string wide_cut;
    for (int i = 0; i < 2000; ++i)
        wide_cut += "é";
    const struct {
        const char* name;
        Json response;
        std::string message;
        bool interrupt;
    } cases[] = {
        {"no message", Json{{"behavior", "deny"}}, "Declined.", false},
        {"message not text", Json{{"behavior", "deny"}, {"message", 5}}, "Declined.", false},
        {"empty message", Json{{"behavior", "deny"}, {"message", ""}}, "", false},
        {"long message", Json{{"behavior", "deny"}, {"message", long_message}},
         std::string(2000, 'm'), false},
        {"cut by characters", Json{{"behavior", "deny"}, {"message", wide}}, wide_cut, false},
        {"interrupt", Json{{"behavior", "deny"}, {"interrupt", true}}, "Declined.", true},
        {"interrupt not boolean", Json{{"behavior", "deny"}, {"interrupt", "yes"}}, "Declined.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadOnlyAnswer judged = judge_read_only_answer(c.response, std::nullopt, "/work");
        EXPECT_FALSE(judged.refusal);
        EXPECT_EQ(judged.answer,
                  (Json{{"behavior", "deny"}, {"message", c.message}, {"interrupt", c.interrupt}}));
    }
}

TEST(PermissionAnswers, ReadOnlyAllowsPassOnlyForAnOpenAskTheToolRulePasses) {
    const PendingPermission todo{"TodoWrite", Json{{"todos", Json::array()}}};
    const PendingPermission bash{"Bash", Json{{"command", "ls"}}};
    const PendingPermission long_tool{std::string(100, 'T'), Json::object()};
    const Json allow{{"behavior", "allow"}, {"updatedInput", {{"todos", 1}}}};
    const std::string framed = "This computer's Corvantile app refused it: ";
    const struct {
        const char* name;
        Json response;
        std::optional<PendingPermission> ask;
        std::optional<std::string> refusal;
    } cases[] = {
        {"allowed tool", allow, todo, std::nullopt},
        {"no ask open", allow, std::nullopt, "this run has no such ask open"},
        {"tool refused", allow, bash, "a read-only run may not use Bash there"},
        {"tool name cut", allow, long_tool,
         "a read-only run may not use " + std::string(80, 'T') + " there"},
        {"other behavior", Json{{"behavior", "ask"}}, todo, "an answer either allows or denies"},
        {"behavior not text", Json{{"behavior", true}}, todo, "an answer either allows or denies"},
        {"not an object", Json("allow"), todo, "an answer either allows or denies"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadOnlyAnswer judged = judge_read_only_answer(c.response, c.ask, "/work");
        EXPECT_EQ(judged.refusal, c.refusal);
        if (c.refusal) {
            EXPECT_EQ(
                judged.answer,
                (Json{{"behavior", "deny"},
                      {"message", framed + *c.refusal + ". Do not retry it - answer without it."},
                      {"interrupt", false}}));
        } else {
            // The agent's own input goes back, never the page's rewrite of it.
            EXPECT_EQ(judged.answer, (Json{{"behavior", "allow"}, {"updatedInput", c.ask->input}}));
        }
    }
}

// Which tool a read-only run may be allowed, and where: each reading tool by its own member,
// inside a real run folder (links resolved), and the product's own tools by their prefix.
TEST(PermissionAnswers, ReadOnlyToolRuleReadsEachToolsOwnMemberInsideTheRunFolder) {
    const test_support::TempDir dir;
    const std::string folder = dir.path() + "/run";
    std::filesystem::create_directories(folder + "/src");
    std::filesystem::create_directory_symlink("/etc", folder + "/to-etc");
    const std::string inside = folder + "/src/main.cpp";
    const std::string outside = dir.path() + "/elsewhere.txt";
    const struct {
        std::string tool;
        Json input;
        bool allowed;
    } cases[] = {
        {"Read", {{"file_path", inside}}, true},
        {"Read", {{"file_path", outside}}, false},
        {"Read", {{"file_path", folder + "/to-etc/passwd"}}, false},
        {"Read", {{"path", inside}}, false},
        {"LS", {{"path", folder}}, true},
        {"LS", {{"path", "src"}}, true},
        {"LS", {{"path", outside}}, false},
        {"LS", {{"file_path", inside}}, false},
        {"LS", Json::object(), false},
        {"NotebookRead", {{"notebook_path", folder + "/book.ipynb"}}, true},
        {"NotebookRead", {{"notebook_path", outside}}, false},
        {"NotebookRead", {{"file_path", inside}}, false},
        {"NotebookRead", {{"notebook_path", 7}}, false},
        {"Glob", {{"pattern", "**/*.cpp"}}, true},
        {"Glob", {{"pattern", "*.md"}, {"path", folder + "/src"}}, true},
        {"Glob", {{"pattern", "*.md"}, {"path", nullptr}}, true},
        {"Glob", {{"pattern", "*.md"}, {"path", outside}}, false},
        {"Glob", Json::object(), false},
        {"Glob", {{"pattern", "/etc/*"}}, false},
        {"Glob", {{"pattern", "src/../../*"}}, false},
        {"Glob", {{"pattern", "*.md"}, {"path", 1}}, false},
        {"Grep", Json::object(), true},
        {"Grep", {{"pattern", "TODO"}, {"glob", "*.cpp"}, {"path", folder}}, true},
        {"Grep", {{"path", outside}}, false},
        {"Grep", {{"glob", 3}}, false},
        {"Grep", {{"glob", "../*"}}, false},
        {"Grep", {{"glob", "~/x"}}, false},
        // Input that is no object: every member absent.
        {"Grep", Json::array({folder}), true},
        {"Glob", Json("**/*"), false},
        {"Read", Json(inside), false},
        {"TodoWrite", {{"todos", Json::array()}}, true},
        {"WebSearch", {{"query", "x"}}, true},
        {"mcp__corvantile__", Json::object(), false},
        {"mcp__corvantile__x", Json::object(), true},
        {"mcp__corvantile__post_message", {{"path", outside}}, true},
        {"mcp__corvantil__x", Json::object(), false},
        {"mcp__other__read", Json::object(), false},
        {"read", {{"file_path", inside}}, false},
        {"Write", {{"file_path", inside}}, false},
        {"Bash", {{"command", "ls"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool + " " + c.input.dump());
        EXPECT_EQ(read_only_tool_allowed(c.tool, c.input, folder), c.allowed);
    }
}

TEST(PermissionAnswers, DecisionsDecodeFromAnObjectOrAPair) {
    const struct {
        const char* name;
        Json value;
        std::optional<std::string> id; // none: refused
    } cases[] = {
        {"object", Json{{"requestId", "r1"}, {"response", {{"behavior", "allow"}}}, {"x", 1}},
         "r1"},
        {"pair", Json::array({"r2", Json{{"behavior", "deny"}}}), "r2"},
        {"null response", Json{{"requestId", "r3"}, {"response", nullptr}}, "r3"},
        {"no response", Json{{"requestId", "r4"}}, std::nullopt},
        {"numeric id", Json{{"requestId", 7}, {"response", 1}}, std::nullopt},
        {"pair of three", Json::array({"r5", 1, 2}), std::nullopt},
        {"text", Json("r6"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = PermissionDecision::from_page_json(c.value);
        ASSERT_EQ(bool(decoded), c.id.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->requestId, *c.id);
        }
    }
    EXPECT_EQ(PermissionDecision::from_page_json(Json{{"requestId", "r"}}).error(),
              "missing field `response`");
}

} // namespace
} // namespace corvantile
