/*
 * Pins what the JSON layer accepts, how it words refusals and how it writes values back. Strict
 * parsing answers with a value or a sentence, lenient parsing with a value that may be discarded,
 * and both refuse text nested past a shared limit. That limit protects later steps too, because
 * copying and writing recurse with the depth of the value.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

using namespace corvantile;

TEST(StrictJson, RefusesWhatPageInputMustNotCarryInItsOwnWords) {
    struct Case {
        const char* text;
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {R"({"a":1,"b":{"a":2}})", ""},
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"x":{"k":1,"k":1}})", "duplicate field `k`"},
        {R"([{"k":1},{"k":2}])", ""}, // equal keys in sibling objects are fine
        {R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {"[1,2]\n 3", "trailing characters at line 2 column 2"},
        {R"({"a":1}   )", ""},
        {R"({"a":1)", "unexpected end of input"},
        {"", "unexpected end of input"},
        {R"({"a":1,})", "invalid JSON at line 1 column 8"},
        {R"("\ud800")", "invalid string at line 1 column 8"},
        {"\"\xff\"", "invalid string at line 1 column 2"},
        {"{\"a\":\"b\nc\"}", "invalid string at line 1 column 8"},
        // An escaped quote does not end the string.
        {R"(["\"", "\ud800"])", "invalid string at line 1 column 15"},
        {"1e400", "number out of range"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_strict(c.text);
        EXPECT_EQ(parsed ? std::string() : parsed.error(), c.error) << c.text;
    }
}

// 18446744073709551615 is the largest unsigned 64-bit integer. Passing through a signed integer or
// a double would change it, so the kind is checked along with the value.
TEST(StrictJson, KeepsIntegerKindsApart) {
    auto parsed = parse_strict(R"({"u":18446744073709551615,"i":-1,"f":1.5})");
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE((*parsed)["u"].is_number_unsigned());
    EXPECT_EQ((*parsed)["u"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_TRUE((*parsed)["i"].is_number_integer());
    EXPECT_TRUE((*parsed)["f"].is_number_float());
}

// Keys sort by byte value, which puts "Beta" before "alpha". The byte 0xff can't occur in UTF-8
// and is written as U+FFFD, the bytes EF BF BD.
TEST(JsonWriting, FreeValuesSortKeysRecordsKeepOrderBadUtf8NeverThrows) {
    Json free_value = {{"zeta", 1}, {"alpha", 2}, {"Beta", 3}};
    EXPECT_EQ(to_compact(free_value), R"({"Beta":3,"alpha":2,"zeta":1})");
    OrderedJson record;
    record["zeta"] = 1;
    record["alpha"] = 2;
    EXPECT_EQ(to_compact(record), R"({"zeta":1,"alpha":2})");
    // The literals are split because a hex escape takes in as many hex digits as follow, and b is
    // one.
    EXPECT_EQ(to_compact(Json(std::string("a\xff"
                                          "b"))),
              "\"a\xEF\xBF\xBD"
              "b\"");
    EXPECT_EQ(to_pretty(Json{{"a", 1}}), "{\n  \"a\": 1\n}");
}

TEST(JsonDepth, TextNestedPastTheLimitIsRefusedBeforeItIsParsed) {
    auto nested = [](std::size_t depth, const std::string& inner = "") {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    struct Case {
        const char* what;
        std::string text;
        bool too_deep;
    };
    const Case cases[] = {
        {"at the limit", nested(kMaxJsonDepth), false},
        {"one past the limit", nested(kMaxJsonDepth + 1), true},
        {"objects count as levels",
         [] {
             std::string text;
             // Runs kMaxJsonDepth + 1 times, one level past the limit, and the closing braces
             // below match that count.
             for (std::size_t i = 0; i <= kMaxJsonDepth; ++i)
                 text += "{\"a\":";
             text += "1";
             return text + std::string(kMaxJsonDepth + 1, '}');
         }(),
         true},
        {"brackets inside a string do not count", "[\"" + std::string(100'000, '[') + "\\\"[\"]",
         false},
        {"siblings do not add up",
         "[" + nested(kMaxJsonDepth - 1) + "," + nested(kMaxJsonDepth - 1) + "]", false},
        {"100,000 levels", nested(100'000), true},
        {"100,000 levels never closed", std::string(100'000, '{'), true},
    };
    for (const auto& c : cases) {
        // The depth is judged on the raw text, so 100,000 braces that are never closed are
        // reported as too deep and not as an unexpected end.
        EXPECT_EQ(nests_deeper_than(c.text, kMaxJsonDepth), c.too_deep) << c.what;
        auto strict = parse_strict(c.text);
        if (c.too_deep) {
            EXPECT_EQ(strict ? std::string() : strict.error(), "nested deeper than 512 levels")
                << c.what;
            EXPECT_TRUE(parse_lenient(c.text).is_discarded()) << c.what;
        } else {
            EXPECT_TRUE(strict.ok()) << c.what;
            // What passed can be copied and written (both recurse once per level).
            Json copy = parse_lenient(c.text);
            EXPECT_FALSE(copy.is_discarded()) << c.what;
            EXPECT_EQ(to_compact(copy), to_compact(*strict)) << c.what;
        }
    }
}
