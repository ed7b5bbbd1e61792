/*
 * Checks the policy on which tools a run's settings may pre-allow, and how settings text is parsed
 * and rewritten. A table of rules goes through allow_rule_permitted for both kinds of run,
 * check_allow_rules is held to the sentence it returns, and parse_settings_json to the one shape
 * it takes. Rewritten settings are compared as exact text, so key order and spacing count. The
 * last test looks up prepared folders in a LocalAgentState.
 */
#include "agent_runs/run_policy.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

struct RuleCase {
    std::string rule;
    bool on_write_run;
    bool on_read_only_run;
};

// Exactly 200 characters, the longest branch name accepted in the table; the row that appends one
// more `b` has 201 and is refused.
const std::string k200(200, 'b');

// Matching is exact: `read` fails on its case, `Bash(git status)` for want of `:*`, and `Bash(git
// status:* )` for one space. A push has to name a plain ref, so a wildcard, an option such as
// `-f`, a range `a..b` or a `;` is refused even on a write run.
const RuleCase kRules[] = {
    {"TodoWrite", true, true},
    {"WebSearch", true, true},
    {"Read", true, false},
    {"Glob", true, false},
    {"LS", true, false},
    {"Bash(git status:*)", true, false},
    {"Bash(git branch --show-current)", true, false},
    {"Bash(git push origin feature/x)", true, false},
    {"Bash(git push -u origin main)", true, false},
    {"Bash(git push -u origin x)", true, false},
    {"Bash(git push origin " + k200 + ")", true, false},
    {"Bash(git push origin " + k200 + "b)", false, false},
    {"Bash(git push -u origin )", false, false},
    {"Bash(git push:*)", false, false},
    {"Bash(git push origin)", false, false},
    {"Bash(git push --force origin main)", false, false},
    {"Bash(git push origin -f)", false, false},
    {"Bash(git push origin a..b)", false, false},
    {"Bash(git push origin main; rm x)", false, false},
    {"read", false, false},
    {"Bash(git status)", false, false},
    {"Bash(git status:* )", false, false},
    {"Bash", false, false},
    {"Write", false, false},
};

TEST(RunPolicy, EachRuleIsJudgedExactlyForWriteAndReadOnlyRuns) {
    for (const auto& c : kRules) {
        // The second argument is true for a run that may write. The rule is streamed because a
        // failure in a loop would otherwise not say which row it came from.
        EXPECT_EQ(allow_rule_permitted(c.rule, true), c.on_write_run) << c.rule;
        EXPECT_EQ(allow_rule_permitted(c.rule, false), c.on_read_only_run) << c.rule;
    }
}

TEST(RunPolicy, TheFirstRefusedRuleIsQuotedCutToEightyCharacters) {
    // 5 + 94 + 1 makes 100 characters, so the cut at 80 keeps `Bash(` and 75 `y` and loses the
    // closing parenthesis.
    const std::string long_rule = "Bash(" + std::string(94, 'y') + ")";
    ASSERT_EQ(long_rule.size(), 100u);
    EXPECT_EQ(check_allow_rules({"TodoWrite", long_rule, "nope"}, true).error(),
              "settings may not pre-allow " + long_rule.substr(0, 80) + " on this run");
    // Read is fine on a write run; the false here is what turns it into a refusal.
    EXPECT_EQ(check_allow_rules({"TodoWrite", "Read"}, false).error(),
              "settings may not pre-allow Read on this run");
    // Characters, not bytes.
    const std::string wide = std::string(79, 'a') + "éé";
    // The 80 characters kept are 79 `a` and the first `é`, which make 81 bytes in UTF-8. A cut at
    // 80 bytes would split that `é`.
    EXPECT_EQ(check_allow_rules({wide}, true).error(),
              "settings may not pre-allow " + std::string(79, 'a') + "é on this run");
    EXPECT_TRUE(check_allow_rules({}, false));
}

