/*
 * Checks how a link with the application's own scheme is turned into a page address and the script
 * that takes the page there. decide_deep_link looks at the whole list of links, accepts one exact
 * host and path, and joins the path and query to the given origin. The script must carry that
 * address as one JSON string, whatever characters the link held.
 */
#include "base/json.hpp"
#include "navigation/deep_link.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

const std::string kOrigin = "https://app.workspace.test";

// The query is carried over as it was written: "code=a%20b" is not decoded and a lone "?" stays,
// while the fragment is dropped. The scheme matches in either case, but host and path do not. In
// the last rows a bad first link is not skipped in favour of the second, and one entry that is no
// URL rejects the whole list.
TEST(DeepLink, HostPathAndQuery) {
    struct Case {
        std::vector<std::string> links;
        std::optional<std::string> target;
    };
    const std::vector<Case> cases = {
        {{"corvantile://auth/callback?code=1"}, kOrigin + "/auth/callback?code=1"},
        {{"corvantile://auth/callback?a=1&b=2"}, kOrigin + "/auth/callback?a=1&b=2"},
        {{"corvantile://auth/callback"}, kOrigin + "/auth/callback"},
        {{"corvantile://auth/callback?"}, kOrigin + "/auth/callback?"},
        {{"corvantile://auth/callback?code=a%20b#frag"}, kOrigin + "/auth/callback?code=a%20b"},
        // Only the application's own scheme: a launch may carry any argument.
        {{"CORVANTILE://auth/callback?x=1"}, kOrigin + "/auth/callback?x=1"},
        {{"other://auth/callback?x=1"}, std::nullopt},
        {{"https://auth/callback?code=1"}, std::nullopt},
        {{"file:///auth/callback"}, std::nullopt},
        {{"corvantile-local://auth/callback?x=1"}, std::nullopt},
        // Host and path are exact.
        {{"corvantile://auth/callback/"}, std::nullopt},
        {{"corvantile://Auth/callback"}, std::nullopt},
        {{"corvantile://auth/Callback"}, std::nullopt},
        {{"corvantile://auth/login?code=1"}, std::nullopt},
        {{"corvantile://auth"}, std::nullopt},
        {{"corvantile:auth/callback"}, std::nullopt},
        // Only the first link counts.
        {{"corvantile://auth/callback?n=1", "corvantile://auth/callback?n=2"},
         kOrigin + "/auth/callback?n=1"},
        {{"corvantile://auth/login", "corvantile://auth/callback?n=2"}, std::nullopt},
        // A request holding anything that is not a URL is ignored.
        {{"corvantile://auth/callback?n=1", "not a url"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.links.empty() ? "(none)" : c.links.front());
        auto action = decide_deep_link(c.links, kOrigin);
        // This has to stop the test on a mismatch, because the target is dereferenced below on the
        // strength of it.
        ASSERT_EQ(action.has_value(), c.target.has_value());
        if (action) {
            EXPECT_EQ(action->target, *c.target);
            EXPECT_EQ(action->script, location_replace_script(*c.target));
        }
    }
}

// The origin is used as given, with its scheme and port, so a link works against a local server
// too.
TEST(DeepLink, DevelopmentOriginKeepsItsPort) {
    auto action = decide_deep_link({"corvantile://auth/callback?code=1"}, "http://127.0.0.1:5173");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->target, "http://127.0.0.1:5173/auth/callback?code=1");
    EXPECT_EQ(action->script,
              "window.location.replace(\"http://127.0.0.1:5173/auth/callback?code=1\");");
}

// Once the C++ escapes are resolved, the query holds a real double quote, a closing parenthesis
// and a backslash.
TEST(DeepLink, QuotesAndBackslashesCannotEndTheScriptString) {
    auto action = decide_deep_link({"corvantile://auth/callback?a=\");alert(1);//&b=\\x"}, kOrigin);
    ASSERT_TRUE(action);
    const std::string& script = action->script;
    const std::string prefix = "window.location.replace(";
    const std::string suffix = ");";
    ASSERT_TRUE(script.starts_with(prefix) && script.ends_with(suffix)) << script;
    // Cuts off the call around the argument. If a quote had ended the string early, the rest would
    // not parse as a single JSON value.
    const std::string literal =
        script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
    // The argument is exactly one JSON string, and it decodes to the target.
    auto parsed = parse_strict(literal);
    ASSERT_TRUE(parsed.ok()) << literal;
    ASSERT_TRUE(parsed->is_string());
    EXPECT_EQ(parsed->get<std::string>(), action->target);
    // Shows that the backslash really reached the target, so the check above had something to
    // escape.
    EXPECT_NE(action->target.find('\\'), std::string::npos);

    // The same for a text that is no address: the quote and the backslash gain a backslash each,
    // and the line break becomes the two characters \n.
    EXPECT_EQ(location_replace_script("a\"b\\c\n"), "window.location.replace(\"a\\\"b\\\\c\\n\");");
}

} // namespace
} // namespace corvantile
