/*
 * Builds the environment of a run's child process in layers, where a later layer overrides an
 * earlier one. apply_run_environment is the entry: it lays down the login shell's variables,
 * removes the names in the program's scrub list, settles the service API pair and lets
 * program_settings finish. Several names are first scrubbed and then set again with the run's own
 * values, so the order of these steps matters. A model written as "ollama:name" makes many of the
 * programs point at the local Ollama address. apply_claude_account_env is a separate step for a
 * linked account.
 */
#include "local_agent/run_environment.hpp"

#include "base/json.hpp"
#include "local_agent/local_ollama.hpp"
#include "local_agent/mcp_endpoint.hpp"
#include "local_agent/run_files.hpp"

#include <array>

namespace corvantile {

namespace {

// The base URL, the auth token and the API key come back in program_settings for an Ollama run.
// CLAUDE_CODE_OAUTH_TOKEN is not in this list; the Ollama branch and apply_claude_account_env
// remove it themselves.
constexpr std::string_view kClaudeScrub[] = {"ANTHROPIC_API_KEY",
                                             "ANTHROPIC_AUTH_TOKEN",
                                             "ANTHROPIC_BASE_URL",
                                             "ANTHROPIC_MODEL",
                                             "CLAUDECODE",
                                             "CLAUDE_CODE_ENTRYPOINT",
                                             "CLAUDE_CODE_SSE_PORT",
                                             "CLAUDE_CODE_SESSION_ID",
                                             "CLAUDE_CODE_CHILD_SESSION"};
// None of these is set again in program_settings, so for Codex the removal is final.
constexpr std::string_view kCodexScrub[] = {"OPENAI_API_KEY", "OPENAI_BASE_URL", "CODEX_API_KEY",
                                            "CODEX_SANDBOX", "CODEX_SANDBOX_NETWORK_DISABLED"};
constexpr std::string_view kGrokScrub[] = {"XAI_API_KEY", "GROK_API_KEY", "XAI_BASE_URL"};
constexpr std::string_view kHermesScrub[] = {
    "ANTHROPIC_API_KEY",  "ANTHROPIC_BASE_URL", "OPENAI_API_KEY", "OPENAI_BASE_URL",
    "OPENROUTER_API_KEY", "XAI_API_KEY",        "NOUS_API_KEY",   "HERMES_INFERENCE_MODEL"};
// The last two names are set again by program_settings when the run calls for them; otherwise they
// stay unset, and OpenCode sees no inherited config content or permission rules.
constexpr std::string_view kOpencodeScrub[] = {
    "ANTHROPIC_API_KEY",  "OPENAI_API_KEY",   "OPENROUTER_API_KEY",    "GEMINI_API_KEY",
    "XAI_API_KEY",        "OPENCODE_API_KEY", "OPENCODE_AUTH_CONTENT", "OPENCODE_CONFIG_CONTENT",
    "OPENCODE_PERMISSION"};
// The three OPENAI names are set again for an Ollama run.
constexpr std::string_view kQwenScrub[] = {"OPENAI_API_KEY",
                                           "OPENAI_BASE_URL",
                                           "OPENAI_MODEL",
                                           "ANTHROPIC_API_KEY",
                                           "ANTHROPIC_BASE_URL",
                                           "GEMINI_API_KEY",
                                           "DASHSCOPE_API_KEY",
                                           "BAILIAN_CODING_PLAN_API_KEY",
                                           "BAILIAN_TOKEN_PLAN_API_KEY",
                                           "OPENROUTER_API_KEY",
                                           "QWEN_DEFAULT_AUTH_TYPE"};
// Oh My Pi and Pi read the same variables.
constexpr std::string_view kPiFamilyScrub[] = {
    "ANTHROPIC_API_KEY",  "ANTHROPIC_OAUTH_TOKEN", "OPENAI_API_KEY", "GEMINI_API_KEY",
    "OPENROUTER_API_KEY", "XAI_API_KEY",           "GROQ_API_KEY",   "MISTRAL_API_KEY",
    "PI_MODEL",           "PI_PROVIDER",           "PI_SMOL_MODEL",  "PI_SLOW_MODEL",
    "PI_PLAN_MODEL",      "PI_CODING_AGENT"};
constexpr std::string_view kPoolScrub[] = {"POOLSIDE_API_KEY",
                                           "POOLSIDE_API_URL",
                                           "POOLSIDE_STANDALONE_BASE_URL",
                                           "POOLSIDE_STANDALONE_MODEL",
                                           "POOLSIDE_STANDALONE_CONTEXT_LENGTH",
                                           "POOLSIDE_TOKENS",
                                           "POOL_AUTO_MODE_CLASSIFIER_MODEL"};
// Besides the keys this drops the permission mode, so a mode exported by the user cannot widen a
// read-only run.
constexpr std::string_view kDshScrub[] = {
    "DEEPSEEK_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY",   "OPENROUTER_API_KEY",
    "XAI_API_KEY",      "GEMINI_API_KEY", "DSH_PERMISSION_MODE", "DSH_TOOLS_MODE"};
constexpr std::string_view kDroidScrub[] = {
    "FACTORY_API_KEY",      "FACTORY_API_BASE_URL",          "FACTORY_API_BASE_URL_EU",
    "FACTORY_APP_BASE_URL", "FACTORY_RUNTIME_SETTINGS_PATH", "FACTORY_APPEND_SYSTEM_PROMPT"};
constexpr std::string_view kOpenclawScrub[] = {"ANTHROPIC_API_KEY",
                                               "ANTHROPIC_OAUTH_TOKEN",
                                               "OPENAI_API_KEY",
                                               "GEMINI_API_KEY",
                                               "MISTRAL_API_KEY",
                                               "GROQ_API_KEY",
                                               "XAI_API_KEY",
                                               "OPENROUTER_API_KEY",
                                               "OLLAMA_API_KEY",
                                               "OPENCLAW_GATEWAY_TOKEN",
                                               "OPENCLAW_GATEWAY_PASSWORD"};
// The GitHub tokens go too, not only the provider settings; the provider names and the model
// return for an Ollama run.
constexpr std::string_view kCopilotScrub[] = {"COPILOT_GITHUB_TOKEN",
                                              "GH_TOKEN",
                                              "GITHUB_TOKEN",
                                              "COPILOT_PROVIDER_BASE_URL",
                                              "COPILOT_PROVIDER_API_KEY",
                                              "COPILOT_PROVIDER_WIRE_API",
                                              "COPILOT_PROVIDERS_CONFIG",
                                              "COPILOT_MODEL",
                                              "COPILOT_ALLOW_ALL"};
constexpr std::string_view kClineScrub[] = {
    "CLINE_API_KEY",  "CLINE_PROVIDER",     "CLINE_MODEL",    "ANTHROPIC_API_KEY",
    "OPENAI_API_KEY", "OPENROUTER_API_KEY", "GEMINI_API_KEY", "XAI_API_KEY"};

// Indexed by Harness.
constexpr std::array<std::span<const std::string_view>, 14> kScrub = {
    kClaudeScrub, kCodexScrub,    kGrokScrub,    kHermesScrub, kOpencodeScrub,
    kQwenScrub,   kPiFamilyScrub, kPoolScrub,    kDshScrub,    kPiFamilyScrub,
    kDroidScrub,  kOpenclawScrub, kCopilotScrub, kClineScrub};

// True only when both conditions hold: a run with exec false stays read-only even if its mode is
// bypassPermissions.
bool full_access_write(const StartRunInput& input) {
    return input.exec && input.permissionMode == PermissionMode::bypassPermissions;
}

// Makes its own strings from both views, so callers can pass temporaries such as the result of
// to_compact or substr.
void set(ChildCommand& command, std::string_view name, std::string_view value) {
    command.set_env(std::string(name), std::string(value));
}

// Runs after the scrub, because it sets names that the scrub removes; in the other order the run's
// own values would be lost. The switch names each harness and has no default, so a compiler that
// checks enum switches can point out a newly added one.
void program_settings(ChildCommand& command, Harness harness, const StartRunInput& input,
                      const RunContext& context) {
    // A view into input.model, empty unless the model has the Ollama prefix: "ollama:llama3" gives
    // "llama3".
    const std::optional<std::string_view> ollama = ollama_model_name(input);
    const bool read_only = !input.exec;
    switch (harness) {
    case Harness::claude:
        // Claude Code passes its environment to the tools it runs; without the service
        // variables there is nothing of the desktop's for those tools to see either.
        if (!api_in_env(harness, input))
            set(command, "CLAUDE_CODE_SUBPROCESS_ENV_SCRUB", "1");
        if (ollama) {
            // The scrub list does not cover this token, so it is removed here before the local
            // address and placeholder key are set. The API key is set to an empty string, not
            // removed. All three model tiers get the same name, so whichever tier Claude Code asks
            // for, it lands on the one local model.
            command.remove_env("CLAUDE_CODE_OAUTH_TOKEN");
            set(command, "ANTHROPIC_BASE_URL", kOllamaAddress);
            set(command, "ANTHROPIC_AUTH_TOKEN", kOllamaPlaceholderKey);
            set(command, "ANTHROPIC_API_KEY", "");
            set(command, "ANTHROPIC_DEFAULT_OPUS_MODEL", *ollama);
            set(command, "ANTHROPIC_DEFAULT_SONNET_MODEL", *ollama);
            set(command, "ANTHROPIC_DEFAULT_HAIKU_MODEL", *ollama);
            set(command, "CLAUDE_CODE_ATTRIBUTION_HEADER", "0");
            set(command, "DISABLE_ERROR_REPORTING", "1");
        }
        break;
    case Harness::codex:
        // Neither the Codex scrub list nor the shared API step, which handles CORVANTILE_TOKEN,
        // touches this name.
        command.remove_env("CORVANTILE_MCP_TOKEN");
        break;
    case Harness::opencode:
        set(command, "OPENCODE_DISABLE_PROJECT_CONFIG", "1");
        set(command, "OPENCODE_DISABLE_AUTOUPDATE", "1");
        // No model means no config content, and the variable stays unset after the scrub.
        if (auto config = opencode_config_content(input))
            set(command, "OPENCODE_CONFIG_CONTENT", *config);
        // There are three outcomes: a read-only run must ask before edit, bash and webfetch; an
        // exec run with bypassPermissions allows everything; an exec run in another mode leaves
        // the variable unset.
        if (read_only)
            set(command, "OPENCODE_PERMISSION",
                to_compact(Json{{"edit", "ask"}, {"bash", "ask"}, {"webfetch", "ask"}}));
        else if (full_access_write(input))
            set(command, "OPENCODE_PERMISSION", to_compact(Json{{"*", "allow"}}));
        break;
    case Harness::qwen:
        if (full_access_write(input))
            set(command, "QWEN_CODE_SUPPRESS_YOLO_WARNING", "1");
        if (ollama) {
            set(command, "OPENAI_API_KEY", kOllamaPlaceholderKey);
            set(command, "OPENAI_BASE_URL", kOllamaOpenAiBase);
            set(command, "OPENAI_MODEL", *ollama);
        }
        break;
    case Harness::pool:
        // All three names are in kPoolScrub, so without an Ollama model Pool starts with none of
        // them.
        if (ollama) {
            set(command, "POOLSIDE_STANDALONE_BASE_URL", kOllamaOpenAiBase);
            set(command, "POOLSIDE_API_KEY", kOllamaPlaceholderKey);
            set(command, "POOLSIDE_STANDALONE_MODEL", *ollama);
        }
        break;
    case Harness::dsh:
        // The staged patch names this variable as the provider's key.
        if (ollama)
            set(command, "CORVANTILE_OLLAMA_KEY", kOllamaPlaceholderKey);
        // As for OpenCode, an exec run without bypassPermissions sets nothing here, and the scrub
        // has already removed any inherited mode.
        if (read_only)
            set(command, "DSH_PERMISSION_MODE", "read-only");
        else if (full_access_write(input))
            set(command, "DSH_PERMISSION_MODE", "danger-full-access");
        break;
    case Harness::pi:
        set(command, "PI_SKIP_VERSION_CHECK", "1");
        // Read by the staged extension.
        if (ollama)
            set(command, "CV_OLLAMA_HOST", kOllamaAddress);
        // The shared step may just have removed CORVANTILE_TOKEN, so this has to come after it.
        // The address goes under a name of its own, CV_MCP_URL.
        if (auto endpoint = file_mcp_endpoint(input)) {
            set(command, "CV_MCP_URL", endpoint->url);
            set(command, "CORVANTILE_TOKEN", endpoint->token);
        }
        break;
    case Harness::droid:
        set(command, "FACTORY_DROID_AUTO_UPDATE_ENABLED", "false");
        break;
    case Harness::openclaw:
        if (wants_harness_config(input)) {
            // Keeps only the folder of the user's config file: "/a/b/c.json" gives "/a/b". A path
            // without a slash would pass through whole, since rfind then returns npos. Without a
            // config path the variable is not set.
            if (auto user_config = openclaw_config_path(context.home))
                set(command, "OPENCLAW_INCLUDE_ROOTS",
                    user_config->substr(0, user_config->rfind('/')));
        }
        // OpenClaw gets its own placeholder key, not the one the other programs share.
        if (ollama)
            set(command, "OLLAMA_API_KEY", kOpenclawOllamaPlaceholderKey);
        break;
    case Harness::copilot:
        if (ollama) {
            set(command, "COPILOT_PROVIDER_BASE_URL", kOllamaOpenAiBase);
            set(command, "COPILOT_PROVIDER_API_KEY", "");
            set(command, "COPILOT_PROVIDER_WIRE_API", "responses");
            set(command, "COPILOT_MODEL", *ollama);
            set(command, "COPILOT_OFFLINE", "true");
        }
        break;
    case Harness::cline:
        set(command, "CLINE_SESSION_BACKEND_MODE", "local");
        set(command, "CLINE_NO_AUTO_UPDATE", "1");
        // Only the provider and the key are set. CLINE_MODEL stays scrubbed, so the model's name
        // does not reach Cline through the environment here.
        if (ollama) {
            set(command, "CLINE_PROVIDER", "ollama");
            set(command, "CLINE_API_KEY", kOllamaPlaceholderKey);
        }
        // This only names the staged file for the session; nothing here writes it.
        if (file_mcp_endpoint(input))
            set(command, "CLINE_MCP_SETTINGS_PATH",
                staged_file_path(context, input.sessionId, kClineMcpName));
        break;
    // These need nothing beyond the shared steps.
    case Harness::grok:
    case Harness::hermes:
    case Harness::omp:
        break;
    }
}

} // namespace

// The enum value is used directly as an index without a bounds check, so kScrub must keep the
// order of Harness and gain a row with each new enumerator. The span refers to constant static
// data and stays valid for the whole process.
std::span<const std::string_view> harness_env_scrub(Harness harness) {
    return kScrub[static_cast<size_t>(harness)];
}

// An Ollama model needs a provider entry as well as a name: "ollama:llama3" becomes the model
// "ollama/llama3", and the ollama provider lists "llama3" among its models. Any other model string
// is passed on unchanged.
std::optional<std::string> opencode_config_content(const StartRunInput& input) {
    if (!input.model)
        return std::nullopt;
    if (auto ollama = ollama_model_name(input)) {
        const std::string name(*ollama);
        return to_compact(Json{
            {"model", "ollama/" + name},
            {"provider", Json{{"ollama",
                               Json{
                                   {"npm", "@ai-sdk/openai-compatible"},
                                   {"name", "Ollama"},
                                   {"options", Json{{"baseURL", kOllamaOpenAiBase}}},
                                   {"models", Json{{name, Json{{"name", name}}}}},
                               }}}},
        });
    }
    return to_compact(Json{{"model", *input.model}});
}

void apply_run_environment(ChildCommand& command, Harness harness, const StartRunInput& input,
                           const RunContext& context) {
    // Comes first because the login shell can carry the very keys the scrub removes; laid down
    // after the loop, they would come back.
    apply_login_env_to(command, harness, context.login_env, context.desktop_path);
    for (std::string_view name : harness_env_scrub(harness))
        command.remove_env(std::string(name));
    auto endpoint = mcp_endpoint(input);
    // Programs that get the endpoint through files must not also see it here. Both names are then
    // removed, so a pair inherited from the desktop or the login shell does not take its place.
    if (endpoint && !mcp_in_files(harness, input)) {
        set(command, "CORVANTILE_API_URL", endpoint->url);
        set(command, "CORVANTILE_TOKEN", endpoint->token);
    } else {
        command.remove_env("CORVANTILE_API_URL");
        command.remove_env("CORVANTILE_TOKEN");
    }
    // Last, so that the program's own values win over each earlier layer.
    program_settings(command, harness, input, context);
}

// Belongs after apply_run_environment, whose login shell layer could otherwise put back another
// settings folder or token.
void apply_claude_account_env(ChildCommand& command, const std::string& account_dir) {
    command.set_env("CLAUDE_CONFIG_DIR", account_dir);
    command.remove_env("CLAUDE_CODE_OAUTH_TOKEN");
}

} // namespace corvantile
