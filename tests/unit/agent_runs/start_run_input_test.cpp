/*
 * Checks how a request to start a run is decoded from JSON, and pins the exact sentence for each
 * refusal. Most tests take minimal_request and change it through `with` or `without`, so an
 * outcome can be traced to the member that was changed. Accepted requests are compared field by
 * field, while refusals form one table that drives a parameterized test. The last tests cover call
 * text with a repeated key and the record nested inside a command's arguments.
 */
#include "agent_runs/start_run_input.hpp"

#include "base/field_reader.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

// Both unknown-harness refusals end in this text, so adding, renaming or reordering a harness
// means changing it here too.
const std::string kAllHarnessList =
    "one of `claude`, `codex`, `grok`, `hermes`, `opencode`, `qwen`, `omp`, `pool`, `dsh`, "
    "`pi`, `droid`, `openclaw`, `copilot`, `cline`";

// The six required members and nothing else.
Json minimal_request() {
    // An empty `systemAppend` is enough because the member only has to be present; leaving it out
    // is refused, as the table below shows.
    return Json{{"sessionId", "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e"},
                {"repoPath", "/home/u/repo"},
                {"prompt", "fix the tests"},
                {"systemAppend", ""},
                {"permissionMode", "manual"},
                {"settingsJson", "{}"}};
}

// The request is taken by value, so the caller's copy stays as it was and one base can serve many
// rows. An existing member is overwritten and a new one added.
Json with(Json request, const std::string& key, Json value) {
    request[key] = std::move(value);
    return request;
}

Json without(Json request, const std::string& key) {
    request.erase(key);
    return request;
}

TEST(StartRunInput, MinimalRequestIsAClaudeWriteRun) {
    auto decoded = StartRunInput::from_page_json(minimal_request());
    ASSERT_TRUE(decoded) << decoded.error();
    const StartRunInput& input = decoded.value();
    EXPECT_EQ(input.sessionId, "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e");
    EXPECT_EQ(input.harness, Harness::claude);
    EXPECT_EQ(input.repoPath, "/home/u/repo");
    EXPECT_EQ(input.prompt, "fix the tests");
    EXPECT_EQ(input.systemAppend, "");
    EXPECT_EQ(input.permissionMode, PermissionMode::manual);
    EXPECT_EQ(input.settingsJson, "{}");
    // `exec` defaults to true when it is left out, unlike the other two flags, which default to
    // false.
    EXPECT_TRUE(input.exec);
    EXPECT_FALSE(input.corvantileMcp);
    EXPECT_FALSE(input.chrome);
    // Joined with `||` so that one optional holding a value is enough to fail the check.
    EXPECT_FALSE(input.model || input.effort || input.apiUrl || input.apiToken ||
                 input.remoteOrder || input.claudeAccount);
}

TEST(StartRunInput, EveryFieldDecodes) {
    Json request = minimal_request();
    request["harness"] = "opencode";
    // An enum may come as a plain string or as a map with a single key whose value is null;
    // `effort` below uses the same form.
    request["permissionMode"] = {{"bypassPermissions", nullptr}};
    request["model"] = "ollama:qwen3:8b";
    request["effort"] = {{"xhigh", nullptr}};
    request["apiUrl"] = "https://api.example";
    request["apiToken"] = "tok";
    request["corvantileMcp"] = true;
    request["exec"] = false;
    request["remoteOrder"] = "a.b";
    request["chrome"] = true;
    request["claudeAccount"] = "work";
    // A member the record does not know is ignored, whatever its type, so a newer page can send
    // more than is read here.
    request["somethingNew"] = {1, 2, 3};
    auto decoded = StartRunInput::from_page_json(request);
    ASSERT_TRUE(decoded) << decoded.error();
    const StartRunInput& input = decoded.value();
    EXPECT_EQ(input.harness, Harness::opencode);
    EXPECT_EQ(input.permissionMode, PermissionMode::bypassPermissions);
    EXPECT_EQ(input.model, "ollama:qwen3:8b");
    // Only the leading `ollama:` is taken off; the second colon belongs to the model's name.
    EXPECT_EQ(ollama_model_name(input), "qwen3:8b");
    EXPECT_EQ(input.effort, Effort::xhigh);
    EXPECT_EQ(input.apiUrl, "https://api.example");
    EXPECT_EQ(input.apiToken, "tok");
    EXPECT_TRUE(input.corvantileMcp);
    EXPECT_FALSE(input.exec);
    EXPECT_EQ(input.remoteOrder, "a.b");
    EXPECT_TRUE(input.chrome);
    EXPECT_EQ(input.claudeAccount, "work");
}

