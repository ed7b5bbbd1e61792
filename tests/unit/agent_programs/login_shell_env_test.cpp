/*
 * Checks how settings from the user's login shell reach child programs. The tests follow the data:
 * which names are kept, which shell is asked, how its marked output is parsed into a map, how the
 * names are logged, and how PATH is merged. The last test applies such a map to child commands and
 * compares the resulting environments with a desktop's. No shell is started; its output is built
 * as text.
 */
#include "agent_programs/login_shell_env.hpp"
#include "test_support/child_env.hpp"

#include <gtest/gtest.h>

#include <set>

namespace corvantile {
namespace {

const std::string kMarker(kShellEnvMarker);

// Joins entries the way `env -0` prints them, each ended by a NUL byte, which lets a value hold
// line feeds.
std::string listing(std::initializer_list<std::string> entries) {
    std::string text;
    for (const auto& entry : entries) {
        text += entry;
        text += '\0';
    }
    return text;
}

// The set removes duplicates, so the counts are of distinct names: 13 common ones, and 28 more
// that only the harness rows bring, make 41. Changing either list means changing these numbers.
TEST(LoginShellNames, FortyOneDistinctKeptNames) {
    std::set<std::string_view> names(login_shell_vars().begin(), login_shell_vars().end());
    EXPECT_EQ(names.size(), 13u);
    for (Harness harness : kAllHarnesses) {
        for (auto name : harness_home_vars(harness)) {
            names.insert(name);
            EXPECT_TRUE(is_kept_login_shell_name(name)) << name;
        }
    }
    EXPECT_EQ(names.size(), 41u);
    EXPECT_FALSE(is_kept_login_shell_name("EDITOR"));
    EXPECT_FALSE(is_kept_login_shell_name("path"));
    EXPECT_EQ(harness_home_vars(Harness::claude).size(), 2u);
    EXPECT_EQ(harness_home_vars(Harness::claude)[1], "CLAUDE_CODE_OAUTH_TOKEN");
    EXPECT_EQ(harness_home_vars(Harness::opencode).size(), 6u);
}

struct ShellChoice {
    std::optional<std::string> variable;
    std::optional<std::string> passwd;
    std::string expected;
};

TEST(LoginShellProgram, FallsBackToThePasswordDatabaseThenBinSh) {
    // An empty string and an unset value differ for SHELL but not for the password database: an
    // empty SHELL is returned as it is, while an empty passwd field ends in /bin/sh just like a
    // missing one.
    const ShellChoice table[] = {
        {"/usr/bin/fish", "/bin/bash", "/usr/bin/fish"},
        {std::nullopt, "/bin/bash", "/bin/bash"},
        {std::nullopt, std::nullopt, "/bin/sh"},
        // An empty shell field in the password database means /bin/sh.
        {std::nullopt, "", "/bin/sh"},
        // A SHELL that is not text is treated as unset.
        {std::string("/bin/\xff"), "/bin/dash", "/bin/dash"},
        // A SHELL set but empty is used as it is (and then fails to start).
        {"", "/bin/bash", ""},
    };
    for (const auto& row : table) {
        EXPECT_EQ(choose_login_shell(row.variable, row.passwd), row.expected)
            << row.variable.value_or("<unset>") << " / " << row.passwd.value_or("<unset>");
    }
}

TEST(ParseEnvListing, KeepsOnlyTheKeptNamesBetweenTheMarkers) {
    // The greeting before the first marker and SSH_AUTH_SOCK after the second are outside the
    // listing. Inside it, EDITOR isn't a kept name, NO_PROXY is dropped for its empty value, and
    // the entry without "=" is skipped. A value starts after the first "=", so SSL_CERT_FILE is
    // "k=v=w", and the later CODEX_HOME replaces the earlier.
    const std::string output =
        "Welcome!\n" + kMarker +
        listing({"PATH=/a:/b", "EDITOR=vim", "SSL_CERT_FILE=k=v=w", "NO_PROXY=", "no equals sign",
                 "CODEX_HOME=/c", "CODEX_HOME=/later"}) +
        kMarker + "SSH_AUTH_SOCK=/after\n";
    auto env = parse_env_listing(output);
    ASSERT_TRUE(env);
    EXPECT_EQ(*env,
              (EnvMap{{"CODEX_HOME", "/later"}, {"PATH", "/a:/b"}, {"SSL_CERT_FILE", "k=v=w"}}));
}

TEST(ParseEnvListing, ValueLengthLimitIsInclusive) {
    // A value of 32768 bytes is kept whole; one byte more and the variable is left out, not cut
    // short.
    const std::string max(32768, 'a');
    const std::string over(32769, 'b');
    auto env = parse_env_listing(kMarker + listing({"SSL_CERT_DIR=" + max, "HTTP_PROXY=" + over}) +
                                 kMarker);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->at("SSL_CERT_DIR"), max);
    EXPECT_FALSE(env->contains("HTTP_PROXY"));
}

TEST(ParseEnvListing, NeedsBothMarkers) {
    EXPECT_FALSE(parse_env_listing(""));
    EXPECT_FALSE(parse_env_listing(kMarker + listing({"PATH=/a"})));
    EXPECT_FALSE(parse_env_listing(listing({"PATH=/a"})));
    // Two markers with nothing between them are a successful, empty listing, which callers can
    // tell from a failed one.
    auto empty = parse_env_listing(kMarker + kMarker);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ParseEnvListing, InvalidBytesBecomeReplacementCharacters) {
    // The literal is split because "\xffb" would be read as one hex escape.
    auto env = parse_env_listing(kMarker +
                                 listing({"GH_HOST=a\xff"
                                          "b"}) +
                                 kMarker);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->at("GH_HOST"), "a\xEF\xBF\xBD"
                                  "b");
}

