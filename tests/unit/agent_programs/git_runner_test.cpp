/*
 * Checks the text handling around git and the command line and environment a git child gets. The
 * first two tests feed raw bytes to the error summary and the log line parser, with inputs placed
 * right at their length limits. The third builds a child command without starting it and compares
 * its arguments and final environment.
 */
#include "agent_programs/git_runner.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

TEST(GitErrorSummary, KeepsTheLastTwoNonBlankLines) {
    const std::string long_line(400, 'e');
    // 299 letters, a two-byte é and "zz" make 302 characters in 303 bytes. The limit of 300
    // characters falls just after the é, so 301 bytes stay; a cut at 300 bytes would split the é.
    const std::string accented = std::string(299, 'a') + "\xC3\xA9" + "zz";
    struct Case {
        const char* name;
        std::string stderr_bytes;
        std::string summary;
    } cases[] = {
        {"warning, blank, fatal, indented hint",
         "warning: w\n\nfatal: bad thing\n   hint: try again  \n",
         "fatal: bad thing hint: try again"},
        {"one line", "fatal: not a git repository\n", "fatal: not a git repository"},
        {"only blank lines", " \n\t\n\n", ""},
        {"empty", "", ""},
        {"no final line feed", "a\nb\nc", "b c"},
        {"carriage returns and Unicode blanks trimmed", "x\r\n\xE2\x80\x83y\xC2\xA0\n", "x y"},
        {"a 400-character line keeps 300", long_line, std::string(300, 'e')},
        {"cut by characters, not bytes", accented, std::string(299, 'a') + "\xC3\xA9"},
        {"invalid UTF-8 replaced", "fatal: \xFF\n", "fatal: \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(git_error_summary(c.stderr_bytes), c.summary);
    }
}

TEST(ParseLogLine, SplitsAtTheFirstUnitSeparator) {
    const std::string subject130(130, 's');
    // 119 letters and two three-byte euro signs make 121 characters. Keeping 120 leaves one euro
    // sign whole, 122 bytes in all.
    const std::string wide = std::string(119, 'w') + "\xE2\x82\xAC\xE2\x82\xAC";
    struct Case {
        const char* name;
        std::string line;
        std::optional<GitLogEntry> entry;
    } cases[] = {
        {"no separator", "abc def", std::nullopt},
        {"sha and subject", "abc\x1fSubject here", GitLogEntry{"abc", "Subject here"}},
        {"subject of 130 characters keeps 120", "abc\x1f" + subject130,
         GitLogEntry{"abc", std::string(120, 's')}},
        {"120 characters, not bytes", "abc\x1f" + wide,
         GitLogEntry{"abc", std::string(119, 'w') + "\xE2\x82\xAC"}},
        {"a second separator stays in the subject",
         "abc\x1f"
         "a\x1f"
         "b",
         GitLogEntry{"abc", "a\x1f"
                            "b"}},
        {"empty parts", "\x1f", GitLogEntry{"", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_log_line(c.line), c.entry);
    }
}

TEST(GitChildCommand, HardensEveryGitChild) {
    // Laid out like environ, with a null pointer as the end mark.
    const char* desktop[] = {
        "GIT_DIR=/elsewhere/.git", "GIT_CONFIG_GLOBAL=/x",  "git_lower=1", "GITX=1",
        "PATH=/usr/bin",           "GIT_TERMINAL_PROMPT=1", nullptr};
    // This callback adds settings to the child; its PATH must win over the desktop's.
    const Git git{[](ChildCommand& command) {
        command.set_env("PATH", "/login/bin:/usr/bin").set_env("SSH_AUTH_SOCK", "/agent");
    }};
    ChildCommand command = git.child_command("/repo", {"status", "--porcelain"}, desktop);

    EXPECT_EQ(command.program(), "git");
    EXPECT_EQ(command.arguments(),
              (std::vector<std::string>{"-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null",
                                        "-c", "protocol.ext.allow=never", "-C", "/repo", "status",
                                        "--porcelain"}));
    // Names starting with "GIT_" are dropped from the desktop's environment, so GIT_DIR can't
    // redirect the child to another repository. GITX and git_lower lack that exact prefix and
    // stay. GIT_TERMINAL_PROMPT comes back as 0, whatever the desktop had. The expected list is
    // sorted by name.
    EXPECT_EQ(
        command.environment(desktop),
        (std::vector<std::string>{"GITX=1", "GIT_TERMINAL_PROMPT=0", "PATH=/login/bin:/usr/bin",
                                  "SSH_AUTH_SOCK=/agent", "git_lower=1"}));
}

} // namespace
} // namespace corvantile
