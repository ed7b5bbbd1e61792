/*
 * Builds the environment changes for one run on a ChildCommand. apply_run_environment lays down
 * the login shell's variables, scrubs them, settles the service API variables and then lets
 * program_settings add what the chosen program needs. Later steps override earlier ones, so the
 * order is part of the result. Several settings refer to files staged in run_files.cpp, by path or
 * by a variable name written in them, so the conditions and names used on both sides have to stay
 * in step.
 */
#include "agent_runs/run_environment.hpp"

#include "agent_programs/harness_env.hpp"
#include "agent_programs/local_ollama.hpp"
#include "agent_runs/mcp_endpoint.hpp"
#include "agent_runs/run_files.hpp"
#include "base/json.hpp"

#include <array>

namespace corvantile {

namespace {

// Bypassing permissions counts only together with exec: a run with bypassPermissions but no exec
// is still handled as read-only below.
bool full_access_write(const StartRunInput& input) {
    return input.exec && input.permissionMode == PermissionMode::bypassPermissions;
}

void set(ChildCommand& command, std::string_view name, std::string_view value) {
    command.set_env(std::string(name), std::string(value));
}

// Runs last in apply_run_environment, so what it sets or removes wins over the login shell's
// values and over the API variables handled before it.
void program_settings(ChildCommand& command, Harness harness, const StartRunInput& input,
                      const RunContext& context) {
    const std::optional<std::string_view> ollama = ollama_model_name(input);
    // Together with full_access_write this gives three cases. A run with exec but without
    // bypassPermissions is neither, and the permission variables below are then left as the
    // earlier steps had them.
    const bool read_only = !input.exec;
    switch (harness) {
    case Harness::claude:
        // Claude Code passes its environment to the tools it runs; without the service
        // variables there is nothing of the desktop's for those tools to see either.
        if (!api_in_env(harness, input))
            set(command, "CLAUDE_CODE_SUBPROCESS_ENV_SCRUB", "1");
        // Points Claude Code at the local Ollama server. The sign-in token is removed so that a
        // value from the login shell does not travel with such a run, and the Opus, Sonnet and
        // Haiku names are mapped to the same local model, so a request for one of those tiers
        // lands on it.
        if (ollama) {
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
        // A Codex run's token travels in the Authorization header of its staged profile
        // (codex_profile_text), so an inherited variable of this name is not passed on.
        command.remove_env("CORVANTILE_MCP_TOKEN");
        break;
    case Harness::opencode:
        set(command, "OPENCODE_DISABLE_PROJECT_CONFIG", "1");
        set(command, "OPENCODE_DISABLE_AUTOUPDATE", "1");
        // Without a model there is no content and the variable is not set here.
        if (auto config = opencode_config_content(input))
            set(command, "OPENCODE_CONFIG_CONTENT", *config);
        // Read-only runs make editing, shell and web fetches ask, while full access allows
        // everything through the "*" entry. The run in between gets no override from this
        // function.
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
        // CORVANTILE_TOKEN may have just been removed by apply_run_environment because the
        // endpoint goes in files. Setting it here works because this function runs after that
        // removal.
        if (auto endpoint = file_mcp_endpoint(input)) {
            set(command, "CV_MCP_URL", endpoint->url);
            set(command, "CORVANTILE_TOKEN", endpoint->token);
        }
        break;
    case Harness::droid:
        set(command, "FACTORY_DROID_AUTO_UPDATE_ENABLED", "false");
        break;
    case Harness::openclaw:
        // The staged OpenClaw file pulls in the user's own settings through "$include", and this
        // variable carries the folder they are in: /home/ana/.openclaw/openclaw.json gives
        // /home/ana/.openclaw. The rfind cannot miss, as the path is built with a slash in it.
        if (wants_harness_config(input)) {
            if (auto user_config = openclaw_config_path(context.home))
                set(command, "OPENCLAW_INCLUDE_ROOTS",
                    user_config->substr(0, user_config->rfind('/')));
        }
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
        // A local model takes precedence over the provider saved by `cline auth`. With neither,
        // both variables are left alone.
        if (ollama) {
            set(command, "CLINE_PROVIDER", "ollama");
            set(command, "CLINE_API_KEY", kOllamaPlaceholderKey);
        } else if (context.cline_provider) {
            set(command, "CLINE_PROVIDER", context.cline_provider->id);
            set(command, "CLINE_API_KEY", context.cline_provider->api_key);
        }
        // Uses the same condition and the same kClineMcpName as stage_harness_files, so the path
        // is set when that file is staged. Changing one side alone would name a file that was not
        // written.
        if (file_mcp_endpoint(input))
            set(command, "CLINE_MCP_SETTINGS_PATH",
                staged_file_path(context, input.sessionId, kClineMcpName));
        break;
    // Listed by name instead of under a default, so a compiler that checks enum switches can point
    // out a harness added later.
    case Harness::grok:
    case Harness::hermes:
    case Harness::omp:
        break;
    }
}

} // namespace

std::optional<std::string> opencode_config_content(const StartRunInput& input) {
    if (!input.model)
        return std::nullopt;
    // The provider prefix goes on the model reference but not on the key under "models": for
    // "qwen3:8b" the model is "ollama/qwen3:8b" and the entry is "qwen3:8b". Any other model id is
    // passed through unchanged below.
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
    apply_login_env_to(command, harness, context.login_env, context.desktop_path);
    // Follows the login variables so that the scrub also catches names the login shell exported.
    for (std::string_view name : harness_env_scrub(harness))
        command.remove_env(std::string(name));
    auto endpoint = mcp_endpoint(input);
    if (endpoint && !mcp_in_files(harness, input)) {
        set(command, "CORVANTILE_API_URL", endpoint->url);
        set(command, "CORVANTILE_TOKEN", endpoint->token);
    } else {
        // Reached both when there is no endpoint and when it goes in files. The child inherits the
        // desktop's environment, so leaving these out is not enough: an inherited value has to be
        // removed.
        command.remove_env("CORVANTILE_API_URL");
        command.remove_env("CORVANTILE_TOKEN");
    }
    program_settings(command, harness, input, context);
}

} // namespace corvantile
