/*
 * Supplies the environment variable names to strip for each program, and adjusts a child command
 * for a linked Claude account. harness_env_scrub only hands out a view of a constant list; the
 * removing is left to its caller. The order of steps matters: a scrub done after the run's own
 * variables are set would take out those of the same name.
 */
#include "agent_programs/harness_env.hpp"

#include <array>

namespace corvantile {

namespace {

// CLAUDE_CONFIG_DIR and CLAUDE_CODE_OAUTH_TOKEN are left out, so a scrub does not touch the values
// the login shell may supply for them. With a linked account, apply_claude_account_env deals with
// those two.
constexpr std::string_view kClaudeScrub[] = {"ANTHROPIC_API_KEY",
                                             "ANTHROPIC_AUTH_TOKEN",
                                             "ANTHROPIC_BASE_URL",
                                             "ANTHROPIC_MODEL",
                                             "CLAUDECODE",
                                             "CLAUDE_CODE_ENTRYPOINT",
                                             "CLAUDE_CODE_SSE_PORT",
                                             "CLAUDE_CODE_SESSION_ID",
                                             "CLAUDE_CODE_CHILD_SESSION"};
// CODEX_HOME is not listed: a settings folder the user chose stays in force while keys and the
// endpoint go.
constexpr std::string_view kCodexScrub[] = {"OPENAI_API_KEY", "OPENAI_BASE_URL", "CODEX_API_KEY",
                                            "CODEX_SANDBOX", "CODEX_SANDBOX_NETWORK_DISABLED"};
constexpr std::string_view kGrokScrub[] = {"XAI_API_KEY", "GROK_API_KEY", "XAI_BASE_URL"};
// Each list stands alone, so a key that several programs could pick up, such as OPENAI_API_KEY, is
// repeated in each list that has to remove it.
constexpr std::string_view kHermesScrub[] = {
    "ANTHROPIC_API_KEY",  "ANTHROPIC_BASE_URL", "OPENAI_API_KEY", "OPENAI_BASE_URL",
    "OPENROUTER_API_KEY", "XAI_API_KEY",        "NOUS_API_KEY",   "HERMES_INFERENCE_MODEL"};
// The configuration, permission and login content carried directly in variables goes, but
// OPENCODE_CONFIG and OPENCODE_CONFIG_DIR, which the login shell may supply, are not listed and
// stay.
constexpr std::string_view kOpencodeScrub[] = {
    "ANTHROPIC_API_KEY",  "OPENAI_API_KEY",   "OPENROUTER_API_KEY",    "GEMINI_API_KEY",
    "XAI_API_KEY",        "OPENCODE_API_KEY", "OPENCODE_AUTH_CONTENT", "OPENCODE_CONFIG_CONTENT",
    "OPENCODE_PERMISSION"};
// Endpoint and model names stand beside the keys, because a leftover OPENAI_BASE_URL or
// OPENAI_MODEL could redirect a run even when the key is gone.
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
// These are full names, not a prefix, so a further POOLSIDE_ variable is removed only once it has
// its own entry here.
constexpr std::string_view kPoolScrub[] = {"POOLSIDE_API_KEY",
                                           "POOLSIDE_API_URL",
                                           "POOLSIDE_STANDALONE_BASE_URL",
                                           "POOLSIDE_STANDALONE_MODEL",
                                           "POOLSIDE_STANDALONE_CONTEXT_LENGTH",
                                           "POOLSIDE_TOKENS",
                                           "POOL_AUTO_MODE_CLASSIFIER_MODEL"};
// The two DSH_ mode variables go with the provider keys; DSH_HOME stays, as it only names a folder
// the login shell may supply.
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
// GH_TOKEN and GITHUB_TOKEN are general GitHub credentials, so tools the program starts, such as
// gh, do not inherit them either. GH_HOST and GH_CONFIG_DIR are not listed and stay.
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

} // namespace

// The span points at static constant data, so it stays valid for the whole life of the process.
// Harness::omp is 6 and Harness::pi is 9, and both rows hold kPiFamilyScrub.
std::span<const std::string_view> harness_env_scrub(Harness harness) {
    return kScrub[static_cast<size_t>(harness)];
}

// Has to run after the login shell's variables are laid over the command. That step can set both
// names for Harness::claude, and doing it later would bring back the user's own folder and token.
void apply_claude_account_env(ChildCommand& command, const std::string& account_dir) {
    command.set_env("CLAUDE_CONFIG_DIR", account_dir);
    command.remove_env("CLAUDE_CODE_OAUTH_TOKEN");
}

} // namespace corvantile
