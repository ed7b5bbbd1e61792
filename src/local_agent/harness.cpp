/*
 * Converts the harness, permission mode and effort enums to and from the names the page uses, and
 * words the errors for JSON that does not fit. An enum's number is its index in a name table:
 * encoding indexes the table, decoding searches it and casts the position back. The three decoders
 * share decode_enum, which uses describe_unexpected, through invalid_type, to say what it found
 * instead.
 */
#include "local_agent/harness.hpp"

#include <cmath>
#include <string>

namespace corvantile {

namespace {

struct HarnessRow {
    std::string_view id;
    std::string_view display_name;
};

// The rows must stand in the order of the Harness enumerators, because harness_id and
// harness_display_name index by the enum's number. A row out of place would give a program another
// one's name without any compile error.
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

// Derived from the rows at compile time, so decoding and encoding cannot disagree about an id.
constexpr std::array<std::string_view, 14> kHarnessIds = [] {
    std::array<std::string_view, 14> ids{};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = kHarnessRows[i].id;
    return ids;
}();

// In the order of the PermissionMode enumerators. Matching is exact, case included, so
// `acceptedits` is unknown. The effort names below follow the same rules.
constexpr std::array<std::string_view, 4> kPermissionModeNames = {"manual", "acceptEdits", "auto",
                                                                  "bypassPermissions"};

constexpr std::array<std::string_view, 5> kEffortNames = {"low", "medium", "high", "xhigh", "max"};

// Two names give "`a` or `b`", three give "one of `a`, `b`, `c`", and a single name stands alone.
std::string one_of(std::span<const std::string_view> names) {
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += "`";
        list += names[i];
        list += "`";
    }
    if (names.size() == 1)
        return list;
    if (names.size() == 2)
        return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    return "one of " + list;
}

// The index of the value whose name the page gave, in either of the two accepted forms.
template <class E, size_t N>
Result<E> decode_enum(const Json& value, const std::array<std::string_view, N>& names) {
    // Points into `value`, which the caller keeps alive for the whole call.
    const std::string* name = nullptr;
    if (value.is_string()) {
        name = &value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        // The object form carries the name as its only key, as in {"auto": null}. An empty object
        // or one with two keys is refused here.
        if (value.size() != 1)
            return make_error("invalid value: map, expected map with a single key");
        auto member = value.begin();
        name = &member.key();
        // The name is judged before the member's value: an unknown name is the clearer
        // sentence of the two.
        bool known = false;
        for (auto candidate : names)
            known = known || candidate == *name;
        // {"low": 1} ends here with "invalid type: integer `1`, expected unit variant". {"foo": 1}
        // passes on to the unknown variant error at the end.
        if (known && !member.value().is_null())
            return make_error(invalid_type(member.value(), "unit variant"));
    } else {
        return make_error(invalid_type(value, "string or map"));
    }
    for (size_t i = 0; i < N; ++i) {
        // For the permission modes, "auto" matches at index 2 and becomes the enumerator with the
        // value 2.
        if (names[i] == *name)
            return static_cast<E>(i);
    }
    return make_error("unknown variant `" + *name + "`, expected " + one_of(names));
}

} // namespace

// The index is not range-checked, here or in the three functions below, so the argument must be a
// declared enumerator.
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

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: {
        // The shortest text that reads back as the same number, always with a fraction or
        // exponent so that it does not look like an integer.
        std::string text = to_compact(value);
        // A text of `3` becomes `3.0`, while `1e+20` stays as it is. A non-finite number gets no
        // suffix, as its text is not a plain number.
        if (std::isfinite(value.get<double>()) && text.find_first_of(".eE") == std::string::npos)
            text += ".0";
        return "floating point `" + text + "`";
    }
    case Json::value_t::string:
        // Written as JSON, so the text appears quoted and with its special characters escaped.
        return "string " + to_compact(value);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        // Leaves the switch for the fallback text after it.
        break;
    }
    return "unknown value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

} // namespace corvantile
