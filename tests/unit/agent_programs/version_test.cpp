#include "agent_programs/version.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace corvantile {
namespace {

struct VersionCase {
    const char* text;
    std::optional<Version> expected;
};

// Names the case by its text, so the test's name stays the same from build to build.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << nlohmann::json(std::string(c.text))
               .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

class ParseVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(ParseVersion, ReadsTheFirstWord) {
    EXPECT_EQ(parse_version(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseVersion,
    testing::Values(
        VersionCase{"2.1.223 (Claude Code)", Version{2, 1, 223}},
        VersionCase{"  \t\n2.1.9\n", Version{2, 1, 9}},
        // U+3000 IDEOGRAPHIC SPACE and U+0085 NEXT LINE are white space too.
        VersionCase{"\u30001.0.0\u0085tail", Version{1, 0, 0}},
        VersionCase{"1.2.3.4", Version{1, 2, 3}}, VersionCase{"1.2.3.x", Version{1, 2, 3}},
        VersionCase{"2.1", std::nullopt}, VersionCase{"2.1.", std::nullopt},
        VersionCase{"codex-cli 0.134.0", std::nullopt}, VersionCase{"v1.2.3", std::nullopt},
        VersionCase{"0.1.0-beta", std::nullopt},
        VersionCase{"1.2.4294967295", Version{1, 2, 4294967295u}},
        VersionCase{"1.2.4294967296", std::nullopt}, VersionCase{"+2.1.3", Version{2, 1, 3}},
        VersionCase{"2.+1.+3", Version{2, 1, 3}}, VersionCase{"2.++1.3", std::nullopt},
        VersionCase{"2.-1.3", std::nullopt}, VersionCase{"1..2", std::nullopt},
        VersionCase{"", std::nullopt}, VersionCase{"   ", std::nullopt},
        VersionCase{"007.08.0009", Version{7, 8, 9}}, VersionCase{"1.2.3\xff", std::nullopt}));

class ScanVersion : public testing::TestWithParam<VersionCase> {};

TEST_P(ScanVersion, ReadsTheFirstLineWordByWord) {
    EXPECT_EQ(scan_version(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanVersion,
    testing::Values(
        VersionCase{"codex-cli 0.134.2", Version{0, 134, 2}},
        VersionCase{"tool v2.1.223-beta (build 7)", Version{2, 1, 223}},
        VersionCase{"2.0.1+local.5", Version{2, 0, 1}}, VersionCase{"v1.2.3", Version{1, 2, 3}},
        // One "v" only, and only at the start of the word.
        VersionCase{"vv1.2.3", std::nullopt}, VersionCase{"x v1.2.3v", std::nullopt},
        // The first word that reads wins; later words are not looked at.
        VersionCase{"grok 0.9 1.4.0 2.0.0", Version{1, 4, 0}},
        VersionCase{"1.2.3.4-rc1", Version{1, 2, 3}},
        // The cut comes before the first "-" or "+", whichever is first.
        VersionCase{"1.2-3.4", std::nullopt}, VersionCase{"-1.2.3", std::nullopt},
        VersionCase{"v", std::nullopt},
        // Only the first line is read.
        VersionCase{"fake agent\n2.1.223", std::nullopt}, VersionCase{"\n0.134.0", std::nullopt},
        VersionCase{"0.134.0\r\nsecond 9.9.9", Version{0, 134, 0}},
        VersionCase{"\xff\xfe 3.2.1", Version{3, 2, 1}}, VersionCase{"", std::nullopt},
        // A program name before a slash (Oh My Pi prints "omp/18.2.3") is not the version.
        VersionCase{"omp/18.2.3", Version{18, 2, 3}},
        VersionCase{"omp/18.2.3\n", Version{18, 2, 3}},
        VersionCase{"pkg/sub/v1.4.0-rc1 linux", Version{1, 4, 0}},
        VersionCase{"omp/", std::nullopt}, VersionCase{"1.2.3/", std::nullopt}));

TEST(Version, ComparesNumbersNotText) {
    EXPECT_LT(*parse_version("2.1.9"), *parse_version("2.1.10"));
    EXPECT_LT(*parse_version("1.99.99"), *parse_version("2.0.0"));
    EXPECT_EQ(*parse_version("2.1.0"), *parse_version("2.1.0.7"));
}

} // namespace
} // namespace corvantile