TEST(RunPolicy, OnlyTheExactSettingsFormIsAccepted) {
    const std::string shape = std::string(kSettingsShapeRefusal);
    // The sentence is spelled out once, so a changed constant fails here; the cases below compare
    // with the constant itself.
    EXPECT_EQ(shape, R"(settings must be exactly {"permissions":{"allow":[strings]}})");
    struct Case {
        const char* text;
        std::string refusal; // empty: accepted
    } cases[] = {
        {R"({"permissions":{"allow":[]}})", ""},
        {R"({"permissions":{"allow":["Read","TodoWrite"]}})", ""},
        {R"({"permissions":{"allow":[]},"x":1})", shape},
        {R"({"permissions":{"allow":[],"deny":[]}})", shape},
        {R"({"permissions":{}})", shape},
        {R"({"permissions":{"allow":"Read"}})", shape},
        {R"({"permissions":{"allow":[1]}})", shape},
        {R"([])", shape},
        {R"({})", shape},
    };
    for (const auto& c : cases) {
        auto parsed = parse_settings_json(c.text);
        // An accepted text becomes an empty string, so one comparison covers both outcomes.
        EXPECT_EQ(parsed ? std::string() : parsed.error(), c.refusal) << c.text;
    }
    // A repeated key counts as broken JSON, not as a wrong shape, and so does text after the
    // closing brace. Only the start of the sentence is compared, as the parser's own detail
    // follows it.
    for (const char* not_json : {"", "{", R"({"permissions":{"allow":[]}} x)",
                                 R"({"permissions":{"allow":[]},"permissions":{"allow":[]}})"}) {
        auto parsed = parse_settings_json(not_json);
        ASSERT_FALSE(parsed) << not_json;
        EXPECT_TRUE(parsed.error().starts_with("settings not JSON: ")) << parsed.error();
    }
    EXPECT_EQ(parse_settings_json(R"({"permissions":{"allow":["Read","Glob"]}})").value(),
              (std::vector<std::string>{"Read", "Glob"}));
}

TEST(RunPolicy, SettingsRewrittenForPreparedFoldersAndReadOnlyRuns) {
    // The spaces show whether the text was rewritten: the first case gets them back untouched, the
    // others come out compact.
    const std::string page = R"({ "permissions": { "allow": ["TodoWrite"] } })";
    // The two flags act independently: a prepared folder adds disableAllHooks, and a run without
    // exec adds the deny list. The last case shows both together.
    struct Case {
        bool prepared;
        bool exec;
        std::string expected;
    } cases[] = {
        {false, true, page},
        {true, true, R"({"disableAllHooks":true,"permissions":{"allow":["TodoWrite"]}})"},
        {false, false,
         R"({"permissions":{"allow":["TodoWrite"],"deny":["Bash","Edit","NotebookEdit","WebFetch","Write"]}})"},
        {true, false,
         R"({"disableAllHooks":true,"permissions":{"allow":["TodoWrite"],"deny":["Bash","Edit","NotebookEdit","WebFetch","Write"]}})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(final_settings_text(page, c.prepared, c.exec), c.expected)
            << c.prepared << c.exec;
}

TEST(RunPolicy, DenyingWriteToolsKeepsWhatIsNotAnObject) {
    // Text that does not parse is replaced by an object holding just the deny list, while valid
    // JSON with a non-object at the top or under `permissions` comes back unchanged.
    EXPECT_EQ(deny_write_tools("not json"),
              R"({"permissions":{"deny":["Bash","Edit","NotebookEdit","WebFetch","Write"]}})");
    EXPECT_EQ(deny_write_tools("[1]"), "[1]");
    EXPECT_EQ(deny_write_tools(R"({"permissions":3})"), R"({"permissions":3})");
    // An existing deny list is replaced, not merged: `X` is gone afterwards.
    EXPECT_EQ(deny_write_tools(R"({"permissions":{"deny":["X"]}})"),
              R"({"permissions":{"deny":["Bash","Edit","NotebookEdit","WebFetch","Write"]}})");
    // A hook setting already present is overwritten, so an explicit false does not survive.
    EXPECT_EQ(disable_settings_hooks(Json{{"disableAllHooks", false}}),
              R"({"disableAllHooks":true})");
}

TEST(RunPolicy, APreparedFolderIsThatFolderExactly) {
    LocalAgentState state;
    state.app_dirs.with([](PathSet& dirs) { path_set_insert(dirs, "/data/apps/one"); });
    EXPECT_TRUE(is_prepared_app_dir(state, "/data/apps/one"));
    // Doubled and trailing slashes do not matter to the lookup, but a parent or a child of the
    // folder is no match.
    EXPECT_TRUE(is_prepared_app_dir(state, "/data//apps/one/"));
    EXPECT_FALSE(is_prepared_app_dir(state, "/data/apps/one/sub"));
    EXPECT_FALSE(is_prepared_app_dir(state, "/data/apps"));
}

} // namespace
} // namespace corvantile
