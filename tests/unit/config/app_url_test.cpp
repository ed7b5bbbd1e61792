/*
 * Checks where the program's addresses, update source, identity and data folder come from, and
 * when the environment may change them. The address and update tests compare values before and
 * after setting variables, with expectations chosen by the same build macros that allow an
 * override. The remaining tests compare the built-in identity with fixed values and try the data
 * folder and version rules on made-up input.
 */
#include "config/app_url.hpp"
#include "config/build_settings.hpp"
#include "config/context.hpp"
#include "config/update_source.hpp"
#include "test_support/scoped_env.hpp"

#include <gtest/gtest.h>

using namespace corvantile;

TEST(AppUrl, TextThatDoesNotParseFallsBackWithItsLogLine) {
    struct Case {
        const char* text;
        const char* logged; // empty: nothing logged
        const char* result;
    };
    const Case cases[] = {
        {"https://staging.example.com", "", "https://staging.example.com/"},
        {"http://127.0.0.1:5173", "", "http://127.0.0.1:5173/"},
        {"not a url",
         "CORVANTILE_APP_URL not a url is not a valid URL (relative URL without a base); using "
         "https://app.example.com",
         "https://app.example.com/"},
        {"https://:99",
         "CORVANTILE_APP_URL https://:99 is not a valid URL (empty host); using "
         "https://app.example.com",
         "https://app.example.com/"},
    };
    for (const auto& c : cases) {
        // Lines are appended, so a message logged twice would not match the expected text.
        std::string logged;
        Url url = app_url_from(c.text, "https://app.example.com",
                               [&](const std::string& line) { logged += line; });
        EXPECT_EQ(logged, c.logged) << c.text;
        EXPECT_EQ(url.to_string(), c.result) << c.text;
    }
}

// The first reading is taken before the variable is set, and the second must equal it. The origin
// check then ties the address in use to the production one.
TEST(AppUrl, EnvironmentChangesNothing) {
    const std::string before = app_url().to_string();
    test_support::ScopedEnv elsewhere("CORVANTILE_APP_URL", "https://elsewhere.example.net");
    EXPECT_EQ(app_url().to_string(), before);
    EXPECT_EQ(app_origin(), production_url().origin());
}

// Only a build made for the GUI tests lets the environment name the production address.
TEST(AppUrl, OnlyATestOriginBuildTakesTheProductionAddressFromTheEnvironment) {
    const std::string built = production_url().to_string();
    // If the built address were already the test one, the comparisons below would hold whether or
    // not the variable was read.
    ASSERT_NE(built, "https://127.0.0.1:1/");
    test_support::ScopedEnv fixture_server("CORVANTILE_TEST_PRODUCTION_URL", "https://127.0.0.1:1");
#ifdef CORVANTILE_TEST_ORIGIN_OVERRIDE
    const std::string expected = "https://127.0.0.1:1/";
#else
    const std::string expected = built;
#endif
    EXPECT_EQ(production_url().to_string(), expected);
    EXPECT_EQ(app_url().to_string(), expected);
    EXPECT_EQ(Url::parse(app_address_text())->to_string(), expected);
}

