/*
 * Checks the rules for linked Claude accounts, from the stored index through sign-in to the usage
 * answer and the environment a command gets. Functions that turn text or JSON into a value are
 * tested by tables, each with a small struct of input and expected result. The index tests also
 * write real files in a temporary folder. The tests at the end build a ClaudeAccounts from
 * settings, replacing the login environment and the work folder with fixed values where a command
 * needs them.
 */
#include "claude_accounts/account_index.hpp"
#include "claude_accounts/account_login.hpp"
#include "claude_accounts/account_usage.hpp"
#include "claude_accounts/claude_accounts.hpp"
#include "test_support/child_env.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::read_file;

// The fixtures folder is fixed at build time by a macro, and the name is taken relative to its
// claude subfolder.
std::string fixture(const std::string& name) {
    return read_file(std::string(CORVANTILE_FIXTURES_DIR) + "/claude/" + name);
}

TEST(ClaudeAccountIndex, WrittenFormMatchesTheGoldenFiles) {
    // The second name holds quotes and ends in a backslash, the characters JSON must escape, and
    // the first holds letters outside ASCII. Comparing with the golden text pins the layout byte
    // for byte, and decoding that same text must give the two entries back.
    const std::vector<StoredAccount> two = {
        {"0a1b2c3d4e5f", "Work Ærø", "/home/u/.claude-accounts/0a1b2c3d4e5f"},
        {"ffeeddccbbaa", "Say \"hi\"\\", "/home/u/.claude-accounts/ffeeddccbbaa"}};
    EXPECT_EQ(encode_claude_accounts(two), fixture("index.golden.json"));
    EXPECT_EQ(encode_claude_accounts({}), fixture("index.empty.golden.json"));
    EXPECT_EQ(decode_claude_accounts(fixture("index.golden.json")), two);
}

TEST(ClaudeAccountIndex, WriteReplacesTheFileThroughASiblingAndMakesItsFolder) {
    test_support::TempDir dir;
    // Neither data nor app exists in the new temporary folder, so the write has to create both.
    const std::string path = dir.path() + "/data/app/claude-accounts.json";
    const std::vector<StoredAccount> one = {{"0a1b2c3d4e5f", "A", "/h/.claude-accounts/x"}};
    ASSERT_TRUE(write_claude_accounts(path, one));
    EXPECT_EQ(read_claude_accounts(path), one);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // perms::all masks the nine read, write and execute bits, so the mode must be exactly 0600:
    // group and others get no access to the account list.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // An unknown member is read past and gone after the next write.
    test_support::write_file(
        path, R"({"version": 3, "accounts": [{"id": "a", "name": "n", "dir": "d", "x": 1}]})");
    const auto read = read_claude_accounts(path);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_TRUE(write_claude_accounts(path, read));
    EXPECT_EQ(read_file(path).find("version"), std::string::npos);
    // Having no path and having no file at the path both read as an empty list, so a first start
    // needs no special case.
    EXPECT_EQ(read_claude_accounts(std::nullopt), std::vector<StoredAccount>{});
    EXPECT_EQ(read_claude_accounts(dir.path() + "/missing.json"), std::vector<StoredAccount>{});
}

// An entries value of 0 covers both a well-formed index with no accounts and a text that is
// refused as a whole.
struct DecodeCase {
    std::string text;
    std::size_t entries;
};

class ClaudeAccountIndexDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ClaudeAccountIndexDecode, WholeOrNothing) {
    EXPECT_EQ(decode_claude_accounts(GetParam().text).size(), GetParam().entries)
        << GetParam().text;
}

// A complete entry with id, name and dir. The cases splice it in next to a faulty part, to show
// that a good entry does not survive a bad neighbour.
const std::string kEntry = R"({"id": "a", "name": "n", "dir": "/d"})";

