/*
 * Converts the three enumerations to and from text by position: an enumerator's numeric value is
 * the index of its entry in a constant table. Name lookups index straight into these tables, while
 * page decoding finds the index of the given name and casts it back. Each table therefore has to
 * keep the order of its enumeration in the header.
 */
#include "agent_programs/harness.hpp"

#include "base/field_reader.hpp"

#include <string>

namespace corvantile {

namespace {

struct HarnessRow {
    std::string_view id;
    std::string_view display_name;
};

constexpr std::array<HarnessRow, 14> kHarnessRows = {{
    {"claude", "Claude Code"},
    {"codex", "Codex"},
    {"grok", "Grok"},
    {"hermes", "Hermes"},
    {"opencode", "OpenCode"},
    {"qwen", "Qwen Code"},
    {"omp", "Oh My Pi"},
    {"pool", "Poolside"},
    {"dsh", "DeepSeek Harness"},
    {"pi", "Pi"},
    {"droid", "Droid"},
    {"openclaw", "OpenClaw"},
    {"copilot", "Copilot CLI"},
    {"cline", "Cline"},
}};

// Built from kHarnessRows at compile time, so the ids accepted from the page are exactly those
// harness_id returns.
constexpr std::array<std::string_view, 14> kHarnessIds = [] {
    std::array<std::string_view, 14> ids{};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = kHarnessRows[i].id;
    return ids;
}();

// Index 2 is "auto"; its enumerator is auto_ because auto is a C++ keyword.
constexpr std::array<std::string_view, 4> kPermissionModeNames = {"manual", "acceptEdits", "auto",
                                                                  "bypassPermissions"};

constexpr std::array<std::string_view, 5> kEffortNames = {"low", "medium", "high", "xhigh", "max"};

// The value whose name the page gave, in either of the two accepted forms.
template <class E, size_t N>
Result<E> decode_enum(const Json& value, const std::array<std::string_view, N>& names) {
    auto index = read_unit_variant(value, names);
    if (!index)
        return make_error(index.error());
    // The cast relies on the index being a position in `names`: index 3 in kEffortNames is "xhigh"
    // and becomes Effort::xhigh.
    return static_cast<E>(index.value());
}

} // namespace

std::string_view harness_id(Harness harness) {
    return kHarnessRows[static_cast<size_t>(harness)].id;
}

std::string_view harness_display_name(Harness harness) {
    return kHarnessRows[static_cast<size_t>(harness)].display_name;
}

std::string_view permission_mode_name(PermissionMode mode) {
    return kPermissionModeNames[static_cast<size_t>(mode)];
}

std::string_view effort_name(Effort effort) {
    return kEffortNames[static_cast<size_t>(effort)];
}

Result<Harness> harness_from_page_json(const Json& value) {
    return decode_enum<Harness>(value, kHarnessIds);
}

Result<PermissionMode> permission_mode_from_page_json(const Json& value) {
    return decode_enum<PermissionMode>(value, kPermissionModeNames);
}

Result<Effort> effort_from_page_json(const Json& value) {
    return decode_enum<Effort>(value, kEffortNames);
}

} // namespace corvantile