TEST(StartRunInput, NullOptionalsAreAbsent) {
    Json request = minimal_request();
    // Null means the same as absent for these members, and a null harness falls back to claude.
    // Required members and the three flags do not share this: null is refused there.
    for (const char* key :
         {"harness", "model", "effort", "apiUrl", "apiToken", "remoteOrder", "claudeAccount"})
        request[key] = nullptr;
    auto decoded = StartRunInput::from_page_json(request);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->harness, Harness::claude);
    EXPECT_FALSE(decoded->model || decoded->effort || decoded->apiUrl || decoded->apiToken ||
                 decoded->remoteOrder || decoded->claudeAccount);
}

TEST(StartRunInput, OllamaModelNames) {
    StartRunInput input;
    input.model = "ollama:";
    // The bare prefix gives an empty name, which differs from no name at all: the result holds a
    // value here and none for `gpt-5`.
    EXPECT_EQ(ollama_model_name(input), "");
    input.model = "gpt-5";
    EXPECT_FALSE(ollama_model_name(input));
    // The prefix is matched by case, so a capital O makes this an ordinary model name.
    input.model = "Ollama:x";
    EXPECT_FALSE(ollama_model_name(input));
}

// One row of the refusal table. `name` ends up in the test's name, and `sentence` must match the
// whole error, not a part of it.
struct Refusal {
    const char* name;
    Json request;
    std::string sentence;
};

// Each row runs as a test of its own, so one failing sentence does not hide the others.
class StartRunInputRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(StartRunInputRefusal, FailsWithTheExactSentence) {
    auto decoded = StartRunInput::from_page_json(GetParam().request);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), GetParam().sentence);
}