// The first case repeats one id and still counts 2, since decoding does not merge duplicates. A
// repeated member name, either inside an entry or at the top, refuses the text instead. White
// space after the closing brace is accepted but an x there is not, and the byte \xff is refused
// because it is not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeAccountIndexDecode,
    ::testing::Values(
        DecodeCase{R"({"accounts": [)" + kEntry + "," + kEntry + "]}", 2}, DecodeCase{"{}", 0},
        DecodeCase{R"({"accounts": []})", 0},
        DecodeCase{R"({"accounts": [)" + kEntry + "]}  \n", 1},
        // One entry short of a member spoils the whole file.
        DecodeCase{R"({"accounts": [)" + kEntry + R"(, {"id": "b", "name": "m"}]})", 0},
        DecodeCase{R"({"accounts": [{"id": "a", "name": "n", "dir": 5}]})", 0},
        DecodeCase{R"({"accounts": [{"id": "a", "id": "b", "name": "n", "dir": "/d"}]})", 0},
        DecodeCase{R"({"accounts": [)" + kEntry + "]} x", 0},
        DecodeCase{R"({"accounts": [)" + kEntry + R"(], "accounts": []})", 0},
        DecodeCase{R"({"accounts": {}})", 0}, DecodeCase{"[]", 0}, DecodeCase{"", 0},
        DecodeCase{"not json", 0},
        DecodeCase{"{\"accounts\": [{\"id\": \"a\", \"name\": \"\xff\", \"dir\": "
                   "\"/d\"}]}",
                   0}));

// Decoding lets an id occur more than once, so removal must not stop at the first match: of a, b,
// a just b stays. The vector is changed in place, and saving it is a separate step.
TEST(ClaudeAccountIndex, ForgetRemovesEveryEntryOfTheId) {
    std::vector<StoredAccount> entries = {{"a", "1", "/1"}, {"b", "2", "/2"}, {"a", "3", "/3"}};
    forget_account_entry(entries, "a");
    EXPECT_EQ(entries, (std::vector<StoredAccount>{{"b", "2", "/2"}}));
}

// usable is true when dir names a folder exactly one level below the root; the root itself and
// anything deeper do not count.
struct DirCase {
    std::string dir;
    bool usable;
};

class ClaudeAccountDirs : public ::testing::TestWithParam<DirCase> {};

TEST_P(ClaudeAccountDirs, OnlyAFolderDirectlyInsideTheRoot) {
    EXPECT_EQ(is_account_dir_in(GetParam().dir, "/home/u/.claude-accounts"), GetParam().usable)
        << GetParam().dir;
}

// Doubled slashes, a trailing slash and a "." in the middle make no difference. A ".." is refused
// even when the path leads back inside the root, as in
// /home/u/.claude-accounts/../.claude-accounts/x. Letter case counts, so /home/U does not match
// /home/u.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeAccountDirs,
    ::testing::Values(
        DirCase{"/home/u/.claude-accounts/0a1b2c3d4e5f", true},
        DirCase{"/home/u/.claude-accounts//0a1b2c3d4e5f/", true},
        DirCase{"/home/u/./.claude-accounts/0a1b2c3d4e5f", true},
        DirCase{"/home/u/.claude-accounts/0a1b2c3d4e5f/sub", false},
        DirCase{"/home/u/.claude-accounts", false}, DirCase{"/home/u/other/0a1b2c3d4e5f", false},
        // These two name the root itself and the home folder.
        DirCase{"/home/u/.claude-accounts/.", false}, DirCase{"/home/u/.claude-accounts/..", false},
        DirCase{"/home/u/.claude-accounts/../.claude-accounts/x", false},
        DirCase{"/home/U/.claude-accounts/x", false}, DirCase{"x", false}, DirCase{"", false}));

struct NameCase {
    std::string typed;
    std::string cleaned;
};

class ClaudeAccountNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ClaudeAccountNames, Cleaned) {
    EXPECT_EQ(clean_account_name(GetParam().typed), GetParam().cleaned);
}

