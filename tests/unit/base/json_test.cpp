#include "base/json.hpp"

#include <gtest/gtest.h>

using namespace corvantile;

TEST(StrictJson, RefusesWhatPageInputMustNotCarry) {
    struct Case {
        const char* text;
        bool ok;
        const char* error_part;
    };
    const Case cases[] = {
        {R"({"a":1,"b":{"a":2}})", true, ""},
        {R"({"a":1,"a":2})", false, "duplicate field `a`"},
        {R"({"x":{"k":1,"k":1}})", false, "duplicate field `k`"},
        {R"([{"k":1},{"k":2}])", true, ""}, // equal keys in sibling objects are fine
        {R"({"a":1} x)", false, "syntax error"},
        {R"({"a":1}   )", true, ""},
        {R"("\ud800")", false, "surrogate"},
        {"\"\xff\"", false, "invalid"},
        {"", false, "syntax error"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_strict(c.text);
        EXPECT_EQ(parsed.ok(), c.ok) << c.text;
        if (!c.ok && !parsed.ok()) {
            EXPECT_NE(parsed.error().find(c.error_part), std::string::npos)
                << c.text << " -> " << parsed.error();
        }
    }
}

TEST(StrictJson, KeepsIntegerKindsApart) {
    auto parsed = parse_strict(R"({"u":18446744073709551615,"i":-1,"f":1.5})");
    ASSERT_TRUE(parsed.ok());
    EXPECT_TRUE((*parsed)["u"].is_number_unsigned());
    EXPECT_EQ((*parsed)["u"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_TRUE((*parsed)["i"].is_number_integer());
    EXPECT_TRUE((*parsed)["f"].is_number_float());
}

TEST(JsonWriting, FreeValuesSortKeysRecordsKeepOrderBadUtf8NeverThrows) {
    Json free_value = {{"zeta", 1}, {"alpha", 2}, {"Beta", 3}};
    EXPECT_EQ(to_compact(free_value), R"({"Beta":3,"alpha":2,"zeta":1})");
    OrderedJson record;
    record["zeta"] = 1;
    record["alpha"] = 2;
    EXPECT_EQ(to_compact(record), R"({"zeta":1,"alpha":2})");
    EXPECT_EQ(to_compact(Json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
    EXPECT_EQ(to_pretty(Json{{"a", 1}}), "{\n  \"a\": 1\n}");
}
