/*
 * Works out which files a run needs, builds their text, writes them and removes them again.
 * stage_run_files drives this: it writes the prompt file, then what stage_harness_files returns,
 * then Claude's MCP configuration, and hands back the list that remove_run_files takes at the end.
 * The text builders draw on the same two questions about the input, whether it uses a local Ollama
 * model and whether its endpoint goes in a file. Paths are computed from the context and session
 * id and not stored, so run_environment.cpp can arrive at the same ones.
 */
#include "agent_runs/run_files.hpp"

#include "agent_programs/local_ollama.hpp"
#include "agent_runs/pi_extension.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/private_file.hpp"
#include "base/utf8.hpp"

#include <sys/stat.h>

namespace corvantile {

namespace {

bool is_blank(std::string_view text) {
    return utf8::trim(text).empty();
}

// Shared by the JSON configurations below. Codex's profile spells the same header out in TOML.
Json bearer_headers(std::string_view token) {
    return Json{{"Authorization", "Bearer " + std::string(token)}};
}

// An object with one member.
Json only(const std::string& key, Json value) {
    // Assigning by key keeps this an object whatever `value` holds, whereas with nested braces the
    // JSON library chooses between object and array from the elements.
    Json object = Json::object();
    object[key] = std::move(value);
    return object;
}

// The model entry and the server entry are independent, so the result can hold either, both or,
// with neither, just {}.
std::string droid_settings_text(const StartRunInput& input) {
    Json settings = Json::object();
    // Registers the local model under an id of its own: "qwen3:8b" becomes
    // "custom:cv-ollama-qwen3:8b", while "model" keeps the plain name that Ollama knows.
    if (auto name = ollama_model_name(input)) {
        const std::string model(*name);
        settings["customModels"] = Json::array({Json{
            {"model", model},
            {"displayName", model + " (Ollama)"},
            {"baseUrl", kOllamaOpenAiBase},
            {"apiKey", kOllamaPlaceholderKey},
            {"provider", "generic-chat-completion-api"},
            {"maxOutputTokens", 8192},
            {"id", "custom:cv-ollama-" + model},
            {"index", 0},
        }});
    }
    if (auto endpoint = file_mcp_endpoint(input)) {
        const Json server = {{"type", "http"},
                             {"url", endpoint->url},
                             {"headers", bearer_headers(endpoint->token)},
                             {"oauth", false}};
        settings["mcp"] = only("mcpServers", only("corvantile", server));
    }
    return to_compact(settings);
}

std::string openclaw_config_text(const StartRunInput& input, const RunContext& context) {
    // JSON text is UTF-8 but a file path may hold other bytes, which is why the user's path goes
    // through utf8::lossy before it is stored.
    Json config = Json::object();
    // The user's own OpenClaw settings stay in force for the run.
    if (auto user_config = openclaw_config_path(context.home))
        config["$include"] = utf8::lossy(*user_config);
    if (ollama_model_name(input)) {
        // Uses Ollama's own API and plain address, unlike Droid's entry, which goes through the
        // OpenAI-compatible base. The placeholder key is the constant that program_settings also
        // puts in OLLAMA_API_KEY.
        const Json provider = {{"baseUrl", kOllamaAddress},
                               {"api", "ollama"},
                               {"apiKey", kOpenclawOllamaPlaceholderKey},
                               {"models", Json::array()}};
        config["models"] = only("providers", only("ollama", provider));
    }
    if (auto endpoint = file_mcp_endpoint(input)) {
        const Json server = {{"url", endpoint->url},
                             {"transport", "streamable-http"},
                             {"headers", bearer_headers(endpoint->token)}};
        config["mcp"] = only("servers", only("corvantile", server));
    }
    return to_compact(config);
}

// The programs name the same kind of server differently: "streamableHttp" here, "http" for Droid
// and Claude, and a "transport" of "streamable-http" for OpenClaw. The values are not
// interchangeable.
std::string cline_mcp_text(const McpEndpoint& endpoint) {
    const Json server = {{"type", "streamableHttp"},
                         {"url", endpoint.url},
                         {"headers", bearer_headers(endpoint.token)}};
    return to_compact(only("mcpServers", only("corvantile", server)));
}

// The "{N}" slots are filled by dsh_patch_text. The name after apiKeyEnv has to match the variable
// program_settings sets for this harness, or the provider has no key to read.
constexpr std::string_view kDshPatchTemplate = R"(- id: llm-pi-ai
  config:
    providers:
      ollama:
        displayName: Ollama
        apiKeyEnv: CORVANTILE_OLLAMA_KEY
        api: openai-completions
        baseURL: "http://127.0.0.1:11434/v1"
        models:
          - id: "{N}"
            name: "{N}"
            input: [text]
- id: agent-default-model
  config:
    provider: ollama
    model: "{N}"
- id: acp
  config:
    provider: ollama
    model: "{N}"
)";

// The model name goes between double quotes unescaped: the launcher admits only model ids
// made of letters, digits and "-./:_".
std::string dsh_patch_text(std::string_view model) {
    std::string text(kDshPatchTemplate);
    constexpr std::string_view kSlot = "{N}";
    for (size_t at = text.find(kSlot); at != std::string::npos; at = text.find(kSlot, at)) {
        text.replace(at, kSlot.size(), model);
        // Resumes after the inserted name, so inserted text is not searched again. With "qwen3:8b"
        // the position moves on by 8 and the next find meets the following slot.
        at += model.size();
    }
    return text;
}

} // namespace

