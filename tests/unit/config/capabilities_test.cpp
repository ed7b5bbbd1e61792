/*
 * Checks which calls the capability table lets through, given a command name and its source: a
 * window label and a page address. Each test builds the table for one remote origin and asks
 * check, which succeeds or returns the refusal sentence. The remote origin may use every own
 * command, the local origin a subset, and both need the window label main. The expected answers
 * are computed from the command lists in the headers, so a new command is covered without a new
 * row.
 */
#include "config/app_url.hpp"
#include "config/capabilities.hpp"
#include "config/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace corvantile;

namespace {
const std::string kRemote = "https://app.example.com";

bool local_command(std::string_view name) {
    return std::find(kLocalOriginCommands.begin(), kLocalOriginCommands.end(), name) !=
           kLocalOriginCommands.end();
}

struct Source {
    const char* what;
    CallSource source;
    bool remote_allowed; // own commands allowed on the remote origin
    bool local_allowed;  // own page-service commands allowed on the local origin
};

// Addresses are compared as parsed origins, not as text: an explicit :443, user info and capitals
// in the host change nothing, while another scheme, port or host does. A subdomain and a host that
// merely begins with the app's name are both other hosts. The window label is compared exactly, so
// Main is not main.
const Source kSources[] = {
    {"exact remote origin", {"main", "https://app.example.com/workspace?x=1#y"}, true, false},
    {"remote with explicit default port", {"main", "https://app.example.com:443/"}, true, false},
    {"remote with user info", {"main", "https://u:p@app.example.com/"}, true, false},
    {"remote host in capitals", {"main", "https://APP.example.com/"}, true, false},
    {"local origin", {"main", "corvantile-local://localhost/index.html"}, false, true},
    {"plain http on the app host", {"main", "http://app.example.com/"}, false, false},
    {"another host", {"main", "https://evil.example.com/"}, false, false},
    {"a subdomain", {"main", "https://x.app.example.com/"}, false, false},
    {"a suffix host", {"main", "https://app.example.com.evil.net/"}, false, false},
    {"the app host with a port", {"main", "https://app.example.com:8443/"}, false, false},
    {"a window not labelled main", {"second", "https://app.example.com/"}, false, false},
    {"a window labelled Main", {"Main", "https://app.example.com/"}, false, false},
    {"a local page in another window", {"other", "corvantile-local://localhost/"}, false, false},
    {"no address", {"main", ""}, false, false},
    {"about:blank", {"main", "about:blank"}, false, false},
};
} // namespace

TEST(Capabilities, EveryOwnCommandFromEverySource) {
    const auto table = CapabilityTable::build(kRemote);
    for (const auto& s : kSources) {
        for (auto name : kOwnCommands) {
            // A local page gets an own command only if kLocalOriginCommands lists it; the remote
            // origin needs no such test.
            const bool expected = s.remote_allowed || (s.local_allowed && local_command(name));
            auto result = table.check(name, s.source);
            EXPECT_EQ(result.ok(), expected) << s.what << ": " << name;
            if (!result.ok()) {
                EXPECT_EQ(result.error(), "Command " + std::string(name) + " not allowed by ACL");
            }
        }
        // The two window commands are open to both origins, so no list narrows them for the local
        // page.
        for (auto name : {kWindowStartDrag, kWindowToggleMaximize})
            EXPECT_EQ(table.check(name, s.source).ok(), s.remote_allowed || s.local_allowed)
                << s.what << ": " << name;
    }
}

TEST(Capabilities, TenCommandsAreOpenToTheLocalOriginAndTwentyFourAreNot) {
    const auto table = CapabilityTable::build(kRemote);
    const CallSource local{"main", "corvantile-local://localhost/index.html"};
    int allowed = 0;
    for (auto name : kOwnCommands)
        allowed += table.check(name, local).ok();
    EXPECT_EQ(allowed, 10);
    // A command open to both origins lists its local grant first.
    const auto* grants = table.grants_for("notify_post");
    // Stops the test on a null pointer, which the lines below would dereference.
    ASSERT_TRUE(grants);
    ASSERT_EQ(grants->size(), 2u);
    EXPECT_EQ((*grants)[0].origin, Grant::Origin::Local);
    // A fixed count: adding or dropping a command in the table fails here until the number is
    // changed with it.
    EXPECT_EQ(table.size(), 36u);
}

TEST(Capabilities, UnknownAndNearMissCommandsAndOtherFrameworkCommandsAreRefused) {
    const auto table = CapabilityTable::build(kRemote);
    const CallSource remote{"main", "https://app.example.com/"};
    // Names are matched whole and case-sensitively, so one letter, a trailing space or an empty
    // name is enough for a refusal, even from the remote origin that may use every own command.
    for (const char* name :
         {"detect_Claude", "detect_claude ", "detect_claudee", "", "window|close", "event|listen",
          "webview|print", "dialog|confirm", "window|set_title"}) {
        auto result = table.check(name, remote);
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error(), "Command " + std::string(name) + " not allowed by ACL");
    }
}

TEST(Capabilities, TheRefusalQuotesTheWholeNameEscaped) {
    using namespace std::string_literals;
    const auto table = CapabilityTable::build(kRemote);
    const CallSource remote{"main", "https://app.example.com/"};
    struct Case {
        std::string name;
        std::string sentence;
    };
    const Case cases[] = {
        {"detect\0claude"s, "Command detect\\u0000claude not allowed by ACL"},
        {"x\nPANIC"s, "Command x\\u000aPANIC not allowed by ACL"},
        {"a\\b", "Command a\\\\b not allowed by ACL"},
    };
    for (const auto& c : cases) {
        auto result = table.check(c.name, remote);
        ASSERT_FALSE(result.ok()) << c.sentence;
        EXPECT_EQ(result.error(), c.sentence);
    }
}

TEST(Capabilities, DevelopmentOriginWithAPortIsExactlyThatOrigin) {
    const auto table = CapabilityTable::build("http://127.0.0.1:5173");
    EXPECT_TRUE(table.check("detect_claude", {"main", "http://127.0.0.1:5173/app"}).ok());
    EXPECT_FALSE(table.check("detect_claude", {"main", "http://127.0.0.1:5174/app"}).ok());
    EXPECT_FALSE(table.check("detect_claude", {"main", "https://127.0.0.1:5173/app"}).ok());
    EXPECT_FALSE(table.check("detect_claude", {"main", "http://localhost:5173/app"}).ok());
}
