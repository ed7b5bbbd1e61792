/*
 * Feeds texts to Url::parse and checks what comes back: the serialised form and origin of an
 * accepted text, or the exact error of a refused one. The error strings are compared whole, so
 * rewording one in the parser breaks the second table.
 */
#include "base/url.hpp"

#include <gtest/gtest.h>

using namespace corvantile;

TEST(Url, ParsesAndNormalises) {
    struct Case {
        const char* in;
        const char* serialised;
        const char* origin;
    };
    // Port 443 is the default for https and drops out, while 8443 stays in both the text and the
    // origin. The path /a/./b/../c shrinks to /a/c. User and password stay in the text but not in
    // the origin. A scheme such as corvantile keeps the capital in Auth and has the origin "null".
    const Case cases[] = {
        {"https://App.Example.COM", "https://app.example.com/", "https://app.example.com"},
        {"https://app.example.com:443/a/./b/../c?q=1#f", "https://app.example.com/a/c?q=1#f",
         "https://app.example.com"},
        {"https://app.example.com:8443/", "https://app.example.com:8443/",
         "https://app.example.com:8443"},
        {"http://127.0.0.1:80/x", "http://127.0.0.1/x", "http://127.0.0.1"},
        {"https://user:pw@app.example.com/", "https://user:pw@app.example.com/",
         "https://app.example.com"},
        {" https://a.example/\tpath ", "https://a.example/path", "https://a.example"},
        {"https:\\\\a.example\\p", "https://a.example/p", "https://a.example"},
        {"corvantile://badge/5", "corvantile://badge/5", "null"},
        {"corvantile://Auth/callback?code=1", "corvantile://Auth/callback?code=1", "null"},
        {"about:blank", "about:blank", "null"},
        {"https://[::1]:8080/", "https://[::1]:8080/", "https://[::1]:8080"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.in);
        ASSERT_TRUE(url.ok()) << c.in << ": " << url.error();
        EXPECT_EQ(url->to_string(), c.serialised) << c.in;
        EXPECT_EQ(url->origin(), c.origin) << c.in;
    }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
    struct Case {
        const char* in;
        const char* error;
    };
    // Port 99999 is above 65535, and %2f would decode to a slash inside the host.
    const Case cases[] = {
        {"", "relative URL without a base"},
        {"/path", "relative URL without a base"},
        {"app.example.com", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://a.example:99999/", "invalid port number"},
        {"https://a.example:12x/", "invalid port number"},
        {"https://a b.example/", "invalid domain character"},
        {"https://a%2fb.example/", "invalid domain character"},
        {"https://b\xC3\xBC.example/", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        auto url = Url::parse(c.in);
        ASSERT_FALSE(url.ok()) << c.in;
        EXPECT_EQ(url.error(), c.error) << c.in;
    }
}