// Used both when a file is written and when its path is given to the program, so both sides agree
// as long as they pass the same name constant.
std::string staged_file_path(const RunContext& context, std::string_view session_id,
                             std::string_view name) {
    return join_path(context.temp_dir,
                     "corvantile-" + std::string(session_id) + "-" + std::string(name));
}

std::string prompt_file_path(const RunContext& context, std::string_view session_id) {
    return join_path(context.temp_dir, "corvantile-prompt-" + std::string(session_id) + ".txt");
}

std::string claude_mcp_config_path(const RunContext& context, std::string_view session_id) {
    return join_path(context.temp_dir, "corvantile-mcp-" + std::string(session_id) + ".json");
}

std::string claude_mcp_config_text(std::string_view url, std::string_view token) {
    const Json server = {
        {"type", "http"}, {"url", std::string(url)}, {"headers", bearer_headers(token)}};
    return to_compact(only("mcpServers", only("corvantile", server)));
}

// Also the stem of the file name in stage_codex_profile, which adds ".config.toml". Changing it in
// one place alone would part the name on the command line from the file.
std::string codex_profile_name(std::string_view session_id) {
    return "corvantile-run-" + std::string(session_id);
}

// Unlike the other staged files, this one goes in Codex's settings folder and not in the temporary
// folder. With no folder known, or no file endpoint, the run gets no profile.
std::optional<CodexProfile> stage_codex_profile(const StartRunInput& input,
                                                const RunContext& context) {
    auto endpoint = file_mcp_endpoint(input);
    if (!endpoint || !context.codex_home)
        return std::nullopt;
    return CodexProfile{*endpoint, join_path(*context.codex_home,
                                             codex_profile_name(input.sessionId) + ".config.toml")};
}

std::string codex_profile_text(const McpEndpoint& endpoint) {
    // Inserted as they are: a file endpoint's url holds no quote or backslash, and a token is
    // letters, digits and "-._".
    return "# Written by Corvantile for one Codex run and removed when it ends.\n"
           "[mcp_servers.corvantile]\n"
           "url = \"" +
           endpoint.url +
           "\"\n"
           "http_headers = { Authorization = \"Bearer " +
           endpoint.token + "\" }\n";
}

// Answers by looking at the disk on each call, so the staged configuration and the include folder
// in the environment rest on separate looks. A path that cannot be examined counts as no settings.
std::optional<std::string> openclaw_config_path(const std::optional<std::string>& home) {
    if (!home || home->empty())
        return std::nullopt;
    std::string path = join_path(*home, ".openclaw/openclaw.json");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return path;
}