// A missing member is named in its sentence, but a wrong type is described only by what was found
// and what was expected. Text members expect `a string`, enum members `string or map`. 2.0 is
// reported as floating point although it is whole. An enum map with no key or with two gets the
// same sentence, and a single key whose value is not null is refused as no unit variant.
std::vector<Refusal> refusals() {
    const Json base = minimal_request();
    return {
        {"MissingSessionId", without(base, "sessionId"), "missing field `sessionId`"},
        {"MissingRepoPath", without(base, "repoPath"), "missing field `repoPath`"},
        {"MissingPrompt", without(base, "prompt"), "missing field `prompt`"},
        {"MissingSystemAppend", without(base, "systemAppend"), "missing field `systemAppend`"},
        {"MissingPermissionMode", without(base, "permissionMode"),
         "missing field `permissionMode`"},
        {"MissingSettingsJson", without(base, "settingsJson"), "missing field `settingsJson`"},
        {"NullPermissionMode", with(base, "permissionMode", nullptr),
         "invalid type: null, expected string or map"},
        {"NullRequiredText", with(base, "prompt", nullptr),
         "invalid type: null, expected a string"},
        {"NullExec", with(base, "exec", nullptr), "invalid type: null, expected a boolean"},
        {"NullChrome", with(base, "chrome", nullptr), "invalid type: null, expected a boolean"},
        {"NullMcp", with(base, "corvantileMcp", nullptr), "invalid type: null, expected a boolean"},
        {"ExecAsString", with(base, "exec", "false"),
         "invalid type: string \"false\", expected a boolean"},
        {"ExecAsNumber", with(base, "exec", 0), "invalid type: integer `0`, expected a boolean"},
        {"PromptAsNumber", with(base, "prompt", -3),
         "invalid type: integer `-3`, expected a string"},
        {"PromptAsFloat", with(base, "prompt", 2.0),
         "invalid type: floating point `2.0`, expected a string"},
        {"ModelAsArray", with(base, "model", Json::array()),
         "invalid type: sequence, expected a string"},
        {"SessionIdAsMap", with(base, "sessionId", Json::object()),
         "invalid type: map, expected a string"},
        {"CapitalClaude", with(base, "harness", "Claude"),
         "unknown variant `Claude`, expected " + kAllHarnessList},
        {"UnknownHarnessInMapForm", with(base, "harness", Json{{"gemini", nullptr}}),
         "unknown variant `gemini`, expected " + kAllHarnessList},
        {"UnknownMode", with(base, "permissionMode", "plan"),
         "unknown variant `plan`, expected one of `manual`, `acceptEdits`, `auto`, "
         "`bypassPermissions`"},
        {"UnknownEffort", with(base, "effort", "extreme"),
         "unknown variant `extreme`, expected one of `low`, `medium`, `high`, `xhigh`, `max`"},
        {"EffortEmptyMap", with(base, "effort", Json::object()),
         "invalid value: map, expected map with a single key"},
        {"EffortTwoKeys", with(base, "effort", Json{{"high", nullptr}, {"low", nullptr}}),
         "invalid value: map, expected map with a single key"},
        {"EffortMapWithValue", with(base, "effort", Json{{"xhigh", 1}}),
         "invalid type: integer `1`, expected unit variant"},
        {"HarnessAsNumber", with(base, "harness", 3),
         "invalid type: integer `3`, expected string or map"},
        {"HarnessAsBool", with(base, "harness", true),
         "invalid type: boolean `true`, expected string or map"},
        {"NotAnObject", Json("run"), "invalid type: string \"run\", expected struct StartRunInput"},
    };
}

// GoogleTest builds the test's name from the row's `name`, which therefore has to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, StartRunInputRefusal, testing::ValuesIn(refusals()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(StartRunInput, EffortMapFormDecodes) {
    // The inner braces make a JSON object with the one member `high`, not an array.
    auto decoded =
        StartRunInput::from_page_json(with(minimal_request(), "effort", {{"high", nullptr}}));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->effort, Effort::high);
}

TEST(StartRunInput, RepeatedKeyInTheCallTextIsRefused) {
    // This has to be text, because a Json object holds a key once and the repeat would be lost
    // before decoding. All six required members are there with usable values, so the repeated
    // `sessionId` is the only reason to refuse.
    const std::string text = R"({"sessionId":"a","sessionId":"b","repoPath":"/r","prompt":"p",)"
                             R"("systemAppend":"","permissionMode":"auto","settingsJson":"{}"})";
    auto decoded = StartRunInput::from_page_text(text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "duplicate field `sessionId`");
}

// The command's arguments hold the record under `input`.
struct StartRunArgs {
    StartRunInput input;
    // The nested record is decoded by its own rules; this reader only adds the key it was found
    // under.
    void read_fields(FieldReader& r) { r.required("input", input); }
};

TEST(StartRunInput, DecodesAsTheInputArgumentWithItsOwnSentenceUnderThatKey) {
    const Json args = {{"input", with(minimal_request(), "harness", "pi")}};
    auto decoded = read_record<StartRunArgs>(args, "a JSON object");
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->input.harness, Harness::pi);

    const Json bad = {{"input", without(minimal_request(), "prompt")}};
    // The reader is driven by hand here because its error keeps the key and the message apart, and
    // both are compared.
    FieldReader reader(bad, "a JSON object");
    StartRunArgs bad_args;
    bad_args.read_fields(reader);
    // A failed reader tests false. It has to be checked before error() is dereferenced below.
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error()->key, "input");
    // The inner sentence arrives unchanged, without `input` worked into it, since the key travels
    // separately.
    EXPECT_EQ(reader.error()->message, "missing field `prompt`");
}

} // namespace
} // namespace corvantile
