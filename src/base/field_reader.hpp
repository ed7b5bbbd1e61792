#pragma once

#include "base/json.hpp"
#include "base/result.hpp"

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace corvantile {

// The reader's wording. Every refusal of page or peer JSON is one of these sentences, so the
// page sees one form whatever the field and whatever went wrong. (A key given twice is
// refused earlier, by parse_strict, as "duplicate field `<key>`".)

// How a value the field did not expect is named: "integer `5`", "floating point `2.5`",
// "string \"x\"", "boolean `true`", "null", "sequence", "map", "byte array".
std::string describe_unexpected(const Json& value);

// "invalid type: <found>, expected <expected>": the value's JSON type is not the field's.
std::string invalid_type(const Json& found, std::string_view expected);

// "invalid value: <found>, expected <expected>": the right JSON type, a value the field does
// not take (a number out of the field's range, a malformed map).
std::string invalid_value(const Json& found, std::string_view expected);

// "missing field `<key>`"
std::string missing_field(std::string_view key);

// An enumeration given by the name of one of its values, in either of two forms: the name as
// a string, or a map whose one key is the name and whose value is null. The index of the name
// in `names`; the refusals are "unknown variant `<name>`, expected one of `a`, `b`, ...",
// "invalid value: map, expected map with a single key", an "invalid type" that expects a unit
// variant (a map whose value is not null) or "string or map" (any other type).
Result<std::size_t> read_unit_variant(const Json& value, std::span<const std::string_view> names);

// A record that decodes itself from page JSON; the error is one of the reader's sentences.
template <class T>
concept PageDecodable = requires(const Json& j) {
    { T::from_page_json(j) } -> std::same_as<Result<T>>;
};

class FieldReader;

// A record that reads its fields from a FieldReader, one after the other.
template <class T>
concept FieldRecord = std::default_initializable<T> && requires(T& record, FieldReader& reader) {
    record.read_fields(reader);
};

// Which field failed and the reader's sentence.
struct FieldError {
    std::string key; // empty when no one field is to blame
    std::string message;
};

// Decodes a JSON object into a typed record one field at a time, in the order the record
// reads them; the first field that fails decides the error and the later calls do nothing.
// Keys the record does not read are ignored. Each field's value must fit the field's type as
// it stands: a string for text, true or false for a boolean, an integer within the integer
// type's range (no fraction, no negative for an unsigned type), a finite number within a
// floating-point type's range; nothing is converted. A value that is not an object fails at
// the first field read, naming that field.
//
//   struct Args {
//       std::string path;
//       std::optional<std::string> since;
//       void read_fields(FieldReader& r) {
//           r.required("path", path);
//           r.optional("sinceSha", since);
//       }
//   };
class FieldReader {
public:
    // `expected` names what a value that is not an object should have been ("struct
    // StartRunInput"), for the first field's error. `value` must outlive the reader.
    FieldReader(const Json& value, std::string_view expected)
        : m_value(value), m_expected(expected) {}

    // The key must be present and its value must decode; null is refused unless the type
    // takes it. True while nothing has failed.
    template <class T> bool required(std::string_view key, T& out) {
        return required(key, out, [](const Json& v) { return read_value<T>(v); });
    }
    // The same with the field's own decoder (`Result<T>(const Json&)`).
    template <class T, class Decode> bool required(std::string_view key, T& out, Decode decode) {
        const Json* value = find(key);
        if (!ok())
            return false;
        if (!value) {
            fail(key, missing_field(key));
            return false;
        }
        return store(key, decode(*value), out);
    }

    // A missing key or null leaves `out` as it is: an empty std::optional, or the field's
    // default. Any other value must decode (into the optional's value type).
    template <class T> bool optional(std::string_view key, T& out) {
        return optional(key, out, [](const Json& v) { return read_value<Unwrapped<T>>(v); });
    }
    template <class T, class Decode> bool optional(std::string_view key, T& out, Decode decode) {
        const Json* value = find(key);
        if (!ok())
            return false;
        if (!value || value->is_null())
            return true;
        return store(key, decode(*value), out);
    }

    // A missing key leaves `out` at its default; a present value must decode, null included
    // (for the booleans that do not take null).
    template <class T> bool defaulted(std::string_view key, T& out) {
        const Json* value = find(key);
        if (!ok())
            return false;
        if (!value)
            return true;
        return store(key, read_value<T>(*value), out);
    }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::optional<FieldError>& error() const { return m_error; }

    // One value of a field type. Text, booleans, integers, floating-point numbers,
    // PageDecodable records and FieldRecords (an object) are built in; anything else needs
    // its own decoder.
    template <class T> static Result<T> read_value(const Json& value);

protected:
    // The member `key`, or null when it is absent. Fails (naming `key`) when the value read is
    // not an object.
    const Json* find(std::string_view key);
    void fail(std::string_view key, std::string message);

private:
    template <class T> struct UnwrapOptional { using type = T; };
    template <class T> struct UnwrapOptional<std::optional<T>> { using type = T; };
    template <class T> using Unwrapped = typename UnwrapOptional<T>::type;

    template <class V, class T> bool store(std::string_view key, Result<V> decoded, T& out) {
        if (!decoded) {
            fail(key, decoded.error());
            return false;
        }
        out = std::move(decoded.value());
        return true;
    }

    template <class T> static Result<T> read_integer(const Json& value);
    template <class T> static Result<T> read_floating(const Json& value);

    const Json& m_value;
    std::string m_expected;
    std::optional<FieldError> m_error;
};

// Decodes a whole record that reads its fields with `void read_fields(FieldReader&)`; the
// error is the first failing field's sentence. `expected` is as for FieldReader.
template <FieldRecord T> Result<T> read_record(const Json& value, std::string_view expected) {
    FieldReader reader(value, expected);
    T record{};
    record.read_fields(reader);
    if (!reader)
        return make_error(reader.error()->message);
    return record;
}

// "an integer from <min> to <max>" for the integer type's range.
template <class T> std::string integer_range_text() {
    return "an integer from " + std::to_string(std::numeric_limits<T>::min()) + " to " +
           std::to_string(std::numeric_limits<T>::max());
}

// "a number from <lowest> to <max>" for the floating-point type's range.
std::string number_range_text(double lowest, double max);

template <class T> Result<T> FieldReader::read_value(const Json& value) {
    if constexpr (PageDecodable<T>) {
        return T::from_page_json(value);
    } else if constexpr (FieldRecord<T>) {
        return read_record<T>(value, "a JSON object");
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string())
            return make_error(invalid_type(value, "a string"));
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean())
            return make_error(invalid_type(value, "a boolean"));
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return read_integer<T>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return read_floating<T>(value);
    } else {
        static_assert(PageDecodable<T>, "a field of this type needs its own decoder");
    }
}