// Builds paths and contents without writing them. That leaves stage_run_files as the place where a
// failed write is handled and undone.
std::vector<StagedFile> stage_harness_files(Harness harness, const StartRunInput& input,
                                            const RunContext& context) {
    const std::string& id = input.sessionId;
    std::vector<StagedFile> files;
    switch (harness) {
    case Harness::codex:
        if (auto profile = stage_codex_profile(input, context))
            files.push_back({profile->path, codex_profile_text(profile->endpoint)});
        break;
    case Harness::dsh:
        // The patch serves local models alone, so a dsh run on another model stages nothing.
        if (auto model = ollama_model_name(input))
            files.push_back({staged_file_path(context, id, kDshPatchName), dsh_patch_text(*model)});
        break;
    case Harness::pi:
        // The extension's text is the same for every run. What varies, such as the server's
        // address and token, reaches it through the variables program_settings sets for Pi.
        if (wants_harness_config(input))
            files.push_back(
                {staged_file_path(context, id, kPiExtensionName), std::string(pi_run_extension())});
        break;
    case Harness::droid:
        if (wants_harness_config(input))
            files.push_back(
                {staged_file_path(context, id, kDroidSettingsName), droid_settings_text(input)});
        // Independent of the settings file above, so a Droid run may have either file, both or
        // none. The blank test trims first, but the text is written untrimmed.
        if (!is_blank(input.systemAppend))
            files.push_back({staged_file_path(context, id, kDroidSystemName), input.systemAppend});
        break;
    case Harness::openclaw:
        if (wants_harness_config(input))
            files.push_back({staged_file_path(context, id, kOpenclawConfigName),
                             openclaw_config_text(input, context)});
        break;
    case Harness::cline:
        if (auto endpoint = file_mcp_endpoint(input))
            files.push_back(
                {staged_file_path(context, id, kClineMcpName), cline_mcp_text(*endpoint)});
        break;
    // Claude's file is written by stage_run_files itself, so Claude ends here along with the
    // programs that need no files. A harness added later also lands here and stages nothing until
    // it gets a case.
    default:
        break;
    }
    return files;
}

std::vector<std::string> staged_paths(const std::vector<StagedFile>& files) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& file : files)
        paths.push_back(file.path);
    return paths;
}

// Puts the Claude configuration ahead of the program's own files although it is written after
// them, so this is not the order of writing.
std::vector<std::string> run_file_list(const std::optional<std::string>& prompt_file,
                                       const std::optional<std::string>& claude_config,
                                       const std::vector<std::string>& harness_files) {
    std::vector<std::string> list;
    if (prompt_file)
        list.push_back(*prompt_file);
    if (claude_config)
        list.push_back(*claude_config);
    list.insert(list.end(), harness_files.begin(), harness_files.end());
    return list;
}

Result<std::vector<std::string>> stage_run_files(Harness harness, const StartRunInput& input,
                                                 std::string_view task_text,
                                                 const RunContext& context) {
    std::optional<std::string> prompt_file;
    // The other programs get no prompt file, and prompt_file stays empty for them, which
    // run_file_list then leaves out.
    if (harness == Harness::grok || harness == Harness::droid || harness == Harness::openclaw) {
        prompt_file = prompt_file_path(context, input.sessionId);
        auto written = write_private_file(*prompt_file, task_text);
        // Nothing else has been written yet, so this failure returns without a clean-up, unlike
        // the later ones.
        if (!written)
            return make_error("failed to stage the prompt: " + written.error());
    }

    std::vector<std::string> written_files;
    for (const auto& file : stage_harness_files(harness, input, context)) {
        auto written = write_private_file(file.path, file.contents);
        if (!written) {
            // Removes the prompt file, if there is one, and the files finished in earlier rounds.
            // Claude's configuration is passed as none because it is written after this loop.
            remove_run_files(run_file_list(prompt_file, std::nullopt, written_files));
            return make_error("failed to stage the run's settings: " + written.error());
        }
        // Recorded after the write succeeded, so the list names completed files. If the second of
        // Droid's two files fails, the first is in the list and is removed.
        written_files.push_back(file.path);
    }

    std::optional<std::string> claude_config;
    if (harness == Harness::claude) {
        // Without a file endpoint a Claude run stages nothing, and the list returned is empty.
        if (auto endpoint = file_mcp_endpoint(input)) {
            claude_config = claude_mcp_config_path(context, input.sessionId);
            auto written = write_private_file(
                *claude_config, claude_mcp_config_text(endpoint->url, endpoint->token));
            if (!written) {
                // claude_config already holds a path here although its write failed, so none is
                // passed in its place and the clean-up covers just the files completed before it.
                remove_run_files(run_file_list(prompt_file, std::nullopt, written_files));
                return make_error("failed to stage the MCP config: " + written.error());
            }
        }
    }
    return run_file_list(prompt_file, claude_config, written_files);
}

// One failed removal does not stop the rest, so a file that is already gone does not keep later
// ones on disk. An empty list does nothing.
void remove_run_files(const std::vector<std::string>& paths) {
    for (const auto& path : paths)
        (void)remove_file_at(path);
}

} // namespace corvantile
