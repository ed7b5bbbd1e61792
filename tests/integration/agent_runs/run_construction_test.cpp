// Golden cases for every program: the command line, the environment, the staged files and the
// first bytes written to standard input, for a write run with every option, a run on a local
// Ollama model, a read-only run and a full-access run.
#include "agent_runs/pi_extension.hpp"
#include "agent_runs/run_command.hpp"
#include "agent_runs/run_environment.hpp"
#include "agent_runs/run_files.hpp"

#include "parsed_text.hpp"
#include "test_support/child_env.hpp"
#include "test_support/fixture_home.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace corvantile {
namespace {

using test_support::parse_toml;
using test_support::parse_yaml;
using Strings = std::vector<std::string>;
using Vars = std::map<std::string, std::string>;

// Stands in for {ID} in the expected arguments and paths, since the staged files carry the session
// id in their names.
const std::string kId = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";
const std::string kSystem = "Be brief.";
const std::string kPrompt = "Fix the bug.";
// Standing instructions and prompt in one text, as Codex and OpenClaw are expected to get them.
// When the instructions are blank the separator goes as well, and those two are expected to get
// kPrompt alone.
const std::string kJoined = "Be brief.\n\n---\n\nFix the bug.";
// Appears in the expected arguments of Claude Code alone, after --settings. The other programs get
// the same input, and their rows show nothing of it.
const std::string kSettings = R"({"permissions":{"allow":["Read"]}})";
const std::string kWriteUrl = "http://127.0.0.1:8765/mcp";
// The endpoint of the Ollama variant. That variant leaves corvantileMcp off, so its rows expect
// this address in CORVANTILE_API_URL and in no MCP settings.
const std::string kOllamaUrl = "http://localhost:3000/api/mcp";

// The runs each program is tested with. make_input turns a variant into settings, and
// EveryProgramHasItsFourCases fails when a program lacks a row for one of them.
enum class Variant { kWrite, kOllama, kReadOnly, kFullAccess };

const char* variant_name(Variant v) {
    switch (v) {
    case Variant::kWrite:
        return "write run with every option";
    case Variant::kOllama:
        return "Ollama model";
    case Variant::kReadOnly:
        return "read-only run";
    case Variant::kFullAccess:
        return "full-access run";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new variant is given no name.
    return "?";
}

// Builds the request behind a row of the table: the shared fields first, then those of the
// variant. What is not set here keeps its default. Read-only and full-access runs name no model,
// for example, and so their rows have no model option.
StartRunInput make_input(Harness harness, Variant variant) {
    StartRunInput input;
    input.sessionId = kId;
    input.harness = harness;
    input.repoPath = "/srv/repo";
    input.prompt = kPrompt;
    input.settingsJson = kSettings;
    switch (variant) {
    case Variant::kWrite:
        input.systemAppend = kSystem;
        // Claude Code's row expects "--permission-mode default" for this mode, as it does for
        // manual and bypassPermissions. Of the four modes used here only auto_ comes out under
        // another name, "auto".
        input.permissionMode = PermissionMode::acceptEdits;
        input.model = "gpt-5";
        input.effort = Effort::high;
        input.apiUrl = kWriteUrl;
        input.apiToken = "tok.123";
        // Programs with MCP settings of their own, such as Claude Code, Codex and Cline, are then
        // expected to get the address and the token there and not in CORVANTILE_API_URL.
        input.corvantileMcp = true;
        // Shows up as --chrome in Claude Code's row and in no other.
        input.chrome = true;
        break;
    // Claude Code and Grok are expected to pass the blank instructions on as they are, three
    // spaces in one argument. The other programs treat them as no instructions at all.
    case Variant::kOllama:
        // Blank standing instructions; the endpoint goes in the environment.
        input.systemAppend = "   ";
        input.permissionMode = PermissionMode::auto_;
        // The part before the first colon chooses Ollama and the rest is the model's name, which
        // has a colon of its own: the rows expect "qwen3:8b", or "ollama/qwen3:8b" where the
        // program wants the provider in front.
        input.model = "ollama:qwen3:8b";
        input.apiUrl = kOllamaUrl;
        // The space in front and the tab behind must be trimmed: ollama_api expects plain
        // "tok.123".
        input.apiToken = " tok.123\t";
        break;
    case Variant::kReadOnly:
        // Empty instructions are still a value for Claude Code and Grok, whose rows expect the
        // option followed by an empty argument. The rows of the other programs leave the option
        // out.
        input.systemAppend = "";
        input.permissionMode = PermissionMode::manual;
        // Only this variant switches exec off. Codex then gets "--sandbox read-only", Qwen Code
        // the plan mode, and Pi a list of excluded tools.
        input.exec = false;
        break;
    case Variant::kFullAccess:
        input.systemAppend = kSystem;
        // The programs are told of full access in different ways: Hermes, Oh My Pi, Copilot and
        // Cline by --yolo, Codex by its sandbox option, OpenCode and DeepSeek Harness by a
        // variable. Claude Code's row still says "default", and Poolside's is the same as for its
        // read-only run.
        input.permissionMode = PermissionMode::bypassPermissions;
        break;
    }
    return input;
}

// How a staged file is compared. Text must match byte for byte. JSON, TOML and YAML are parsed
// first, so spacing and the order of members do not count. The Pi extension is compared with what
// pi_run_extension returns.
enum class Kind { kText, kJson, kToml, kYaml, kPiExtension };

// The contents of a TOML or YAML file are written here as JSON, because the test compares the
// parsed file with a Json value. For kPiExtension they stay empty and are not looked at.
struct ExpectedFile {
    std::string path; // with {TEMP}, {CODEX}, {HOME}, {ID}
    Kind kind;
    std::string contents;
};

// One row of the table: harness and variant select the input, and the rest is what must come out.
// The environment is given as differences only; the test adds PATH, the login variables and the
// scrub list itself.
struct Golden {
    Harness harness;
    Variant variant;
    Strings args; // with {ID}, {DIR}, {TEMP}, {HOME}
    Vars set;     // beyond PATH and the program's login-shell variables
    // Removed beyond the program's scrub list, CORVANTILE_API_URL and CORVANTILE_TOKEN.
    Strings also_removed;
    std::vector<ExpectedFile> files; // in the run's file-list order
    // The bytes written to the program before anything else. They are empty for programs that read
    // their task from a file.
    std::string first_input;
    // True when standard input ends after those bytes. It stays false for Claude Code and the
    // programs spoken to over the protocol, since later messages and answers use the same input.
    bool close_after = false;
    // Has SetUp put an openclaw.json into the home folder. It changes the expected result just
    // where a settings file is staged for the run, which then includes the user's.
    bool user_openclaw_config = false;
};

// GoogleTest finds this by argument type, so it must stay in Golden's namespace. Without it a
// failing row would be printed as raw bytes.
void PrintTo(const Golden& g, std::ostream* os) {
    *os << harness_id(g.harness) << ", " << variant_name(g.variant)
        << (g.user_openclaw_config ? ", user's OpenClaw settings present" : "");
}

// The first input is compared byte for byte, so the order of the members matters here, and so does
// the line break: stream-json input is read one line at a time.
const std::string kClaudeMessage =
    R"({"message":{"content":[{"text":"Fix the bug.","type":"text"}],"role":"user"},"type":"user"})"
    "\n";
// The same for each variant, because the prompt, the model and the instructions are not part of
// it: a session has to be opened before a prompt can be sent. The client declares that it offers
// neither file access nor a terminal.
const std::string kInitialize =
    R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"clientCapabilities":)"
    R"({"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"protocolVersion":1}})"
    "\n";

