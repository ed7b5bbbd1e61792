/*
 * Checks the UTF-8 helpers for cutting, trimming, validating, repairing and escaping text. Inputs
 * are spelled as raw bytes, so each case fixes the exact sequence at a boundary or an error.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

using namespace corvantile;

TEST(Utf8, CutsFallOnCharacterBoundaries) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a é € 😀 (1+2+3+4 bytes)
    struct Case {
        size_t max;
        size_t expect;
    };
    // A limit inside a character backs up to that character's start: 5 falls within the three
    // bytes of €, so 3 bytes stay, and 9 is one short of the emoji's end, so 6 stay.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 1}, Case{3, 3}, Case{5, 3}, Case{6, 6},
                   Case{9, 6}, Case{10, 10}, Case{99, 10}})
        EXPECT_EQ(utf8::cut_bytes(text, c.max).size(), c.expect) << c.max;
    EXPECT_EQ(utf8::count_chars(text), 4u);
    EXPECT_EQ(utf8::cut_chars(text, 2), "a\xC3\xA9");
    EXPECT_EQ(utf8::cut_chars(text, 9), text);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceOnly) {
    // NBSP, ideographic space, line separator and ASCII space around the text; the zero-width
    // space (U+200B) is not White_Space and stays.
    EXPECT_EQ(utf8::trim("\xC2\xA0\xE3\x80\x80 hi there\xE2\x80\xA8\t"), "hi there");
    EXPECT_EQ(utf8::trim("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
    EXPECT_EQ(utf8::trim(" \n "), "");
    EXPECT_EQ(utf8::trim(""), "");
}

TEST(Utf8, ValidatesAndReplacesIllFormedBytes) {
    struct Case {
        std::string in;
        bool valid;
        std::string lossy;
    };
    // One U+FFFD stands for each byte that cannot belong to a sequence, so ED A0 80 gives three.
    // E2 82 is a sound beginning that merely stops early, so both bytes together give one.
    const Case cases[] = {
        {"plain", true, "plain"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xF4\x90\x80\x80", false,
         "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
        {"\xE2\x82", false, "\xEF\xBF\xBD"},                  // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::is_valid(c.in), c.valid) << c.in;
        EXPECT_TRUE(utf8::is_valid(utf8::lossy(c.in)));
        EXPECT_EQ(utf8::lossy(c.in), c.lossy) << c.in;
    }
}

TEST(Utf8, EscapesControlsAndBackslashesAndKeepsTheRest) {
    using namespace std::string_literals;
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"detect_claude", "detect_claude"},
        {"a\0b"s, "a\\u0000b"},
        {"\0"s, "\\u0000"},
        {"line\nforged", "line\\u000aforged"},
        {"tab\there\x1f\x7f", "tab\\u0009here\\u001f\\u007f"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xC3\xA9 \xE2\x80\xA8", "caf\xC3\xA9 \xE2\x80\xA8"}, // not C0: kept
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8::escape_controls(c.in), c.out) << c.out;
}