// Only a build made for the update round trip lets the environment name the update host, its
// certificate and the signing key; each variable replaces its own value and no other.
TEST(UpdateSource, OnlyATestUpdateBuildTakesTheAddressKeyAndCertificateFromTheEnvironment) {
    // Establishes the starting point with no variable set: the build's endpoint and key, and an
    // empty certificate path.
    ASSERT_EQ(update_source().endpoint, build::kUpdateEndpoint);
    ASSERT_EQ(update_source().public_key, build::kUpdatePubkey);
    ASSERT_EQ(update_source().ca_file, "");
    {
        // The inner scope ends this override before the key and certificate are set, so the later
        // endpoint check shows that those two leave it alone.
        test_support::ScopedEnv endpoint("CORVANTILE_TEST_UPDATE_ENDPOINT",
                                         "https://127.0.0.1:1/latest.json");
        const auto source = update_source();
#ifdef CORVANTILE_TEST_UPDATE_OVERRIDE
        EXPECT_EQ(source.endpoint, "https://127.0.0.1:1/latest.json");
#else
        EXPECT_EQ(source.endpoint, build::kUpdateEndpoint);
#endif
        EXPECT_EQ(source.public_key, build::kUpdatePubkey);
        // The context is built while the variable is set, so it must list the same endpoint that
        // update_source() just gave.
        EXPECT_EQ(build_app_context().update_endpoints(),
                  std::vector<std::string>{source.endpoint});
    }
    test_support::ScopedEnv key("CORVANTILE_TEST_UPDATE_PUBKEY", "a test key");
    test_support::ScopedEnv ca("CORVANTILE_TEST_UPDATE_CA_FILE", "/a/cert.pem");
    const auto source = update_source();
    EXPECT_EQ(source.endpoint, build::kUpdateEndpoint);
#ifdef CORVANTILE_TEST_UPDATE_OVERRIDE
    EXPECT_EQ(source.public_key, "a test key");
    EXPECT_EQ(source.ca_file, "/a/cert.pem");
#else
    EXPECT_EQ(source.public_key, build::kUpdatePubkey);
    EXPECT_EQ(source.ca_file, "");
#endif
}

TEST(AppContext, HoldsTheBuiltInIdentityAndPluginSettings) {
    const AppContext ctx = build_app_context();
    EXPECT_EQ(ctx.config.product_name, "Corvantile");
    // The version is also checked as three numbers further down, so raising it means changing both
    // places.
    EXPECT_EQ(ctx.config.version, "0.9.13");
    EXPECT_EQ(ctx.config.identifier, "com.corvantile.desktop");
    EXPECT_EQ(ctx.deep_link_schemes(), std::vector<std::string>{"corvantile"});
    // The count is asserted first because the next lines index element 0.
    ASSERT_EQ(ctx.update_endpoints().size(), 1u);
    EXPECT_TRUE(ctx.update_endpoints()[0].starts_with("https://"));
    EXPECT_TRUE(ctx.update_endpoints()[0].ends_with("/latest.json"));
    EXPECT_EQ(ctx.update_pubkey().size(), 152u);
    EXPECT_EQ(ctx.package.major, 0);
    EXPECT_EQ(ctx.package.minor, 9);
    EXPECT_EQ(ctx.package.patch, 13);
    EXPECT_EQ(ctx.package.package_name, "corvantile-desktop");
    EXPECT_EQ(ctx.config.development_address.origin(), app_origin());
}

TEST(AppContext, DataFolderIsNamedByTheIdentifier) {
    // Builds a lookup function over a map, which stands in for the real environment. The inner
    // lambda holds its own copy of vars, since it is used after env has returned.
    auto env = [](std::map<std::string, std::string> vars) {
        return [vars](const char* n) -> std::optional<std::string> {
            auto it = vars.find(n);
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        };
    };
    EXPECT_EQ(app_data_folder(env({{"HOME", "/h"}})), "/h/.local/share/com.corvantile.desktop");
    EXPECT_EQ(app_data_folder(env({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}})),
              "/d/com.corvantile.desktop");
    EXPECT_EQ(app_data_folder(env({})), std::nullopt);
    // HOME is required even when XDG_DATA_HOME would supply the folder, and an empty HOME counts
    // as none.
    EXPECT_EQ(app_data_folder(env({{"HOME", ""}, {"XDG_DATA_HOME", "/d"}})), std::nullopt);
}

// Accepts exactly three numbers without leading zeros. A suffix such as -beta is refused too,
// although the semantic versioning standard allows it.
TEST(AppContext, SemanticVersions) {
    EXPECT_TRUE(parse_semver("0.9.13"));
    for (const char* bad : {"0.9", "0.9.13.1", "01.2.3", "a.b.c", "1.2.3-beta", "", "1..3"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}
