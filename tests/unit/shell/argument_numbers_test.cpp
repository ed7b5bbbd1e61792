/*
 * Checks how a numeric command argument is converted to the C++ type that asks for it. The helper
 * parses a small JSON object, builds a CommandCall around it and returns either the decoded value
 * as text or the error's sentence, so one string comparison covers both outcomes.
 */
#include "base/command_call.hpp"

#include <gtest/gtest.h>

#include <cstdint>

using namespace corvantile;

namespace {
// The answer of decoding argument "n" as T: the value as text, or the error sentence.
template <class T> std::string decode_n(const char* args_text) {
    // The call is handed the address of this object, so it has to be a local that lives as long as
    // the call.
    const Json args = Json::parse(args_text);
    CommandCall call("ui_sound_play", &args, "", {}, nullptr);
    try {
        // For float and double std::to_string prints six decimals, so 3 comes back as 3.000000.
        return std::to_string(call.required<T>("n"));
    } catch (const ArgumentError& e) {
        return e.sentence;
    }
}
} // namespace

TEST(ArgumentNumbers, APageNumberMustFitTheArgumentsType) {
    const std::string prefix = "invalid args `n` for command `ui_sound_play`: ";
    EXPECT_EQ(decode_n<std::uint32_t>(R"({"n":7})"), "7");
    EXPECT_EQ(decode_n<std::uint32_t>(R"({"n":-1})"), prefix + "expected an integer from 0 to 4294967295");
    // 4294967296 is 2^32, one past the largest value; a plain cast would wrap it to 0.
    EXPECT_EQ(decode_n<std::uint32_t>(R"({"n":4294967296})"),
              prefix + "expected an integer from 0 to 4294967295");
    EXPECT_EQ(decode_n<std::uint32_t>(R"({"n":1.5})"), prefix + "expected an integer from 0 to 4294967295");
    EXPECT_EQ(decode_n<int>(R"({"n":-7})"), "-7");
    // A fraction is refused, not cut down to 2.
    EXPECT_EQ(decode_n<int>(R"({"n":2.9})"), prefix + "expected an integer from -2147483648 to 2147483647");
    EXPECT_EQ(decode_n<int>(R"({"n":1e300})"), prefix + "expected an integer from -2147483648 to 2147483647");
    EXPECT_EQ(decode_n<int>(R"({"n":2147483648})"),
              prefix + "expected an integer from -2147483648 to 2147483647");
    // This is 2^64 - 1, which a cast to a signed 64-bit integer would turn into -1.
    EXPECT_EQ(decode_n<std::int64_t>(R"({"n":18446744073709551615})"),
              prefix + "expected an integer from -9223372036854775808 to 9223372036854775807");
    EXPECT_EQ(decode_n<double>(R"({"n":3})"), "3.000000");
    EXPECT_EQ(decode_n<double>(R"({"n":0.25})"), "0.250000");
    // A float is range-checked like an integer: a double beyond its range does not convert.
    const std::string float_range = "expected a number from -3.4028235e+38 to 3.4028235e+38";
    EXPECT_EQ(decode_n<float>(R"({"n":0.5})"), "0.500000");
    EXPECT_EQ(decode_n<float>(R"({"n":-3})"), "-3.000000");
    // Range is checked, not precision: the nearest float is 2^64, one more than the argument, and
    // that rounding is accepted.
    EXPECT_EQ(decode_n<float>(R"({"n":18446744073709551615})"), std::to_string(1.8446744e19f));
    EXPECT_EQ(decode_n<float>(R"({"n":1e300})"), prefix + float_range);
    EXPECT_EQ(decode_n<float>(R"({"n":-3.5e38})"), prefix + float_range);
    EXPECT_EQ(decode_n<double>(R"({"n":1e300})"), std::to_string(1e300));
    // Not a number at all: the reader's own type error.
    EXPECT_NE(decode_n<int>(R"({"n":"3"})").find("type must be number"), std::string::npos);
}