// A run of white space becomes one space, other control characters vanish, and the ends are
// trimmed: in "  Work\t  Stuff\a  " the tab and two spaces collapse, the bell goes, and "Work
// Stuff" is left. U+200B is neither white space nor a control, so a name may consist of it alone.
// A name made of nothing but spaces and controls comes out empty.
INSTANTIATE_TEST_SUITE_P(Cases, ClaudeAccountNames,
                         ::testing::Values(NameCase{"  Work\t  Stuff\a  ", "Work Stuff"},
                                           NameCase{"a\u0085b",
                                                    "a b"}, // white space and control: a space
                                           NameCase{"a\u0080b", "ab"}, // control only: dropped
                                           NameCase{"a\u3000\u00a0b", "a b"}, // Unicode spaces
                                           NameCase{"\t \a \u200b", "\u200b"},
                                           NameCase{" \a\t\x7f ", ""}, NameCase{"Ærø", "Ærø"}));

// url is nullopt when the line offers no acceptable sign-in link.
struct UrlCase {
    std::string line;
    std::optional<std::string> url;
};

class ClaudeSignInUrls : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ClaudeSignInUrls, Found) {
    EXPECT_EQ(find_sign_in_url(GetParam().line), GetParam().url) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeSignInUrls,
    ::testing::Values(
        UrlCase{"Visit https://claude.ai/oauth?x=1 now", "https://claude.ai/oauth?x=1"},
        UrlCase{"(see https://login.claude.com/a/b) and more", "https://login.claude.com/a/b"},
        UrlCase{"go to https://console.anthropic.com", "https://console.anthropic.com"},
        UrlCase{"<https://claude.ai#frag>", "https://claude.ai#frag"},
        UrlCase{"'https://claude.ai/x'", "https://claude.ai/x"},
        UrlCase{"https://claude.ai/\"q", "https://claude.ai/"},
        // Only the first link of a line is looked at.
        UrlCase{"https://example.com then https://claude.ai/x", std::nullopt},
        UrlCase{"https://notclaude.ai/x", std::nullopt},
        UrlCase{"https://claude.ai:443/x", std::nullopt},
        UrlCase{"https://claude.ai.evil.example/x", std::nullopt},
        UrlCase{"https://evil.example@claude.ai/x", std::nullopt},
        UrlCase{"https://CLAUDE.AI/x", std::nullopt}, UrlCase{"http://claude.ai/x", std::nullopt},
        UrlCase{"no link", std::nullopt},
        UrlCase{"https://claude.ai/" + std::string(4096 - 18, 'a'),
                "https://claude.ai/" + std::string(4096 - 18, 'a')},
        UrlCase{"https://claude.ai/" + std::string(4096 - 17, 'a'), std::nullopt},
        UrlCase{"https://claude.ai/x\u00a0rest", "https://claude.ai/x"}));

// The result has three states: nullopt means the status does not say, which differs from a
// definite false. The string "true", a missing member, an array and an absent status all count as
// not saying.
TEST(ClaudeAccountStatus, LoggedInOnlyFromABoolean) {
    EXPECT_EQ(is_logged_in(Json{{"loggedIn", true}}), true);
    EXPECT_EQ(is_logged_in(Json{{"loggedIn", false}}), false);
    EXPECT_EQ(is_logged_in(Json{{"loggedIn", "true"}}), std::nullopt);
    EXPECT_EQ(is_logged_in(Json{{"other", true}}), std::nullopt);
    EXPECT_EQ(is_logged_in(Json::array({true})), std::nullopt);
    EXPECT_EQ(is_logged_in(std::nullopt), std::nullopt);
}

// The value is passed on untouched, so the tilde is not expanded and the trailing slash stays.
// Without the variable the folder is .claude under the home folder given as the second argument.
TEST(ClaudeAccountLogin, MainSettingsFolderFromTheLoginShellAsItStands) {
    EXPECT_EQ(claude_base_config_dir({{"CLAUDE_CONFIG_DIR", "~/cfg/"}}, "/h"), "~/cfg/");
    EXPECT_EQ(claude_base_config_dir({}, "/h"), "/h/.claude");
}

struct LimitCase {
    Json value;
    std::optional<std::string> limit; // compact JSON
};

class ClaudeUsageLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ClaudeUsageLimits, Clamped) {
    auto limit = usage_limit(&GetParam().value);
    // Both sides must agree on having a value before the comparison below dereferences them; a
    // mismatch ends the case here.
    ASSERT_EQ(limit.has_value(), GetParam().limit.has_value()) << GetParam().value;
    if (limit) {
        EXPECT_EQ(to_compact(*limit), *GetParam().limit);
    }
}

