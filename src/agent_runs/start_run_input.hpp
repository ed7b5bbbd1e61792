#pragma once

#include "agent_programs/harness.hpp"
#include "base/field_reader.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// The one argument (`input`) of `start_claude_run`: everything the page says about a run it
// wants started. Fields in their declared order.
struct StartRunInput {
    std::string sessionId;
    Harness harness = Harness::claude; // absent in the request means Claude Code
    std::string repoPath;
    std::string prompt;
    std::string systemAppend;
    PermissionMode permissionMode = PermissionMode::manual;
    std::string settingsJson;
    std::optional<std::string> model;
    std::optional<Effort> effort;
    std::optional<std::string> apiUrl;
    std::optional<std::string> apiToken;
    bool corvantileMcp = false;
    // A request that leaves this out asks for a run that may change files.
    bool exec = true;
    std::optional<std::string> remoteOrder;
    bool chrome = false;
    std::optional<std::string> claudeAccount;

    // Strict decoding with the field reader's sentences ("missing field `prompt`", "unknown
    // variant ...", "invalid type: ..."), the fields in their declared order. Unknown keys are
    // ignored. A key given twice cannot survive into a Json value: parse_strict refuses it
    // with "duplicate field `<key>`" when the call's text is read, so the bridge must read
    // page calls with parse_strict.
    static Result<StartRunInput> from_page_json(const Json& value);
    void read_fields(FieldReader& reader);

    // Decodes from the JSON text of the record itself, refusing repeated keys.
    static Result<StartRunInput> from_page_text(std::string_view text);
};

// The Ollama model a run names: the text after "ollama:" (possibly empty), or none when the
// model is not an Ollama one.
std::optional<std::string_view> ollama_model_name(const StartRunInput& input);

} // namespace corvantile