// The beginning shared by all Claude Code command lines, so that a row gives only what differs.
// Arguments are compared in order, and rest has to follow in the order the builder adds it.
Strings claude_args(Strings rest) {
    Strings args = {"-p",
                    "--verbose",
                    "--output-format",
                    "stream-json",
                    "--input-format",
                    "stream-json",
                    "--strict-mcp-config",
                    "--permission-prompt-tool",
                    "stdio"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// What a run with the Ollama variant's endpoint is expected to find in its environment, with the
// token already trimmed.
Vars ollama_api() {
    return {{"CORVANTILE_API_URL", kOllamaUrl}, {"CORVANTILE_TOKEN", "tok.123"}};
}

// insert does not replace a name that is already there, so on a clash the value in base wins. base
// is a copy, and the caller's map stays as it was.
Vars with(Vars base, const Vars& more) {
    base.insert(more.begin(), more.end());
    return base;
}

// Still holds placeholders, which fill replaces for each test. Grok, Droid and OpenClaw use it,
// both as an argument and as the path of a staged file.
const std::string kPromptPath = "{TEMP}/corvantile-prompt-{ID}.txt";
// A piece of JSON without the braces around it: the row that splices it in has to close them. Like
// the strings above, it must be defined before kGolden, which copies it while being built, since
// objects in one file are initialized in the order they are defined.
const std::string kBearer = R"("headers":{"Authorization":"Bearer tok.123"})";

// clang-format off
const Golden kGolden[] = {
    // Claude Code
    {Harness::claude, Variant::kWrite,
     claude_args({"--permission-mode", "default", "--session-id", "{ID}", "--append-system-prompt",
                  kSystem, "--settings", kSettings, "--mcp-config", "{TEMP}/corvantile-mcp-{ID}.json",
                  "--chrome", "--model", "gpt-5", "--effort", "high"}),
     {{"CLAUDE_CODE_SUBPROCESS_ENV_SCRUB", "1"}}, {},
     {{"{TEMP}/corvantile-mcp-{ID}.json", Kind::kJson,
       R"({"mcpServers":{"corvantile":{"type":"http","url":"http://127.0.0.1:8765/mcp",)" + kBearer + "}}}"}},
     kClaudeMessage},
    {Harness::claude, Variant::kOllama,
     claude_args({"--permission-mode", "auto", "--session-id", "{ID}", "--append-system-prompt", "   ",
                  "--settings", kSettings, "--model", "qwen3:8b"}),
     with(ollama_api(), {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:11434"},
                         {"ANTHROPIC_AUTH_TOKEN", "pexnic"},
                         {"ANTHROPIC_API_KEY", ""},
                         {"ANTHROPIC_DEFAULT_OPUS_MODEL", "qwen3:8b"},
                         {"ANTHROPIC_DEFAULT_SONNET_MODEL", "qwen3:8b"},
                         {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "qwen3:8b"},
                         {"CLAUDE_CODE_ATTRIBUTION_HEADER", "0"},
                         {"DISABLE_ERROR_REPORTING", "1"}}),
     {"CLAUDE_CODE_OAUTH_TOKEN"}, {}, kClaudeMessage},
    {Harness::claude, Variant::kReadOnly,
     claude_args({"--permission-mode", "default", "--session-id", "{ID}", "--append-system-prompt", "",
                  "--settings", kSettings}),
     {{"CLAUDE_CODE_SUBPROCESS_ENV_SCRUB", "1"}}, {}, {}, kClaudeMessage},
    {Harness::claude, Variant::kFullAccess,
     claude_args({"--permission-mode", "default", "--session-id", "{ID}", "--append-system-prompt",
                  kSystem, "--settings", kSettings}),
     {{"CLAUDE_CODE_SUBPROCESS_ENV_SCRUB", "1"}}, {}, {}, kClaudeMessage},

    // Codex
    {Harness::codex, Variant::kWrite,
     {"exec", "--json", "--skip-git-repo-check", "--sandbox", "workspace-write", "--cd", "{DIR}",
      "--model", "gpt-5", "-c", "model_reasoning_effort=\"high\"", "--profile", "corvantile-run-{ID}",
      "-c", "mcp_servers.corvantile.url=\"http://127.0.0.1:8765/mcp\"", "-"},
     {}, {"CORVANTILE_MCP_TOKEN"},
     {{"{CODEX}/corvantile-run-{ID}.config.toml", Kind::kToml,
       R"({"mcp_servers":{"corvantile":{"url":"http://127.0.0.1:8765/mcp","http_headers":{"Authorization":"Bearer tok.123"}}}})"}},
     kJoined, true},
    {Harness::codex, Variant::kOllama,
     {"exec", "--json", "--skip-git-repo-check", "--sandbox", "workspace-write", "--cd", "{DIR}",
      "-c", "model_provider=ollama", "--model", "qwen3:8b", "-"},
     ollama_api(), {"CORVANTILE_MCP_TOKEN"}, {}, kPrompt, true},
    {Harness::codex, Variant::kReadOnly,
     {"exec", "--json", "--skip-git-repo-check", "--sandbox", "read-only", "--cd", "{DIR}", "-"},
     {}, {"CORVANTILE_MCP_TOKEN"}, {}, kPrompt, true},
    {Harness::codex, Variant::kFullAccess,
     {"exec", "--json", "--skip-git-repo-check", "--sandbox", "danger-full-access", "--cd", "{DIR}", "-"},
     {}, {"CORVANTILE_MCP_TOKEN"}, {}, kJoined, true},

    // Grok: the endpoint always travels in its environment.
    {Harness::grok, Variant::kWrite,
     {"--output-format", "streaming-messages-json", "--always-approve", "--session-id", "{ID}",
      "--rules", kSystem, "--model", "gpt-5", "--reasoning-effort", "high", "--prompt-file", kPromptPath},
     {{"CORVANTILE_API_URL", kWriteUrl}, {"CORVANTILE_TOKEN", "tok.123"}}, {},
     {{kPromptPath, Kind::kText, kPrompt}}, "", true},
    {Harness::grok, Variant::kOllama,
     {"--output-format", "streaming-messages-json", "--always-approve", "--session-id", "{ID}",
      "--rules", "   ", "--prompt-file", kPromptPath},
     ollama_api(), {}, {{kPromptPath, Kind::kText, kPrompt}}, "", true},
    {Harness::grok, Variant::kReadOnly,
     {"--output-format", "streaming-messages-json", "--always-approve", "--session-id", "{ID}",
      "--rules", "", "--prompt-file", kPromptPath},
     {}, {}, {{kPromptPath, Kind::kText, kPrompt}}, "", true},
    {Harness::grok, Variant::kFullAccess,
     {"--output-format", "streaming-messages-json", "--always-approve", "--session-id", "{ID}",
      "--rules", kSystem, "--prompt-file", kPromptPath},
     {}, {}, {{kPromptPath, Kind::kText, kPrompt}}, "", true},

    // Hermes
    {Harness::hermes, Variant::kWrite, {"--accept-hooks", "--reasoning", "high", "acp"}, {}, {}, {}, kInitialize},
    {Harness::hermes, Variant::kOllama, {"--accept-hooks", "acp"}, ollama_api(), {}, {}, kInitialize},
    {Harness::hermes, Variant::kReadOnly, {"--accept-hooks", "acp"}, {}, {}, {}, kInitialize},
    {Harness::hermes, Variant::kFullAccess, {"--accept-hooks", "--yolo", "acp"}, {}, {}, {}, kInitialize},

    // OpenCode: model and permissions travel in variables.
    {Harness::opencode, Variant::kWrite, {"acp"},
     {{"OPENCODE_DISABLE_PROJECT_CONFIG", "1"}, {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
      {"OPENCODE_CONFIG_CONTENT", R"({"model":"gpt-5"})"}}, {}, {}, kInitialize},
    {Harness::opencode, Variant::kOllama, {"acp"},
     with(ollama_api(), {{"OPENCODE_DISABLE_PROJECT_CONFIG", "1"}, {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
      {"OPENCODE_CONFIG_CONTENT",
       R"({"model":"ollama/qwen3:8b","provider":{"ollama":{"models":{"qwen3:8b":{"name":"qwen3:8b"}},)"
       R"("name":"Ollama","npm":"@ai-sdk/openai-compatible","options":{"baseURL":"http://127.0.0.1:11434/v1"}}}})"}}),
     {}, {}, kInitialize},
    {Harness::opencode, Variant::kReadOnly, {"acp"},
     {{"OPENCODE_DISABLE_PROJECT_CONFIG", "1"}, {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
      {"OPENCODE_PERMISSION", R"({"bash":"ask","edit":"ask","webfetch":"ask"})"}}, {}, {}, kInitialize},
    {Harness::opencode, Variant::kFullAccess, {"acp"},
     {{"OPENCODE_DISABLE_PROJECT_CONFIG", "1"}, {"OPENCODE_DISABLE_AUTOUPDATE", "1"},
      {"OPENCODE_PERMISSION", R"({"*":"allow"})"}}, {}, {}, kInitialize},

    // Qwen Code
    {Harness::qwen, Variant::kWrite,
     {"--acp", "--approval-mode", "default", "--exclude-tools", "ask_user_question",
      "--append-system-prompt", kSystem, "--model", "gpt-5"}, {}, {}, {}, kInitialize},
    {Harness::qwen, Variant::kOllama,
     {"--acp", "--approval-mode", "default", "--exclude-tools", "ask_user_question",
      "--auth-type", "openai", "--model", "qwen3:8b"},
     with(ollama_api(), {{"OPENAI_API_KEY", "pexnic"}, {"OPENAI_BASE_URL", "http://127.0.0.1:11434/v1"},
                         {"OPENAI_MODEL", "qwen3:8b"}}), {}, {}, kInitialize},
    {Harness::qwen, Variant::kReadOnly,
     {"--acp", "--approval-mode", "plan", "--exclude-tools", "ask_user_question"}, {}, {}, {}, kInitialize},
    {Harness::qwen, Variant::kFullAccess,
     {"--acp", "--approval-mode", "yolo", "--exclude-tools", "ask_user_question",
      "--append-system-prompt", kSystem},
     {{"QWEN_CODE_SUPPRESS_YOLO_WARNING", "1"}}, {}, {}, kInitialize},

    // Oh My Pi (runs in the temporary folder; model through the protocol)
    {Harness::omp, Variant::kWrite, {"--append-system-prompt", kSystem, "acp"}, {}, {}, {}, kInitialize},
    {Harness::omp, Variant::kOllama, {"acp"}, ollama_api(), {}, {}, kInitialize},
    {Harness::omp, Variant::kReadOnly, {"acp"}, {}, {}, {}, kInitialize},
    {Harness::omp, Variant::kFullAccess, {"--yolo", "--append-system-prompt", kSystem, "acp"}, {}, {}, {}, kInitialize},

    // Poolside
    {Harness::pool, Variant::kWrite, {"acp"}, {}, {}, {}, kInitialize},
    {Harness::pool, Variant::kOllama, {"acp"},
     with(ollama_api(), {{"POOLSIDE_STANDALONE_BASE_URL", "http://127.0.0.1:11434/v1"},
                         {"POOLSIDE_API_KEY", "pexnic"}, {"POOLSIDE_STANDALONE_MODEL", "qwen3:8b"}}),
     {}, {}, kInitialize},
    {Harness::pool, Variant::kReadOnly, {"acp"}, {}, {}, {}, kInitialize},
    {Harness::pool, Variant::kFullAccess, {"acp"}, {}, {}, {}, kInitialize},

    // DeepSeek Harness
    {Harness::dsh, Variant::kWrite, {"--profile", "acp"}, {}, {}, {}, kInitialize},
    {Harness::dsh, Variant::kOllama, {"--profile", "acp", "--patch", "{TEMP}/corvantile-{ID}-dsh-patch.yml"},
     with(ollama_api(), {{"CORVANTILE_OLLAMA_KEY", "pexnic"}}), {},
     {{"{TEMP}/corvantile-{ID}-dsh-patch.yml", Kind::kYaml,
       R"([{"id":"llm-pi-ai","config":{"providers":{"ollama":{"displayName":"Ollama",)"
       R"("apiKeyEnv":"CORVANTILE_OLLAMA_KEY","api":"openai-completions","baseURL":"http://127.0.0.1:11434/v1",)"
       R"("models":[{"id":"qwen3:8b","name":"qwen3:8b","input":["text"]}]}}}},)"
       R"({"id":"agent-default-model","config":{"provider":"ollama","model":"qwen3:8b"}},)"
       R"({"id":"acp","config":{"provider":"ollama","model":"qwen3:8b"}}])"}},
     kInitialize},
    {Harness::dsh, Variant::kReadOnly, {"--profile", "acp"}, {{"DSH_PERMISSION_MODE", "read-only"}}, {}, {}, kInitialize},
    {Harness::dsh, Variant::kFullAccess, {"--profile", "acp"}, {{"DSH_PERMISSION_MODE", "danger-full-access"}}, {}, {}, kInitialize},

    // Pi
    {Harness::pi, Variant::kWrite,
     {"--mode", "json", "--session-id", "{ID}", "-e", "{TEMP}/corvantile-{ID}-pi-run.ts", "--model", "gpt-5",
      "--append-system-prompt", kSystem},
     {{"PI_SKIP_VERSION_CHECK", "1"}, {"CV_MCP_URL", kWriteUrl}, {"CORVANTILE_TOKEN", "tok.123"}}, {},
     {{"{TEMP}/corvantile-{ID}-pi-run.ts", Kind::kPiExtension, ""}}, kPrompt, true},
    {Harness::pi, Variant::kOllama,
     {"--mode", "json", "--session-id", "{ID}", "-e", "{TEMP}/corvantile-{ID}-pi-run.ts", "--model",
      "ollama/qwen3:8b"},
     with(ollama_api(), {{"PI_SKIP_VERSION_CHECK", "1"}, {"CV_OLLAMA_HOST", "http://127.0.0.1:11434"}}), {},
     {{"{TEMP}/corvantile-{ID}-pi-run.ts", Kind::kPiExtension, ""}}, kPrompt, true},
    {Harness::pi, Variant::kReadOnly,
     {"--mode", "json", "--session-id", "{ID}", "--exclude-tools", "bash,edit,write"},
     {{"PI_SKIP_VERSION_CHECK", "1"}}, {}, {}, kPrompt, true},
    {Harness::pi, Variant::kFullAccess,
     {"--mode", "json", "--session-id", "{ID}", "--append-system-prompt", kSystem},
     {{"PI_SKIP_VERSION_CHECK", "1"}}, {}, {}, kPrompt, true},

    // Droid
    {Harness::droid, Variant::kWrite,
     {"exec", "-o", "stream-json", "--auto", "medium", "--settings", "{TEMP}/corvantile-{ID}-droid-settings.json",
      "-m", "gpt-5", "--append-system-prompt-file", "{TEMP}/corvantile-{ID}-droid-system.md", "-f", kPromptPath},
     {{"FACTORY_DROID_AUTO_UPDATE_ENABLED", "false"}}, {},
     {{kPromptPath, Kind::kText, kPrompt},
      {"{TEMP}/corvantile-{ID}-droid-settings.json", Kind::kJson,
       R"({"mcp":{"mcpServers":{"corvantile":{"type":"http","url":"http://127.0.0.1:8765/mcp",)" + kBearer +
           R"(,"oauth":false}}}})"},
      {"{TEMP}/corvantile-{ID}-droid-system.md", Kind::kText, kSystem}},
     "", true},
    {Harness::droid, Variant::kOllama,
     {"exec", "-o", "stream-json", "--auto", "medium", "--settings", "{TEMP}/corvantile-{ID}-droid-settings.json",
      "-m", "custom:cv-ollama-qwen3:8b", "-f", kPromptPath},
     with(ollama_api(), {{"FACTORY_DROID_AUTO_UPDATE_ENABLED", "false"}}), {},
     {{kPromptPath, Kind::kText, kPrompt},
      {"{TEMP}/corvantile-{ID}-droid-settings.json", Kind::kJson,
       R"j({"customModels":[{"model":"qwen3:8b","displayName":"qwen3:8b (Ollama)","baseUrl":"http://127.0.0.1:11434/v1",)j"
       R"("apiKey":"pexnic","provider":"generic-chat-completion-api","maxOutputTokens":8192,)"
       R"("id":"custom:cv-ollama-qwen3:8b","index":0}]})"}},
     "", true},
    {Harness::droid, Variant::kReadOnly, {"exec", "-o", "stream-json", "-f", kPromptPath},
     {{"FACTORY_DROID_AUTO_UPDATE_ENABLED", "false"}}, {}, {{kPromptPath, Kind::kText, kPrompt}}, "", true},
    {Harness::droid, Variant::kFullAccess,
     {"exec", "-o", "stream-json", "--skip-permissions-unsafe", "--append-system-prompt-file",
      "{TEMP}/corvantile-{ID}-droid-system.md", "-f", kPromptPath},
     {{"FACTORY_DROID_AUTO_UPDATE_ENABLED", "false"}}, {},
     {{kPromptPath, Kind::kText, kPrompt}, {"{TEMP}/corvantile-{ID}-droid-system.md", Kind::kText, kSystem}},
     "", true},

    // OpenClaw
    {Harness::openclaw, Variant::kWrite,
     {"agent", "exec", "--json", "--cwd", "{DIR}", "--timeout", "0", "--config",
      "{TEMP}/corvantile-{ID}-openclaw.json5", "--model", "gpt-5", "--message-file", kPromptPath},
     {}, {},
     {{kPromptPath, Kind::kText, kJoined},
      {"{TEMP}/corvantile-{ID}-openclaw.json5", Kind::kJson,
       R"({"mcp":{"servers":{"corvantile":{"url":"http://127.0.0.1:8765/mcp","transport":"streamable-http",)" +
           kBearer + "}}}}"}},
     "", true},
    {Harness::openclaw, Variant::kWrite,
     {"agent", "exec", "--json", "--cwd", "{DIR}", "--timeout", "0", "--config",
      "{TEMP}/corvantile-{ID}-openclaw.json5", "--model", "gpt-5", "--message-file", kPromptPath},
     {{"OPENCLAW_INCLUDE_ROOTS", "{HOME}/.openclaw"}}, {},
     {{kPromptPath, Kind::kText, kJoined},
      {"{TEMP}/corvantile-{ID}-openclaw.json5", Kind::kJson,
       R"({"$include":"{HOME}/.openclaw/openclaw.json","mcp":{"servers":{"corvantile":{"url":"http://127.0.0.1:8765/mcp",)"
       R"("transport":"streamable-http",)" + kBearer + "}}}}"}},
     "", true, true},
    {Harness::openclaw, Variant::kOllama,
     {"agent", "exec", "--json", "--cwd", "{DIR}", "--timeout", "0", "--config",
      "{TEMP}/corvantile-{ID}-openclaw.json5", "--model", "ollama/qwen3:8b", "--message-file", kPromptPath},
     with(ollama_api(), {{"OLLAMA_API_KEY", "pexnic-vorad"}}), {},
     {{kPromptPath, Kind::kText, kPrompt},
      {"{TEMP}/corvantile-{ID}-openclaw.json5", Kind::kJson,
       R"({"models":{"providers":{"ollama":{"baseUrl":"http://127.0.0.1:11434","api":"ollama",)"
       R"("apiKey":"pexnic-vorad","models":[]}}}})"}},
     "", true},
    {Harness::openclaw, Variant::kReadOnly,
     {"agent", "exec", "--json", "--cwd", "{DIR}", "--timeout", "0", "--message-file", kPromptPath},
     {}, {}, {{kPromptPath, Kind::kText, kPrompt}}, "", true},
    // The user's settings exist, but a run that wants no settings file of its own does not
    // include them.
    {Harness::openclaw, Variant::kFullAccess,
     {"agent", "exec", "--json", "--cwd", "{DIR}", "--timeout", "0", "--message-file", kPromptPath},
     {}, {}, {{kPromptPath, Kind::kText, kJoined}}, "", true, true},

    // Copilot CLI
    {Harness::copilot, Variant::kWrite, {"--acp", "--no-auto-update", "--model", "gpt-5"}, {}, {}, {}, kInitialize},
    {Harness::copilot, Variant::kOllama, {"--acp", "--no-auto-update", "--model", "qwen3:8b"},
     with(ollama_api(), {{"COPILOT_PROVIDER_BASE_URL", "http://127.0.0.1:11434/v1"},
                         {"COPILOT_PROVIDER_API_KEY", ""}, {"COPILOT_PROVIDER_WIRE_API", "responses"},
                         {"COPILOT_MODEL", "qwen3:8b"}, {"COPILOT_OFFLINE", "true"}}),
     {}, {}, kInitialize},
    {Harness::copilot, Variant::kReadOnly, {"--acp", "--no-auto-update"}, {}, {}, {}, kInitialize},
    {Harness::copilot, Variant::kFullAccess, {"--acp", "--no-auto-update", "--yolo"}, {}, {}, {}, kInitialize},

    // Cline
    {Harness::cline, Variant::kWrite, {"--acp"},
     {{"CLINE_SESSION_BACKEND_MODE", "local"}, {"CLINE_NO_AUTO_UPDATE", "1"},
      {"CLINE_MCP_SETTINGS_PATH", "{TEMP}/corvantile-{ID}-cline-mcp.json"}}, {},
     {{"{TEMP}/corvantile-{ID}-cline-mcp.json", Kind::kJson,
       R"({"mcpServers":{"corvantile":{"type":"streamableHttp","url":"http://127.0.0.1:8765/mcp",)" + kBearer + "}}}"}},
     kInitialize},
    {Harness::cline, Variant::kOllama, {"--acp"},
     with(ollama_api(), {{"CLINE_SESSION_BACKEND_MODE", "local"}, {"CLINE_NO_AUTO_UPDATE", "1"},
                         {"CLINE_PROVIDER", "ollama"}, {"CLINE_API_KEY", "pexnic"}}),
     {}, {}, kInitialize},
    {Harness::cline, Variant::kReadOnly, {"--acp"},
     {{"CLINE_SESSION_BACKEND_MODE", "local"}, {"CLINE_NO_AUTO_UPDATE", "1"}}, {}, {}, kInitialize},
    {Harness::cline, Variant::kFullAccess, {"--acp", "--yolo"},
     {{"CLINE_SESSION_BACKEND_MODE", "local"}, {"CLINE_NO_AUTO_UPDATE", "1"}}, {}, {}, kInitialize},
};

// What each program removes before its own variables are set.
const std::map<Harness, Strings> kScrub = {
    {Harness::claude, {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL", "ANTHROPIC_MODEL",
                       "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_SSE_PORT", "CLAUDE_CODE_SESSION_ID",
                       "CLAUDE_CODE_CHILD_SESSION"}},
    {Harness::codex, {"OPENAI_API_KEY", "OPENAI_BASE_URL", "CODEX_API_KEY", "CODEX_SANDBOX",
                      "CODEX_SANDBOX_NETWORK_DISABLED"}},
    {Harness::grok, {"XAI_API_KEY", "GROK_API_KEY", "XAI_BASE_URL"}},
    {Harness::hermes, {"ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "OPENAI_API_KEY", "OPENAI_BASE_URL",
                       "OPENROUTER_API_KEY", "XAI_API_KEY", "NOUS_API_KEY", "HERMES_INFERENCE_MODEL"}},
    {Harness::opencode, {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "OPENROUTER_API_KEY", "GEMINI_API_KEY",
                         "XAI_API_KEY", "OPENCODE_API_KEY", "OPENCODE_AUTH_CONTENT", "OPENCODE_CONFIG_CONTENT",
                         "OPENCODE_PERMISSION"}},
    {Harness::qwen, {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_MODEL", "ANTHROPIC_API_KEY",
                     "ANTHROPIC_BASE_URL", "GEMINI_API_KEY", "DASHSCOPE_API_KEY", "BAILIAN_CODING_PLAN_API_KEY",
                     "BAILIAN_TOKEN_PLAN_API_KEY", "OPENROUTER_API_KEY", "QWEN_DEFAULT_AUTH_TYPE"}},
    {Harness::omp, {"ANTHROPIC_API_KEY", "ANTHROPIC_OAUTH_TOKEN", "OPENAI_API_KEY", "GEMINI_API_KEY",
                    "OPENROUTER_API_KEY", "XAI_API_KEY", "GROQ_API_KEY", "MISTRAL_API_KEY", "PI_MODEL",
                    "PI_PROVIDER", "PI_SMOL_MODEL", "PI_SLOW_MODEL", "PI_PLAN_MODEL", "PI_CODING_AGENT"}},
    {Harness::pool, {"POOLSIDE_API_KEY", "POOLSIDE_API_URL", "POOLSIDE_STANDALONE_BASE_URL",
                     "POOLSIDE_STANDALONE_MODEL", "POOLSIDE_STANDALONE_CONTEXT_LENGTH", "POOLSIDE_TOKENS",
                     "POOL_AUTO_MODE_CLASSIFIER_MODEL"}},
    {Harness::dsh, {"DEEPSEEK_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY", "OPENROUTER_API_KEY",
                    "XAI_API_KEY", "GEMINI_API_KEY", "DSH_PERMISSION_MODE", "DSH_TOOLS_MODE"}},
    {Harness::pi, {"ANTHROPIC_API_KEY", "ANTHROPIC_OAUTH_TOKEN", "OPENAI_API_KEY", "GEMINI_API_KEY",
                   "OPENROUTER_API_KEY", "XAI_API_KEY", "GROQ_API_KEY", "MISTRAL_API_KEY", "PI_MODEL",
                   "PI_PROVIDER", "PI_SMOL_MODEL", "PI_SLOW_MODEL", "PI_PLAN_MODEL", "PI_CODING_AGENT"}},
    {Harness::droid, {"FACTORY_API_KEY", "FACTORY_API_BASE_URL", "FACTORY_API_BASE_URL_EU",
                      "FACTORY_APP_BASE_URL", "FACTORY_RUNTIME_SETTINGS_PATH", "FACTORY_APPEND_SYSTEM_PROMPT"}},
    {Harness::openclaw, {"ANTHROPIC_API_KEY", "ANTHROPIC_OAUTH_TOKEN", "OPENAI_API_KEY", "GEMINI_API_KEY",
                         "MISTRAL_API_KEY", "GROQ_API_KEY", "XAI_API_KEY", "OPENROUTER_API_KEY",
                         "OLLAMA_API_KEY", "OPENCLAW_GATEWAY_TOKEN", "OPENCLAW_GATEWAY_PASSWORD"}},
    {Harness::copilot, {"COPILOT_GITHUB_TOKEN", "GH_TOKEN", "GITHUB_TOKEN", "COPILOT_PROVIDER_BASE_URL",
                        "COPILOT_PROVIDER_API_KEY", "COPILOT_PROVIDER_WIRE_API", "COPILOT_PROVIDERS_CONFIG",
                        "COPILOT_MODEL", "COPILOT_ALLOW_ALL"}},
    {Harness::cline, {"CLINE_API_KEY", "CLINE_PROVIDER", "CLINE_MODEL", "ANTHROPIC_API_KEY", "OPENAI_API_KEY",
                      "OPENROUTER_API_KEY", "GEMINI_API_KEY", "XAI_API_KEY"}},
};
// clang-format on

// The login shell of these tests: its PATH, and one settings variable of some programs.
const EnvMap kLoginEnv = {{"PATH", "/login/bin"},
                          {"CLAUDE_CODE_OAUTH_TOKEN", "login-oauth"},
                          {"CODEX_HOME", "/login/codex"},
                          {"OPENCODE_CONFIG", "/login/opencode.json"},
                          {"PI_CODING_AGENT_DIR", "/login/pi"}};
// The login variables each program takes over besides PATH; a program not listed takes none.
// kLoginEnv holds the settings of several programs at once, so the test also catches a leak:
// CODEX_HOME belongs in a Codex run, and in a Claude Code run it would show as an unexpected
// variable.
const std::map<Harness, Vars> kLoginSets = {
    {Harness::claude, {{"CLAUDE_CODE_OAUTH_TOKEN", "login-oauth"}}},
    {Harness::codex, {{"CODEX_HOME", "/login/codex"}}},
    {Harness::opencode, {{"OPENCODE_CONFIG", "/login/opencode.json"}}},
    {Harness::omp, {{"PI_CODING_AGENT_DIR", "/login/pi"}}},
    {Harness::pi, {{"PI_CODING_AGENT_DIR", "/login/pi"}}},
};

// Gives each row a temporary root of its own with separate folders for staged files, Codex and
// home. A file that lands in the wrong one of the first two has the wrong path, and leftovers of
// another row cannot appear.
class RunConstruction : public testing::TestWithParam<Golden> {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_root.path() + "/temp");
        std::filesystem::create_directories(m_root.path() + "/codex");
        std::filesystem::create_directories(m_root.path() + "/home");
        m_context.temp_dir = m_root.path() + "/temp";
        m_context.codex_home = m_root.path() + "/codex";
        m_context.home = m_root.path() + "/home";
        // The two sources of PATH. The run is expected to search the login shell's folders first
        // and then the desktop's: /login/bin:/usr/bin:/bin.
        m_context.login_env = kLoginEnv;
        m_context.desktop_path = "/usr/bin:/bin";
        // Only the presence of the file matters to these rows: the expected settings name its path
        // in "$include" and do not repeat its contents.
        if (GetParam().user_openclaw_config) {
            std::filesystem::create_directories(*m_context.home + "/.openclaw");
            test_support::write_file(*m_context.home + "/.openclaw/openclaw.json", "{}");
        }
    }

    // Turns the placeholders of a row into this test's values, so
    // "{TEMP}/corvantile-mcp-{ID}.json" becomes a path below m_root with kId in its name. It reads
    // codex_home and home without a check, so SetUp must have set them.
    std::string fill(std::string text) const {
        const std::pair<std::string, std::string> places[] = {{"{TEMP}", m_context.temp_dir},
                                                              {"{CODEX}", *m_context.codex_home},
                                                              {"{HOME}", *m_context.home},
                                                              {"{DIR}", "/srv/repo"},
                                                              {"{ID}", kId}};
        for (const auto& [key, value] : places) {
            // The search goes on from the start of the text just put in, not from behind it. A
            // value must therefore not contain its own placeholder, or the loop would never end.
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
                text.replace(at, key.size(), value);
        }
        return text;
    }

    // The desktop's own environment: every variable some program removes or sets, so a
    // removal shows.
    Strings desktop_env() const {
        // A set, because the scrub lists overlap: OPENAI_API_KEY, for one, is on several and must
        // be in the environment once. The names given here directly have to be present even when
        // no scrub list mentions them.
        std::set<std::string> names = {"CORVANTILE_API_URL", "CORVANTILE_TOKEN",
                                       "CORVANTILE_MCP_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN",
                                       "CLAUDE_CONFIG_DIR"};
        for (const auto& [harness, scrub] : kScrub)
            names.insert(scrub.begin(), scrub.end());
        Strings env = {"PATH=/usr/bin:/bin", "HOME=" + *m_context.home};
        // No row sets a variable to "desktop". Whatever a run sets therefore differs from the
        // value before, and a variable that keeps this value was left alone.
        for (const auto& name : names)
            env.push_back(name + "=desktop");
        return env;
    }

    // Every regular file below the temporary and Codex folders.
    std::set<std::string> files_on_disk() const {
        // Reads the entries of the two folders themselves, without going into folders below them,
        // and does not look at the home folder. The set makes the comparison independent of the
        // order the file system gives.
        std::set<std::string> files;
        // codex_home is optional, so it is unwrapped first to give a pointer of the same type as
        // the one to temp_dir.
        for (const auto* folder : {&m_context.temp_dir, &*m_context.codex_home}) {
            for (const auto& entry : std::filesystem::directory_iterator(*folder))
                files.insert(entry.path().string());
        }
        return files;
    }

    // Holds the folders that the paths in m_context name, so it has to live as long as they are
    // used.
    test_support::TempDir m_root;
    RunContext m_context;
};

// Takes one row through the four stages of a launch with the same input, task and prompt path:
// build the command, look at its environment, stage the files, write the first input. Most checks
// are EXPECTs, so one run of a row can report faults in several stages.
TEST_P(RunConstruction, CommandEnvironmentFilesAndFirstInput) {
    const Golden& g = GetParam();
    const StartRunInput input = make_input(g.harness, g.variant);
    // The text the program is to work on: the prompt alone, or joined with the instructions for
    // programs that have no option for them. It is staged as a file for some programs and written
    // to standard input for others.
    const std::string task = task_text(g.harness, input);
    // These three read their task from a file. The path is an argument, so it has to be settled
    // before the command is built, while the file itself is written later by stage_run_files.
    const bool has_prompt_file =
        g.harness == Harness::grok || g.harness == Harness::droid || g.harness == Harness::openclaw;
    const std::optional<std::string> prompt_file =
        has_prompt_file ? std::optional(prompt_file_path(m_context, kId)) : std::nullopt;

    // The command line.
    const std::string executable = "/opt/agents/" + std::string(harness_id(g.harness));
    RunCommand run =
        build_run_command(g.harness, executable, "/srv/repo", input, prompt_file, m_context);
    Strings expected_args;
    for (const auto& arg : g.args)
        expected_args.push_back(fill(arg));
    EXPECT_EQ(run.command.program(), executable);
    EXPECT_EQ(run.command.arguments(), expected_args);
    // Oh My Pi is the one program not started in the repository. Its command line does not name
    // the repository either.
    EXPECT_EQ(run.command.working_folder(),
              g.harness == Harness::omp ? m_context.temp_dir : std::string("/srv/repo"));

    // The environment: what differs from the desktop's own.
    const Strings base = desktop_env();
    std::map<std::string, std::string> before;
    // Splits at the first "=", so a value that contains one stays whole.
    for (const auto& entry : base)
        before[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    const auto after = test_support::environment_of(run.command, base);
    Vars set_now;
    // A variable counts as set when it is new or has another value than before. One that was
    // scrubbed and then set again therefore belongs here and not among the removed.
    for (const auto& [name, value] : after) {
        auto was = before.find(name);
        if (was == before.end() || was->second != value)
            set_now[name] = value;
    }
    std::set<std::string> removed_now;
    for (const auto& [name, value] : before) {
        if (!after.contains(name))
            removed_now.insert(name);
    }
    // The expectation is built in layers, and later ones win: PATH and the login variables, then
    // what the row removes, then what it sets. For Claude Code on Ollama the login shell brings
    // CLAUDE_CODE_OAUTH_TOKEN, and also_removed takes it out again.
    Vars expected_set = {{"PATH", "/login/bin:/usr/bin:/bin"}};
    if (auto login = kLoginSets.find(g.harness); login != kLoginSets.end())
        expected_set.insert(login->second.begin(), login->second.end());
    for (const auto& name : g.also_removed)
        expected_set.erase(name);
    // Assigns instead of inserting, so a value from the row replaces a login value of the same
    // name.
    for (const auto& [name, value] : g.set)
        expected_set[name] = fill(value);
    // at throws when a program has no scrub list, so a row for a new program fails until one is
    // added.
    std::set<std::string> expected_removed(kScrub.at(g.harness).begin(),
                                           kScrub.at(g.harness).end());
    // The desktop's own endpoint and token must not reach a run by inheritance. Runs that need
    // them get them set again from their input.
    expected_removed.insert({"CORVANTILE_API_URL", "CORVANTILE_TOKEN"});
    expected_removed.insert(g.also_removed.begin(), g.also_removed.end());
    for (const auto& [name, value] : expected_set)
        expected_removed.erase(name);
    EXPECT_EQ(set_now, expected_set);
    EXPECT_EQ(removed_now, expected_removed);

    // The staged files, in the run's file-list order, each 0600 and nothing else written.
    auto staged = stage_run_files(g.harness, input, task, m_context);
    ASSERT_TRUE(staged) << staged.error();
    Strings expected_paths;
    for (const auto& file : g.files)
        expected_paths.push_back(fill(file.path));
    // The list is compared in order. It is also what remove_run_files is given at the end.
    EXPECT_EQ(staged.value(), expected_paths);
    // The folders are checked as well as the list: a file that was written but not listed would
    // never be removed, and it fails here.
    EXPECT_EQ(files_on_disk(), std::set<std::string>(expected_paths.begin(), expected_paths.end()));
    for (const auto& file : g.files) {
        const std::string path = fill(file.path);
        SCOPED_TRACE(path);
        struct stat st {};
        // lstat does not follow links, so a link in place of the file fails the next check even
        // when it leads to a regular file.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Some of these files hold the bearer token, so nobody but the owner may read them. The
        // mask keeps the special bits too, which have to be clear.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const std::string text = test_support::read_file(path);
        // Contents can hold placeholders as paths do: OpenClaw's "$include" names a file below
        // {HOME}.
        const std::string expected = fill(file.contents);
        switch (file.kind) {
        case Kind::kText:
            EXPECT_EQ(text, expected);
            break;
        case Kind::kJson:
            // One compact line.
            EXPECT_EQ(text.find('\n'), std::string::npos);
            EXPECT_EQ(Json::parse(text), Json::parse(expected));
            break;
        case Kind::kToml:
            EXPECT_EQ(parse_toml(text), Json::parse(expected));
            break;
        case Kind::kYaml:
            EXPECT_EQ(parse_yaml(text), Json::parse(expected));
            break;
        case Kind::kPiExtension:
            EXPECT_EQ(text, pi_run_extension());
            break;
        }
    }
    // Removing the listed files must leave both folders empty, or a finished run would leave its
    // prompt or token behind.
    remove_run_files(staged.value());
    EXPECT_TRUE(files_on_disk().empty());

    // The first bytes on standard input.
    if (has_prompt_file) {
        // The path in the delivery has to be the one given to the builder, since the arguments
        // name that file.
        EXPECT_EQ(run.delivery, (PromptDelivery{PromptDelivery::Kind::kPromptFile, *prompt_file}));
    }
    // For a program with a prompt file nothing is written and the input is closed at once. Codex
    // and Pi get the whole task and then the end of input. The others get one opening line, and
    // their input stays open.
    EXPECT_EQ(first_input(run.delivery, task), (FirstInput{g.first_input, g.close_after}));
}

// No name generator is given, so the tests are numbered by their place in the table, and the text
// from PrintTo is what tells which row failed.
INSTANTIATE_TEST_SUITE_P(Golden, RunConstruction, testing::ValuesIn(kGolden));

// Counts different variants, not rows: OpenClaw has two write rows, with and without the user's
// settings, and they count once. The second loop goes over kAllHarnesses, so a program without a
// single row shows up with 0.
TEST(RunConstructionTable, EveryProgramHasItsFourCases) {
    std::map<Harness, std::set<Variant>> seen;
    for (const auto& g : kGolden)
        seen[g.harness].insert(g.variant);
    for (Harness harness : kAllHarnesses)
        EXPECT_EQ(seen[harness].size(), 4u) << harness_id(harness);
}

// A plain context for the tests below. Temporary, Codex and home folder are all the same root, and
// the login environment is empty unless a test fills it.
RunContext context_in(const test_support::TempDir& root) {
    RunContext context;
    context.temp_dir = root.path();
    context.codex_home = root.path();
    context.home = root.path();
    context.desktop_path = "/usr/bin:/bin";
    return context;
}

// With a quote in the address, neither the command line nor the staged files may carry the
// endpoint, although MCP is switched on. The program finds the address and the token in its
// environment instead, and this holds for every harness.
TEST(RunConstructionEdges, AnAddressWithAQuoteGoesOnlyInTheEnvironment) {
    const std::string url = "http://127.0.0.1:8765/mcp?q=\"x\"";
    for (Harness harness : kAllHarnesses) {
        SCOPED_TRACE(harness_id(harness));
        test_support::TempDir root;
        const RunContext context = context_in(root);
        // Read-only input has no endpoint of its own, so the three fields set below are the only
        // source of the address and the token.
        StartRunInput input = make_input(harness, Variant::kReadOnly);
        input.corvantileMcp = true;
        input.apiUrl = url;
        input.apiToken = "tok.123";

        RunCommand run = build_run_command(harness, "/opt/agent", "/srv/repo", input,
                                           prompt_file_path(context, kId), context);
        // Looks for the port and not the whole address, so the address is found even if its quotes
        // were escaped on the way.
        for (const auto& arg : run.command.arguments())
            EXPECT_EQ(arg.find("8765"), std::string::npos) << arg;
        const auto env = test_support::environment_of(run.command, {});
        // Asks for the count first because at throws on a missing name. A variable that was not
        // set is compared as an empty text and gives a readable failure.
        EXPECT_EQ(env.count("CORVANTILE_API_URL") ? env.at("CORVANTILE_API_URL") : "", url);
        EXPECT_EQ(env.count("CORVANTILE_TOKEN") ? env.at("CORVANTILE_TOKEN") : "", "tok.123");

        auto staged = stage_run_files(harness, input, task_text(harness, input), context);
        ASSERT_TRUE(staged) << staged.error();
        for (const auto& path : staged.value())
            EXPECT_EQ(test_support::read_file(path).find("tok.123"), std::string::npos) << path;
        remove_run_files(staged.value());
    }
}

TEST(RunConstructionEdges, APiThatOffersOnlyItsNewerOptionsGetsThem) {
    // Pi 0.73.1's own help: "--session <path|id>" and "--tools <tools>", no "--session-id" and
    // no "--exclude-tools" (it refuses both: "Error: Unknown option: --session-id").
    const std::string help =
        test_support::read_file(test_support::fixture("real_programs/pi-0.73.1-help.txt"));
    test_support::TempDir root;
    RunContext context = context_in(root);
    context.pi = pi_options_from_help(help);
    // The first value stands for --session-id and the second for --exclude-tools. This help offers
    // neither, but it does offer the other form of both.
    EXPECT_EQ(context.pi, (PiOptions{false, false}));
    const StartRunInput input = make_input(Harness::pi, Variant::kReadOnly);
    RunCommand run =
        build_run_command(Harness::pi, "/opt/pi", "/srv/repo", input, std::nullopt, context);
    // The session is named by a file in the temporary folder instead of by its id. The tools turn
    // from a list of what is excluded, "bash,edit,write", into a list of what is allowed:
    // "read,grep,find,ls".
    EXPECT_EQ(run.command.arguments(),
              (std::vector<std::string>{"--mode", "json", "--session",
                                        root.path() + "/corvantile-" + kId + "-pi-session.jsonl",
                                        "--tools", "read,grep,find,ls"}));
}

TEST(RunConstructionEdges, AReadOnlyOhMyPiRunRefusesTheWritesItWouldNotAskAbout) {
    // Oh My Pi 18.2.3's own help offers "--approval-mode=<value> ... (always-ask|write|yolo)";
    // without it its write tool creates a file in a read-only run without asking.
    const std::string help =
        test_support::read_file(test_support::fixture("real_programs/omp-18.2.3-help.txt"));
    // The last case has the option but not the value "always-ask", so finding the option's name in
    // the help is not enough.
    const struct {
        std::string help;
        bool always_ask;
    } helps[] = {
        {help, true},
        // A release without the option keeps the command line it always had.
        {"Usage: omp [options]\n  --yolo  Auto-approve\n", false},
        {"  --approval-mode=<value>  (write|yolo)\n", false},
    };
    for (const auto& h : helps) {
        // The real help text is long; its first 60 characters are enough to tell the cases apart.
        SCOPED_TRACE(h.help.substr(0, 60));
        EXPECT_EQ(omp_offers_always_ask(h.help), h.always_ask);
    }
    test_support::TempDir root;
    RunContext context = context_in(root);
    // Set by hand, since the builder goes by this field of the context. It is off in the golden
    // rows, where the read-only command line is just "acp".
    context.omp_always_ask = true;
    const struct {
        Variant variant;
        std::vector<std::string> arguments;
    } runs[] = {
        {Variant::kReadOnly, {"--approval-mode", "always-ask", "acp"}},
        // Write runs ask as the page's mode says: the option is for read-only runs alone.
        {Variant::kWrite, {"--append-system-prompt", kSystem, "acp"}},
    };
    for (const auto& r : runs) {
        const StartRunInput input = make_input(Harness::omp, r.variant);
        RunCommand run =
            build_run_command(Harness::omp, "/opt/omp", "/srv/repo", input, std::nullopt, context);
        EXPECT_EQ(run.command.arguments(), r.arguments);
    }
}

TEST(RunConstructionEdges, PiOptionsAreReadAsWholeOptions) {
    // Two independent answers: whether to use --session-id, and whether to use --exclude-tools.
    // Each turns false only if the help lacks that option and offers the other form, --session or
    // --tools, as in the third case. In the second case both forms are there and the first one
    // wins.
    const struct {
        const char* help;
        PiOptions options;
    } cases[] = {
        // The form the desktop was written for, kept whenever it is offered.
        {"  --session-id <id>  --exclude-tools <list>", {true, true}},
        {"  --session-id <id>\n  --session <path>\n  --exclude-tools, --tools <l>", {true, true}},
        {"  --session <path|id>\n  --tools, -t <tools>", {false, false}},
        // Neither form: the desktop's, so the program's own refusal says what is wrong.
        {"usage: pi [options]", {true, true}},
        // Look-alikes are not the options.
        {"  --session-dir <dir>\n  --no-tools, -nt", {true, true}},
    };
    // In the last case "--session-dir" begins like --session and "--no-tools" ends like --tools.
    // Matching parts of words would give false for both, and Pi would be started with options it
    // does not have.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.help);
        EXPECT_EQ(pi_options_from_help(c.help), c.options);
    }
}

TEST(RunConstructionEdges, AProviderSetUpWithClineAuthReachesTheRun) {
    // What `cline auth -p openai -k ... -b ...` (Cline 3.0.76) writes. Its protocol mode ignores
    // it unless named in CLINE_PROVIDER and CLINE_API_KEY: "Authentication required: Call
    // authenticate before starting a session".
    test_support::TempDir root;
    const std::string settings = root.path() + "/.cline/data/settings/providers.json";
    std::filesystem::create_directories(root.path() + "/.cline/data/settings");
    // Without a settings file there is no provider, and that is not an error.
    EXPECT_FALSE(read_cline_provider(root.path()));
    const std::string written =
        test_support::read_file(test_support::fixture("real_programs/cline-3.0.76-providers.json"));
    test_support::write_file(settings, written);
    const auto provider = read_cline_provider(root.path());
    // The name and the key are taken from the file as they stand there, and the same two values
    // must appear in the environment below.
    EXPECT_EQ(provider, (ClineProvider{"openai-compatible", "sk-from-cline-auth"}));

    RunContext context = context_in(root);
    context.cline_provider = provider;
    const StartRunInput input = make_input(Harness::cline, Variant::kFullAccess);
    RunCommand run =
        build_run_command(Harness::cline, "/opt/cline", "/srv/repo", input, std::nullopt, context);
    // The desktop brings values of its own for all three variables. The first two must be replaced
    // by the provider's. CLINE_MODEL is scrubbed and nothing sets it again, so it must be gone.
    auto env = test_support::environment_of(
        run.command, {"CLINE_PROVIDER=desktop", "CLINE_API_KEY=desktop", "CLINE_MODEL=desktop"});
    EXPECT_EQ(env["CLINE_PROVIDER"], "openai-compatible");
    EXPECT_EQ(env["CLINE_API_KEY"], "sk-from-cline-auth");
    EXPECT_FALSE(env.contains("CLINE_MODEL"));
    // An Ollama run keeps its own provider.
    run = build_run_command(Harness::cline, "/opt/cline", "/srv/repo",
                            make_input(Harness::cline, Variant::kOllama), std::nullopt, context);
    env = test_support::environment_of(run.command, {});
    // The context still holds the provider from the file, so this shows that the model chosen for
    // the run takes precedence over it.
    EXPECT_EQ(env["CLINE_PROVIDER"], "ollama");

    // Cline's own sign-ins it restores itself; a settings file of another shape is no provider.
    const std::string other_cases[] = {
        R"({"lastUsedProvider":"cline","providers":{"cline":{"settings":{"apiKey":"k"}}}})",
        R"({"lastUsedProvider":"anthropic","providers":{"anthropic":{"settings":{}}}})",
        R"({"lastUsedProvider":"a/b","providers":{}})",
        R"(["not","an","object"])",
        "{",
    };
    // Each text replaces the good settings file, and each must give no provider and no exception:
    // Cline's own sign-in although it has a key, a provider without a key, a name with a slash and
    // no entry, a list in place of an object, and text that is not complete JSON.
    for (const auto& text : other_cases) {
        SCOPED_TRACE(text);
        test_support::write_file(settings, text);
        EXPECT_FALSE(read_cline_provider(root.path()));
    }
}

TEST(RunConstructionEdges, ALinkedClaudeAccountReplacesTheLoginShellsSettings) {
    test_support::TempDir root;
    RunContext context = context_in(root);
    // Both variables come from the login shell, as in a setup without a linked account. The first
    // half of the test shows that they reach the run, and that the login token replaces the
    // desktop's.
    context.login_env = {{"CLAUDE_CONFIG_DIR", "/login/claude"},
                         {"CLAUDE_CODE_OAUTH_TOKEN", "login-oauth"}};
    const StartRunInput input = make_input(Harness::claude, Variant::kFullAccess);
    RunCommand run = build_run_command(Harness::claude, "/opt/claude", "/srv/repo", input,
                                       std::nullopt, context);
    auto env = test_support::environment_of(run.command, {"CLAUDE_CODE_OAUTH_TOKEN=desktop"});
    EXPECT_EQ(env["CLAUDE_CONFIG_DIR"], "/login/claude");
    EXPECT_EQ(env["CLAUDE_CODE_OAUTH_TOKEN"], "login-oauth");

    // Applied to the finished command, because it has to override what the builder took from the
    // login shell. The token must go too: it belongs to the login shell's account, and the run is
    // meant to use the one in the linked folder.
    apply_claude_account_env(run.command, "/data/claude-accounts/a1");
    env = test_support::environment_of(run.command, {"CLAUDE_CODE_OAUTH_TOKEN=desktop"});
    EXPECT_EQ(env["CLAUDE_CONFIG_DIR"], "/data/claude-accounts/a1");
    // Uses contains, because reading the name with brackets would add it with an empty value and
    // could not tell an empty variable from a missing one.
    EXPECT_FALSE(env.contains("CLAUDE_CODE_OAUTH_TOKEN"));
}

} // namespace
} // namespace corvantile
