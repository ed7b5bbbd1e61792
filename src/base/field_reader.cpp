/*
 * Words the refusals for JSON values and holds the part of FieldReader that does not depend on a
 * field's type. Each read starts in `find`, goes on to a decoder in the header's templates, and
 * ends in `fail` if the value is refused. The error kept there is the reader's only state: once it
 * is set, `find` answers null without looking. A null therefore means an absent key only while
 * `ok()` holds, and callers check that first.
 */
#include "base/field_reader.hpp"

namespace corvantile {

namespace {

// The shortest text that reads back as the same number, always with a fraction or exponent so
// that it does not look like an integer.
std::string number_text(double n) {
    // JSON has no spelling for NaN or the infinities, so they are named before the JSON writer is
    // asked.
    if (std::isnan(n))
        return "NaN";
    if (std::isinf(n))
        return n < 0 ? "-inf" : "inf";
    std::string text = to_compact(Json(n));
    if (text.find_first_of(".eE") == std::string::npos)
        text += ".0";
    return text;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
std::string one_of(std::span<const std::string_view> names) {
    auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    if (names.size() == 1)
        return quoted(names[0]);
    if (names.size() == 2)
        return quoted(names[0]) + " or " + quoted(names[1]);
    std::string list = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0)
            list += ", ";
        list += quoted(names[i]);
    }
    return list;
}

} // namespace

std::string describe_unexpected(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    // The parser stores 5 as unsigned and -5 as signed. Reading each in its own type keeps values
    // above the signed 64-bit maximum intact.
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
        return "floating point `" + number_text(value.get<double>()) + "`";
    case Json::value_t::string:
        // The JSON text brings its own quotes and escapes, so a quote or line break inside the
        // string cannot blur the sentence.
        return "string " + to_compact(value);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "byte array";
    case Json::value_t::discarded:
        break;
    }
    return "unknown value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
    return "invalid value: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

std::string number_range_text(double lowest, double max) {
    return "a number from " + to_compact(Json(lowest)) + " to " + to_compact(Json(max));
}

// Both forms reduce to one name, which points into `value`, and share the search at the end. With
// names `a` and `b`, "b" and {"b": null} both give 1; {"b": 3} is refused for its value, {"x": 3}
// for its name.
Result<std::size_t> read_unit_variant(const Json& value, std::span<const std::string_view> names) {
    const std::string* name = nullptr;
    if (value.is_string()) {
        name = &value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        // This also turns away the empty map, which has no first member to take a key from.
        if (value.size() != 1)
            return make_error("invalid value: map, expected map with a single key");
        auto member = value.begin();
        name = &member.key();
        // The name is judged before the member's value: an unknown name is the clearer
        // sentence of the two.
        bool known = false;
        for (auto candidate : names)
            known = known || candidate == *name;
        if (known && !member.value().is_null())
            return make_error(invalid_type(member.value(), "unit variant"));
    } else {
        return make_error(invalid_type(value, "string or map"));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == *name)
            return i;
    }
    return make_error("unknown variant `" + *name + "`, expected " + one_of(names));
}

const Json* FieldReader::find(std::string_view key) {
    if (!ok())
        return nullptr;
    // Checked at each read rather than on construction, because the error has to name the key
    // being asked for.
    if (!m_value.is_object()) {
        fail(key, invalid_type(m_value, m_expected));
        return nullptr;
    }
    auto it = m_value.find(key);
    return it == m_value.end() ? nullptr : &*it;
}

void FieldReader::fail(std::string_view key, std::string message) {
    // Later failures are dropped, so a record can read all its fields without testing each result
    // and still report the first one that failed.
    if (ok())
        m_error = FieldError{std::string(key), std::move(message)};
}

} // namespace corvantile
