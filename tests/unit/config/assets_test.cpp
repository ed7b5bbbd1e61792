/*
 * Checks how a request path becomes an asset key and how a key yields a file's bytes. The two
 * steps chain: asset_key_for_path gives a key, and lookup_asset gives the bytes or nothing.
 * Expected contents are read from the tree under CORVANTILE_SOURCE_DIR, so the sources must be
 * present when the tests run.
 */
#include "config/assets.hpp"

#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace corvantile;

TEST(Assets, BothFilesComeBackByteForByte) {
    struct Case {
        const char* key;
        const char* source;
    };
    const Case cases[] = {
        {"/index.html", "/config/assets/index.html"},
        {"/fonts/inter-latin-wght-normal.woff2",
         "/config/assets/fonts/inter-latin-wght-normal.woff2"},
    };
    for (const auto& c : cases) {
        auto bytes = lookup_asset(c.key);
        ASSERT_TRUE(bytes) << c.key;
        const std::string expected =
            test_support::read_file(std::string(CORVANTILE_SOURCE_DIR) + c.source);
        // An empty expectation would match an empty asset and prove nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), expected) << c.key;
    }
}

TEST(Assets, OtherKeysAreAbsent) {
    // Keys match exactly: letter case, the leading slash and a trailing space count, and dot
    // segments are not resolved.
    for (const char* key : {"index.html", "/index.htm", "/INDEX.HTML", "/", "",
                            "/fonts/inter-latin-wght-normal.woff2 ", "/../index.html"})
        EXPECT_FALSE(lookup_asset(key)) << key;
}

TEST(Assets, TheRootOfTheLocalOriginIsTheStartPage) {
    struct Case {
        const char* path;
        const char* key;
    };
    // Just "/" and the empty path are rewritten. "//" and unknown paths pass through unchanged, so
    // a miss shows up in the lookup.
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/fonts/inter-latin-wght-normal.woff2", "/fonts/inter-latin-wght-normal.woff2"},
        {"//", "//"},
        {"/missing", "/missing"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asset_key_for_path(c.path), c.key) << c.path;
    EXPECT_TRUE(lookup_asset(asset_key_for_path("/")));
}

TEST(Assets, StartPageFetchesNothingButItsFontAndRunsNoScript) {
    auto bytes = lookup_asset("/index.html");
    ASSERT_TRUE(bytes);
    const std::string page(bytes->begin(), bytes->end());
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("Connecting to Corvantile\u2026"), std::string::npos);
    EXPECT_NE(page.find("url(\"fonts/inter-latin-wght-normal.woff2\")"), std::string::npos);
    // Both searches give a first position, so they agree when the first "http" begins the
    // namespace, or when the page has neither.
    EXPECT_EQ(page.find("http"), page.find("http://www.w3.org/2000/svg")); // only the SVG namespace
}
