/*
 * Checks how JSON values become typed C++ fields and pins the exact sentences given when they do
 * not fit. Two helpers flatten a result into one string, the value on success or the error on
 * failure, so a table can compare both with a single equality. Records hand themselves to a
 * FieldReader through read_fields, which is how Outer reaches Sample and how an inner failure
 * surfaces under the outer key. The last test covers picking a name from a fixed list, where the
 * answer is an index.
 */
#include "base/field_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

using namespace corvantile;

namespace {

// The answer of reading field "n" as T: the value as text, or the reader's sentence.
template <class T> std::string read_n(const char* object_text) {
    const Json object = Json::parse(object_text);
    // The second argument describes what the whole value should be. It shows up after "expected"
    // only when the value is no object, which no text in the table below triggers.
    FieldReader reader(object, "a JSON object");
    T n{};
    if (!reader.required("n", n))
        return reader.error()->key + ": " + reader.error()->message;
    // The stream prints six significant digits by default, so 18446744073709551615 read as a float
    // comes back as 1.84467e+19. An accepted std::uint8_t would print as a character instead of
    // digits, so a row for one needs another way to make text.
    std::ostringstream text;
    text << n;
    return text.str();
}

} // namespace

TEST(FieldReader, APageNumberMustFitTheFieldsType) {
    // Shared endings of the wanted sentences. The bounds are those of the field's type, so
    // 2147483648 fits a std::uint32_t but is one past the largest int.
    const std::string u32 = "expected an integer from 0 to 4294967295";
    const std::string i32 = "expected an integer from -2147483648 to 2147483647";
    const std::string f32 =
        "expected a number from -3.4028234663852886e+38 to 3.4028234663852886e+38";
    struct Case {
        std::string got;
        std::string want;
    };
    // "Invalid value" means the right kind of number outside the range, "invalid type" the wrong
    // kind altogether: for a std::uint32_t, -1 is the first and 1.5 the second. The reverse
    // direction is lenient, as a double field takes the integer 3.
    const Case cases[] = {
        {read_n<std::uint32_t>(R"({"n":7})"), "7"},
        {read_n<std::uint32_t>(R"({"n":-1})"), "n: invalid value: integer `-1`, " + u32},
        {read_n<std::uint32_t>(R"({"n":4294967296})"),
         "n: invalid value: integer `4294967296`, " + u32},
        {read_n<std::uint32_t>(R"({"n":1.5})"), "n: invalid type: floating point `1.5`, " + u32},
        {read_n<int>(R"({"n":-7})"), "-7"},
        {read_n<int>(R"({"n":2.9})"), "n: invalid type: floating point `2.9`, " + i32},
        // A whole number written as a fraction is still a fraction to an integer field.
        {read_n<int>(R"({"n":3.0})"), "n: invalid type: floating point `3.0`, " + i32},
        {read_n<int>(R"({"n":1e300})"), "n: invalid type: floating point `1e+300`, " + i32},
        {read_n<int>(R"({"n":2147483648})"), "n: invalid value: integer `2147483648`, " + i32},
        {read_n<std::int64_t>(R"({"n":18446744073709551615})"),
         "n: invalid value: integer `18446744073709551615`, expected an integer from "
         "-9223372036854775808 to 9223372036854775807"},
        {read_n<std::uint64_t>(R"({"n":18446744073709551615})"), "18446744073709551615"},
        {read_n<std::uint8_t>(R"({"n":256})"),
         "n: invalid value: integer `256`, expected an integer from 0 to 255"},
        {read_n<double>(R"({"n":3})"), "3"},
        {read_n<double>(R"({"n":0.25})"), "0.25"},
        {read_n<double>(R"({"n":1e300})"), "1e+300"},
        // A float field refuses what it cannot hold instead of turning it into infinity.
        {read_n<float>(R"({"n":1e300})"), "n: invalid value: floating point `1e+300`, " + f32},
        {read_n<float>(R"({"n":-1e39})"), "n: invalid value: floating point `-1e+39`, " + f32},
        {read_n<float>(R"({"n":0.5})"), "0.5"},
        {read_n<float>(R"({"n":18446744073709551615})"), "1.84467e+19"},
        // Not a number at all.
        {read_n<int>(R"({"n":"3"})"), "n: invalid type: string \"3\", " + i32},
        {read_n<double>(R"({"n":true})"), "n: invalid type: boolean `true`, expected a number"},
        {read_n<double>(R"({"n":null})"), "n: invalid type: null, expected a number"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want);
}

// A record with one field of each kind of presence.
struct Sample {
    std::string name;                // required
    std::optional<std::string> note; // optional: missing or null is none
    std::string mode = "plain";      // optional with a default
    bool exec = true;                // defaulted: missing keeps it, null is refused
    // The order of these calls decides which wrong field is reported, since the first failure is
    // the one kept. The calls are not guarded, so each must cope with a reader that has already
    // failed.
    void read_fields(FieldReader& r) {
        r.required("name", name);
        r.optional("note", note);
        r.optional("mode", mode);
        r.defaulted("exec", exec);
    }
};

// Gives the four fields joined by bars, or the error. What read_record answers on failure is the
// bare sentence without a key, so the wanted texts below carry no "name: " in front.
static std::string read_sample(const Json& value) {
    auto sample = read_record<Sample>(value, "struct Sample");
    if (!sample)
        return sample.error();
    return sample->name + "|" + sample->note.value_or("<none>") + "|" + sample->mode + "|" +
           (sample->exec ? "exec" : "no exec");
}

TEST(FieldReader, PresenceRulesOfEachKindOfField) {
    struct Case {
        Json value;
        std::string want;
    };
    // A brace list made up of pairs that start with a string becomes a JSON object. Null is where
    // the kinds differ: it leaves note empty and mode at "plain", but is refused for name and
    // exec. Unknown keys are ignored.
    const Case cases[] = {
        {{{"name", "a"}}, "a|<none>|plain|exec"},
        {{{"name", "a"}, {"note", nullptr}, {"mode", nullptr}}, "a|<none>|plain|exec"},
        {{{"name", "a"}, {"note", "n"}, {"mode", "m"}, {"exec", false}}, "a|n|m|no exec"},
        {{{"name", "a"}, {"unknown", 1}}, "a|<none>|plain|exec"},
        {Json::object(), "missing field `name`"},
        {{{"name", nullptr}}, "invalid type: null, expected a string"},
        {{{"name", "a"}, {"note", 5}}, "invalid type: integer `5`, expected a string"},
        {{{"name", "a"}, {"mode", Json::array()}}, "invalid type: sequence, expected a string"},
        {{{"name", "a"}, {"exec", nullptr}}, "invalid type: null, expected a boolean"},
        {{{"name", "a"}, {"exec", "false"}}, "invalid type: string \"false\", expected a boolean"},
        {Json::array(), "invalid type: sequence, expected struct Sample"},
        {Json(nullptr), "invalid type: null, expected struct Sample"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_sample(c.value), c.want) << c.value.dump();
}

// Reading goes on to exec after name has failed, and the later complaint about the integer 1 must
// not replace the stored error.
TEST(FieldReader, TheFirstFieldThatFailsDecidesAndNamesItsKey) {
    // Both `name` and `exec` are wrong: `name` is read first.
    const Json value = {{"exec", 1}};
    FieldReader reader(value, "struct Sample");
    Sample sample;
    sample.read_fields(reader);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error()->key, "name");
    EXPECT_EQ(reader.error()->message, "missing field `name`");

    // A value that is no object fails at the first field, naming it.
    const Json bytes = Json::binary({1, 2});
    FieldReader not_an_object(bytes, "a JSON object");
    std::string name;
    EXPECT_FALSE(not_an_object.required("name", name));
    EXPECT_EQ(not_an_object.error()->key, "name");
    // The key belongs to the first field asked for, while the sentence is about the whole value
    // and ends with the description given to the constructor.
    EXPECT_EQ(not_an_object.error()->message, "invalid type: byte array, expected a JSON object");
}

struct Outer {
    Sample inner;
    void read_fields(FieldReader& r) { r.required("inner", inner); }
};

// The reported key is inner, not exec: the message explains what was wrong inside, but the name of
// the inner field is not passed on.
TEST(FieldReader, ANestedRecordsErrorIsItsOwnSentenceUnderTheOuterKey) {
    const Json value = {{"inner", {{"name", "a"}, {"exec", 0}}}};
    FieldReader reader(value, "a JSON object");
    Outer outer;
    outer.read_fields(reader);
    ASSERT_FALSE(reader);
    EXPECT_EQ(reader.error()->key, "inner");
    EXPECT_EQ(reader.error()->message, "invalid type: integer `0`, expected a boolean");
}

// A variant is either a bare string or a map with one key whose value is null, and the answer is
// its position in kNames, so "high" gives 1. Names are case-sensitive. The name is checked before
// the value under it: {"mid":1} is refused for its name, {"low":1} for its integer.
TEST(UnitVariant, NamesAndRefusals) {
    static constexpr std::string_view kNames[] = {"low", "high"};
    struct Case {
        Json value;
        std::string want; // the index, or the sentence
    };
    const Case cases[] = {
        {"high", "1"},
        {{{"low", nullptr}}, "0"},
        {"High", "unknown variant `High`, expected `low` or `high`"},
        {{{"mid", 1}}, "unknown variant `mid`, expected `low` or `high`"},
        {{{"low", 1}}, "invalid type: integer `1`, expected unit variant"},
        {Json::object(), "invalid value: map, expected map with a single key"},
        {{{"low", nullptr}, {"high", nullptr}},
         "invalid value: map, expected map with a single key"},
        {2.5, "invalid type: floating point `2.5`, expected string or map"},
    };
    for (const auto& c : cases) {
        auto index = read_unit_variant(c.value, kNames);
        EXPECT_EQ(index ? std::to_string(*index) : index.error(), c.want) << c.value.dump();
    }
}