// Percentages are held within 0 to 100, so 130 becomes 100.0 and -5 becomes 0.0, and whole numbers
// are written as doubles. A utilization that is missing or not a number means no limit at all,
// while a resets_at of the wrong type merely turns into null. An empty resets_at is still a string
// and is kept.
INSTANTIATE_TEST_SUITE_P(Cases, ClaudeUsageLimits,
                         ::testing::Values(LimitCase{{{"utilization", 130}, {"resets_at", "t"}},
                                                     R"({"percent":100.0,"resetsAt":"t"})"},
                                           LimitCase{{{"utilization", -5}},
                                                     R"({"percent":0.0,"resetsAt":null})"},
                                           LimitCase{{{"utilization", 42}, {"resets_at", ""}},
                                                     R"({"percent":42.0,"resetsAt":""})"},
                                           LimitCase{{{"utilization", 12.5}, {"resets_at", 17}},
                                                     R"({"percent":12.5,"resetsAt":null})"},
                                           LimitCase{{{"utilization", "42"}}, std::nullopt},
                                           LimitCase{{{"resets_at", "t"}}, std::nullopt},
                                           LimitCase{Json::array({1}), std::nullopt}));

// A usage of nullopt differs from one holding JSON null. With no status, nullopt gives loggedIn
// false, while null still gives loggedIn true.
struct AnswerCase {
    std::optional<Json> status;
    std::optional<Json> usage;
    std::string answer;
};

class ClaudeUsageAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ClaudeUsageAnswers, Folded) {
    EXPECT_EQ(to_compact(usage_answer(GetParam().status, GetParam().usage)), GetParam().answer);
}

// The plan here is the fallback: a subscription_type in the usage wins, giving "max" in the first
// case, and "pro" shows up in the last case, where the usage has none.
const Json kStatus = {{"loggedIn", true}, {"email", "p@example.com"}, {"subscriptionType", "pro"}};

// Answers are compared as text, so the order of members matters too. limits needs the boolean
// true, so "yes" gives false, and a rate_limits that is not an object leaves both windows null. An
// empty email becomes null, just like an empty plan.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeUsageAnswers,
    ::testing::Values(
        AnswerCase{kStatus,
                   Json{{"rate_limits_available", true},
                        {"subscription_type", "max"},
                        {"rate_limits", {{"five_hour", {{"utilization", 3}}}}}},
                   R"({"loggedIn":true,"email":"p@example.com","plan":"max","limits":true,)"
                   R"("fiveHour":{"percent":3.0,"resetsAt":null},"weekly":null})"},
        // No status: the probe alone; an empty plan counts as none.
        AnswerCase{
            std::nullopt, Json{{"subscription_type", ""}, {"rate_limits_available", false}},
            R"({"loggedIn":true,"email":null,"plan":null,"limits":false,"fiveHour":null,"weekly":null})"},
        AnswerCase{
            Json{{"loggedIn", false}, {"email", ""}, {"subscriptionType", "max"}}, std::nullopt,
            R"({"loggedIn":false,"email":null,"plan":"max","limits":false,"fiveHour":null,"weekly":null})"},
        // A success without a response: the usage is null.
        AnswerCase{
            std::nullopt, Json(nullptr),
            R"({"loggedIn":true,"email":null,"plan":null,"limits":false,"fiveHour":null,"weekly":null})"},
        AnswerCase{
            std::nullopt, std::nullopt,
            R"({"loggedIn":false,"email":null,"plan":null,"limits":false,"fiveHour":null,"weekly":null})"},
        AnswerCase{
            kStatus, Json{{"rate_limits_available", "yes"}, {"rate_limits", 5}},
            R"({"loggedIn":true,"email":"p@example.com","plan":"pro","limits":false,"fiveHour":null,"weekly":null})"}));

