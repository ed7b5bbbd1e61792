/*
 * Checks that a version text is read strictly as major.minor.patch, that versions compare number
 * by number, and that a version writes itself back as text. Both tables go through
 * parse_release_version: one compares its result directly, the other parses two texts and compares
 * the values.
 */
#include "updates/release_version.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

struct ParseCase {
    const char* text;
    // Empty means the text must be refused.
    std::optional<ReleaseVersion> expected;
};

class ParseVersion : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersion, ReadsOnlyThreeDecimalNumbers) {
    // Optionals are equal when both are empty or both hold equal values, so one comparison covers
    // accepted and refused rows.
    EXPECT_EQ(parse_release_version(GetParam().text), GetParam().expected) << GetParam().text;
}

// 4294967295 is the largest unsigned 32-bit value; one more must be refused, not wrapped to 0. A
// lone "0" is a number, but "01" and "03" are refused for their leading zero.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseVersion,
    ::testing::Values(ParseCase{"0.9.13", ReleaseVersion{0, 9, 13}},
                      ParseCase{"1.2.3", ReleaseVersion{1, 2, 3}},
                      ParseCase{"0.0.0", ReleaseVersion{0, 0, 0}},
                      ParseCase{"4294967295.0.1", ReleaseVersion{4294967295u, 0, 1}},
                      ParseCase{"4294967296.0.1", std::nullopt}, ParseCase{"1.2", std::nullopt},
                      ParseCase{"1.2.3.4", std::nullopt}, ParseCase{"1..3", std::nullopt},
                      ParseCase{"1.2.", std::nullopt}, ParseCase{"v1.2.3", std::nullopt},
                      ParseCase{"1.2.3-beta", std::nullopt}, ParseCase{"1.2.3+build", std::nullopt},
                      ParseCase{"01.2.3", std::nullopt}, ParseCase{"1.2.03", std::nullopt},
                      ParseCase{"+1.2.3", std::nullopt}, ParseCase{"-1.2.3", std::nullopt},
                      ParseCase{" 1.2.3", std::nullopt}, ParseCase{"1.2.3 ", std::nullopt},
                      ParseCase{"1.2.3/..", std::nullopt}, ParseCase{"", std::nullopt}));

struct NewerCase {
    const char* candidate;
    const char* running;
    bool newer;
};

class CompareVersions : public ::testing::TestWithParam<NewerCase> {};

TEST_P(CompareVersions, ComparesEachNumberNumerically) {
    const auto candidate = parse_release_version(GetParam().candidate);
    const auto running = parse_release_version(GetParam().running);
    // Dereferencing an empty optional is undefined, so both texts have to parse first.
    ASSERT_TRUE(candidate && running);
    EXPECT_EQ(*candidate > *running, GetParam().newer)
        << GetParam().candidate << " against " << GetParam().running;
}

// Comparing as text would put "0.10.0" before "0.9.13", because "1" sorts before "9". In "0.9.100"
// against "0.10.0" the middle number decides, 9 < 10, and the 100 no longer counts. Equal versions
// are not newer.
INSTANTIATE_TEST_SUITE_P(
    Table, CompareVersions,
    ::testing::Values(NewerCase{"0.9.14", "0.9.13", true}, NewerCase{"0.10.0", "0.9.13", true},
                      NewerCase{"1.0.0", "0.99.99", true}, NewerCase{"0.9.13", "0.9.13", false},
                      NewerCase{"0.9.9", "0.9.13", false}, NewerCase{"0.9.100", "0.10.0", false},
                      NewerCase{"0.8.20", "0.9.13", false}));

TEST(ReleaseVersion, WritesBackTheTextItWasReadFrom) {
    EXPECT_EQ(parse_release_version("10.0.7")->to_string(), "10.0.7");
}

} // namespace
} // namespace corvantile