// The JSON reader converts any number to any arithmetic type (a negative to an unsigned, a
// fraction to an integer, an out-of-range number to an int, which is undefined): a page
// number must fit the field's type as it stands.
template <class T> Result<T> FieldReader::read_integer(const Json& value) {
    using Limits = std::numeric_limits<T>;
    if (!value.is_number_integer()) // number_unsigned counts as an integer too
        return make_error(invalid_type(value, integer_range_text<T>()));
    bool fits;
    if (value.is_number_unsigned()) {
        fits = value.get<std::uint64_t>() <= static_cast<std::uint64_t>(Limits::max());
    } else {
        const std::int64_t n = value.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>)
            fits = n >= 0 && static_cast<std::uint64_t>(n) <= Limits::max();
        else
            fits = n >= Limits::min() && n <= Limits::max();
    }
    if (!fits)
        return make_error(invalid_value(value, integer_range_text<T>()));
    return value.get<T>();
}

// A float field refuses a number beyond its range instead of turning it into infinity.
template <class T> Result<T> FieldReader::read_floating(const Json& value) {
    using Limits = std::numeric_limits<T>;
    if (!value.is_number())
        return make_error(invalid_type(value, "a number"));
    const double n = value.get<double>();
    const double lowest = static_cast<double>(Limits::lowest());
    const double max = static_cast<double>(Limits::max());
    if (!std::isfinite(n) || n < lowest || n > max)
        return make_error(invalid_value(value, number_range_text(lowest, max)));
    return static_cast<T>(n);
}

} // namespace corvantile