TEST(ClaudeAccountCommand, EnvironmentOfTheMainAndOfALinkedAccount) {
    ClaudeAccountsSettings settings;
    settings.login_env = [] {
        return EnvMap{{"CLAUDE_CONFIG_DIR", "/login/cfg"},
                      {"CLAUDE_CODE_OAUTH_TOKEN", "login-token"},
                      {"PATH", "/login/bin"}};
    };
    settings.desktop_path = "/usr/bin";
    settings.work_dir = [] { return std::string("/run/user/1/corvantile"); };
    ClaudeAccounts accounts(std::move(settings));
    // Stands for the environment the desktop program was started with. Its API keys, model choice
    // and session variables must not reach the command, and its token differs from the login one
    // so that a mix-up shows.
    const std::vector<std::string> desktop = {"ANTHROPIC_API_KEY=k",
                                              "ANTHROPIC_AUTH_TOKEN=t",
                                              "ANTHROPIC_BASE_URL=u",
                                              "ANTHROPIC_MODEL=m",
                                              "CLAUDECODE=1",
                                              "CLAUDE_CODE_ENTRYPOINT=e",
                                              "CLAUDE_CODE_SSE_PORT=1",
                                              "CLAUDE_CODE_SESSION_ID=s",
                                              "CLAUDE_CODE_CHILD_SESSION=c",
                                              "CLAUDE_CODE_OAUTH_TOKEN=desktop-token",
                                              "HOME=/home/u",
                                              "PATH=/usr/bin"};

    // nullopt selects the main account, which takes its settings folder and token from the login
    // environment. The desktop token is replaced, not kept, and PATH lists the login folders ahead
    // of the desktop ones.
    auto main = accounts.claude_command("/bin/claude", std::nullopt);
    auto env = test_support::environment_of(main, desktop);
    EXPECT_EQ(env, (std::map<std::string, std::string>{{"CLAUDE_CONFIG_DIR", "/login/cfg"},
                                                       {"CLAUDE_CODE_OAUTH_TOKEN", "login-token"},
                                                       {"HOME", "/home/u"},
                                                       {"PATH", "/login/bin:/usr/bin"}}));
    EXPECT_EQ(main.working_folder(), "/run/user/1/corvantile");

    // A linked account points CLAUDE_CONFIG_DIR at its own folder and gets no token, not even the
    // login one, because that token belongs to the main account and not to this folder.
    auto linked = accounts.claude_command("/bin/claude", "/home/u/.claude-accounts/abc");
    env = test_support::environment_of(linked, desktop);
    EXPECT_EQ(env, (std::map<std::string, std::string>{
                       {"CLAUDE_CONFIG_DIR", "/home/u/.claude-accounts/abc"},
                       {"HOME", "/home/u"},
                       {"PATH", "/login/bin:/usr/bin"}}));
    EXPECT_TRUE(linked.arguments().empty());
}

// No login has been started here, so the two messages tell how far a code got. A malformed one is
// refused for its shape, and a well-formed one passes that check and then finds no login waiting.
TEST(ClaudeAccountLoginCode, RefusedBeforeAnyLoginIsLookedAt) {
    ClaudeAccounts accounts(ClaudeAccountsSettings{});
    // The string of 513 letters is one over the limit. White space inside a code is refused,
    // though the same characters around one are trimmed off.
    for (std::string code : std::vector<std::string>{"has space", "bad!", "", "  \t",
                                                     std::string(513, 'a'), "caf\u00e9", "a\nb"}) {
        auto answer = claude_account_login_code(accounts, code);
        ASSERT_FALSE(answer) << code;
        EXPECT_EQ(answer.error(), "That does not look like a login code.") << code;
    }
    // These have the right shape: 512 letters is the longest allowed, and " \tabc\n" is trimmed to
    // abc before the check.
    for (std::string code :
         std::vector<std::string>{"good-code#st.a_t~e", std::string(512, 'Z'), " \tabc\n"}) {
        auto answer = claude_account_login_code(accounts, code);
        ASSERT_FALSE(answer) << code;
        EXPECT_EQ(answer.error(), "No login is waiting for a code.") << code;
    }
    // Cancelling with no login under way still succeeds, so a caller need not check first.
    EXPECT_TRUE(claude_account_add_cancel(accounts));
}

} // namespace
} // namespace corvantile