TEST(LoginShellNamesLine, ListsNamesNeverValues) {
    EXPECT_EQ(login_shell_names_line({}), "local-agent: login shell sets []");
    // PATH is printed first though it was given second: the names come out in sorted order. The
    // values must stay out of the line, since login variables can hold tokens.
    EXPECT_EQ(login_shell_names_line({{"SSH_AUTH_SOCK", "/secret"}, {"PATH", "/x"}}),
              R"(local-agent: login shell sets ["PATH", "SSH_AUTH_SOCK"])");
}

struct PathMerge {
    std::string login;
    std::optional<std::string> desktop;
    std::string expected;
};

TEST(MergeSearchPath, LoginEntriesFirstThenTheDesktopsOnce) {
    // In the first row the empty entry between the colons goes, /usr/bin and /bin are already
    // there from the login side, and only /usr/sbin and /sbin are added. The second row shows that
    // repeats within the login path stay, while a desktop entry is added once.
    const PathMerge table[] = {
        {"/opt/homebrew/bin:/usr/bin::/bin", "/usr/bin:/bin:/usr/sbin:/sbin",
         "/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin"},
        {"/a:/a", "/b:/b", "/a:/a:/b"},
        {"/a:/b", std::nullopt, "/a:/b"},
        {"/a", "", "/a"},
        // Relative entries would resolve against the run's folder: dropped from both.
        {".:/a:bin:", "/b:.:sbin::/a", "/a:/b"},
        {"", "/usr/bin", "/usr/bin"},
    };
    for (const auto& row : table)
        EXPECT_EQ(merge_search_path(row.login, row.desktop), row.expected) << row.login;
}

// Takes the base list by value, so several commands can be checked against the same desktop.
std::map<std::string, std::string> environment_of(const ChildCommand& command,
                                                  std::vector<std::string> base) {
    return test_support::environment_of(command, base);
}

TEST(ApplyLoginEnv, SetsTheCommonNamesAndTheHarnessRowOnly) {
    const EnvMap login = {{"PATH", "/login/bin:/usr/bin"},
                          {"SSH_AUTH_SOCK", "/login/agent"},
                          {"CODEX_HOME", "/login/codex"},
                          {"CLAUDE_CONFIG_DIR", "/login/claude"},
                          {"CLAUDE_CODE_OAUTH_TOKEN", "token"}};
    const std::vector<std::string> desktop = {"PATH=/usr/bin:/bin", "NO_PROXY=desktop",
                                              "CODEX_HOME=/desktop/codex", "HOME=/home/u"};

    ChildCommand git("git");
    // With no harness only the common names apply, which is why the login shell's CODEX_HOME and
    // Claude settings don't reach git.
    apply_login_env_to(git, std::nullopt, login, "/usr/bin:/bin");
    auto env = environment_of(git, desktop);
    // The login path leads, and of the desktop's two entries only /bin is new.
    EXPECT_EQ(env["PATH"], "/login/bin:/usr/bin:/bin");
    EXPECT_EQ(env["SSH_AUTH_SOCK"], "/login/agent");
    // Names the login shell lacks keep the desktop's value; other programs' rows stay out.
    EXPECT_EQ(env["NO_PROXY"], "desktop");
    EXPECT_EQ(env["CODEX_HOME"], "/desktop/codex");
    EXPECT_FALSE(env.contains("CLAUDE_CONFIG_DIR"));

    ChildCommand codex("codex");
    apply_login_env_to(codex, Harness::codex, login, "/usr/bin:/bin");
    // The same login map now replaces the desktop's CODEX_HOME, because the Codex row was asked
    // for.
    EXPECT_EQ(environment_of(codex, desktop)["CODEX_HOME"], "/login/codex");

    ChildCommand claude("claude");
    apply_login_env_to(claude, Harness::claude, login, std::nullopt);
    env = environment_of(claude, desktop);
    EXPECT_EQ(env["CLAUDE_CONFIG_DIR"], "/login/claude");
    EXPECT_EQ(env["CLAUDE_CODE_OAUTH_TOKEN"], "token");
    // No desktop path was passed to the call, so the login PATH stands alone, without /bin, even
    // though the base environment has one.
    EXPECT_EQ(env["PATH"], "/login/bin:/usr/bin");

    // A setting the caller makes afterwards wins.
    claude.set_env("CLAUDE_CONFIG_DIR", "/account");
    EXPECT_EQ(environment_of(claude, desktop)["CLAUDE_CONFIG_DIR"], "/account");
}

} // namespace
} // namespace corvantile
