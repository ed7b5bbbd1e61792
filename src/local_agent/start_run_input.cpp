/*
 * Turns the page's JSON into a StartRunInput or a single error sentence. from_page_text parses
 * strictly and hands over to from_page_json, which matches each member against a table of keys,
 * decodes it by its row number and then checks that the required keys were there. Unknown keys are
 * ignored, and absent optional ones keep the struct's defaults. ollama_model_name later reads the
 * decoded model.
 */
#include "local_agent/start_run_input.hpp"

#include <array>
#include <bitset>
#include <functional>

namespace corvantile {

namespace {

// The order must match the rows of kFields, because a row's index is cast to this type. Swapping
// two entries in only one of them would decode a value into the wrong member.
enum class Field : size_t {
    sessionId,
    harness,
    repoPath,
    prompt,
    systemAppend,
    permissionMode,
    settingsJson,
    model,
    effort,
    apiUrl,
    apiToken,
    corvantileMcp,
    exec,
    remoteOrder,
    chrome,
    claudeAccount,
};

// Here required means that the key must be present; whether null is accepted is up to the field's
// decoder.
struct FieldRow {
    std::string_view key;
    bool required;
};

constexpr std::array<FieldRow, 16> kFields = {{
    {"sessionId", true},
    {"harness", false},
    {"repoPath", true},
    {"prompt", true},
    {"systemAppend", true},
    {"permissionMode", true},
    {"settingsJson", true},
    {"model", false},
    {"effort", false},
    {"apiUrl", false},
    {"apiToken", false},
    {"corvantileMcp", false},
    {"exec", false},
    {"remoteOrder", false},
    {"chrome", false},
    {"claudeAccount", false},
}};

Result<std::string> decode_text(const Json& value) {
    if (!value.is_string())
        return make_error(invalid_type(value, "a string"));
    return value.get<std::string>();
}

// Null and an absent key end up the same, as an empty optional; any other value that is not a
// string is an error.
Result<std::optional<std::string>> decode_optional_text(const Json& value) {
    if (value.is_null())
        return std::optional<std::string>();
    auto text = decode_text(value);
    if (!text)
        return make_error(text.error());
    return std::optional<std::string>(std::move(text.value()));
}

// The booleans take true or false only: null is refused, not read as absent.
Result<bool> decode_bool(const Json& value) {
    if (!value.is_boolean())
        return make_error(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// Decodes one member into `out`; the error sentence when it does not fit.
Result<void> decode_field(Field field, const Json& value, StartRunInput& out) {
    // Generic, so one helper serves each slot type. On an error the slot is left untouched.
    auto assign = [](auto decoded, auto& slot) -> Result<void> {
        if (!decoded)
            return make_error(decoded.error());
        slot = std::move(decoded.value());
        return {};
    };
    switch (field) {
    case Field::sessionId:
        return assign(decode_text(value), out.sessionId);
    case Field::harness:
        // null means absent, which is Claude Code.
        if (value.is_null())
            return {};
        return assign(harness_from_page_json(value), out.harness);
    case Field::repoPath:
        return assign(decode_text(value), out.repoPath);
    case Field::prompt:
        return assign(decode_text(value), out.prompt);
    case Field::systemAppend:
        return assign(decode_text(value), out.systemAppend);
    case Field::permissionMode:
        return assign(permission_mode_from_page_json(value), out.permissionMode);
    case Field::settingsJson:
        return assign(decode_text(value), out.settingsJson);
    case Field::model:
        return assign(decode_optional_text(value), out.model);
    case Field::effort:
        // Null leaves the effort at its default, as if the key were absent.
        if (value.is_null())
            return {};
        return assign(effort_from_page_json(value), out.effort);
    case Field::apiUrl:
        return assign(decode_optional_text(value), out.apiUrl);
    case Field::apiToken:
        return assign(decode_optional_text(value), out.apiToken);
    case Field::corvantileMcp:
        return assign(decode_bool(value), out.corvantileMcp);
    case Field::exec:
        return assign(decode_bool(value), out.exec);
    case Field::remoteOrder:
        return assign(decode_optional_text(value), out.remoteOrder);
    case Field::chrome:
        return assign(decode_bool(value), out.chrome);
    case Field::claudeAccount:
        return assign(decode_optional_text(value), out.claudeAccount);
    }
    // Each Field returns from its case above, so this is reached only by a value outside the enum.
    return {};
}

} // namespace

Result<StartRunInput> StartRunInput::from_page_json(const Json& value) {
    if (!value.is_object())
        return make_error(invalid_type(value, "struct StartRunInput"));
    StartRunInput input;
    std::bitset<kFields.size()> seen;
    for (auto member = value.begin(); member != value.end(); ++member) {
        for (size_t i = 0; i < kFields.size(); ++i) {
            if (kFields[i].key != member.key())
                continue;
            seen[i] = true;
            auto decoded = decode_field(static_cast<Field>(i), member.value(), input);
            if (!decoded)
                return make_error(decoded.error());
        }
    }
    // Runs after decoding, so a member of the wrong type is reported before a missing one. Missing
    // keys are reported one at a time in table order: an empty object fails on sessionId.
    for (size_t i = 0; i < kFields.size(); ++i) {
        if (kFields[i].required && !seen[i])
            return make_error("missing field `" + std::string(kFields[i].key) + "`");
    }
    return input;
}

Result<StartRunInput> StartRunInput::from_page_text(std::string_view text) {
    auto parsed = parse_strict(text);
    if (!parsed)
        return make_error(parsed.error());
    return from_page_json(parsed.value());
}

// The view points into input.model, so it must not outlive the input or a change to its model.
// "ollama:llama3" gives "llama3", and a bare "ollama:" gives a present but empty name, which
// callers treat as an Ollama run. The prefix match is case-sensitive.
std::optional<std::string_view> ollama_model_name(const StartRunInput& input) {
    static constexpr std::string_view kPrefix = "ollama:";
    if (!input.model || !input.model->starts_with(kPrefix))
        return std::nullopt;
    return std::string_view(*input.model).substr(kPrefix.size());
}

} // namespace corvantile
