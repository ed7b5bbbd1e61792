/*
 * Decodes the page's request to start a run from JSON text or a parsed value, and picks the Ollama
 * name out of its model. Text takes one step more, the strict parse, and then joins the path of
 * parsed values.
 */
#include "agent_runs/start_run_input.hpp"

namespace corvantile {

void StartRunInput::read_fields(FieldReader& r) {
    r.required("sessionId", sessionId);
    r.optional("harness", harness, harness_from_page_json); // absent or null: Claude Code
    r.required("repoPath", repoPath);
    r.required("prompt", prompt);
    r.required("systemAppend", systemAppend);
    r.required("permissionMode", permissionMode, permission_mode_from_page_json);
    r.required("settingsJson", settingsJson);
    r.optional("model", model);
    r.optional("effort", effort, effort_from_page_json);
    r.optional("apiUrl", apiUrl);
    r.optional("apiToken", apiToken);
    // The booleans take true or false only: null is refused, not read as absent.
    r.defaulted("corvantileMcp", corvantileMcp);
    // No default is passed here: the struct's initialiser makes this one true, while corvantileMcp
    // and chrome start false.
    r.defaulted("exec", exec);
    r.optional("remoteOrder", remoteOrder);
    r.defaulted("chrome", chrome);
    r.optional("claudeAccount", claudeAccount);
}

Result<StartRunInput> StartRunInput::from_page_json(const Json& value) {
    return read_record<StartRunInput>(value, "struct StartRunInput");
}

Result<StartRunInput> StartRunInput::from_page_text(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed)
        return make_error(parsed.error());
    return from_page_json(parsed.value());
}

std::optional<std::string_view> ollama_model_name(const StartRunInput& input) {
    static constexpr std::string_view kPrefix = "ollama:";
    if (!input.model || !input.model->starts_with(kPrefix))
        return std::nullopt;
    // The view points into input.model, so it must not outlive or survive a change to it.
    // "ollama:abc" gives "abc".
    return std::string_view(*input.model).substr(kPrefix.size());
}

} // namespace corvantile
