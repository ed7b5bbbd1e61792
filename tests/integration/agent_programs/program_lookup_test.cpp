#include "agent_programs/program_lookup.hpp"

#include "test_support/fixture_home.hpp"
#include "test_support/log_lines.hpp"
#include "test_support/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::fixture;
using test_support::FixtureHome;
using test_support::LogLines;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class ProgramLookupTest : public testing::Test {
protected:
    void SetUp() override {
        // The absolute install places must be empty on this machine for the search order to
        // be what the tests expect.
        for (Harness harness : kAllHarnesses) {
            for (const auto& path : harness_candidates(harness, std::nullopt)) {
                if (exists(path))
                    GTEST_SKIP() << path << " exists on this machine";
            }
        }
        login_settings.shell = "/bin/bash";
        login_settings.timeout = 5s;
        login_settings.shell_env = {{"HOME", home.path()}};
        login_settings.desktop_path = "/usr/bin:/bin";
        login_settings.log = log.sink();
    }

    // A look-up whose shell and login environment read the fixture home.
    ProgramLookup lookup(const std::string& shell = "/bin/bash") {
        login = std::make_unique<LoginShellEnv>(login_settings);
        ProgramLookup l;
        l.home = home.path();
        l.config_folder = home / ".config";
        l.shell = shell;
        l.shell_env = {{"HOME", home.path()}};
        l.shell_timeout = 3s;
        l.version_timeout = 5s;
        l.limits.output_after_exit = 200ms;
        l.login_env = login.get();
        l.log = log.sink();
        return l;
    }

    FixtureHome home;
    LogLines log;
    LoginShellSettings login_settings;
    std::unique_ptr<LoginShellEnv> login;
};

// The Claude desktop application's copies of Claude Code, in its settings folder.
const std::string kCopies = ".config/Claude/claude-code/";

struct InstallPlaces {
    Harness harness;
    const char* first;
    const char* last;
};

// For each program, the first and the last place under the home folder where it is looked
// for.
const InstallPlaces kPlaces[] = {
    {Harness::claude, ".local/bin/claude", ".claude/local/claude"},
    {Harness::codex, ".local/bin/codex", ".codex/plugins/.plugin-appserver/codex"},
    {Harness::grok, ".grok/bin/grok", ".local/bin/grok"},
    {Harness::hermes, ".local/bin/hermes", ".hermes/hermes-agent/venv/bin/hermes"},
    {Harness::opencode, ".opencode/bin/opencode", ".npm-global/bin/opencode"},
    {Harness::qwen, ".local/bin/qwen", ".npm-global/bin/qwen"},
    {Harness::omp, ".local/bin/omp", ".npm-global/bin/omp"},
    {Harness::pool, ".local/bin/pool", ".npm-global/bin/pool"},
    {Harness::dsh, ".local/bin/dsh", ".npm-global/bin/dsh"},
    {Harness::pi, ".pi/agent/bin/pi", ".npm-global/bin/pi"},
    {Harness::droid, ".local/bin/droid", ".npm-global/bin/droid"},
    {Harness::openclaw, ".openclaw/bin/openclaw", ".npm-global/bin/openclaw"},
    {Harness::copilot, ".local/bin/copilot", ".local/share/gh/copilot/copilot"},
    {Harness::cline, ".local/bin/cline", ".npm-global/bin/cline"},
};

TEST_F(ProgramLookupTest, FindsEveryProgramInItsPlacesInOrder) {
    ASSERT_EQ(std::size(kPlaces), kAllHarnesses.size());
    ProgramLookup l = lookup();
    for (const auto& place : kPlaces) {
        const std::string id(harness_id(place.harness));
        SCOPED_TRACE(id);
        EXPECT_FALSE(l.which_in_login_shell(place.harness)) << "found before it was installed";

        // A folder named like the program is not a program: the search goes on to the last
        // place, and so it does past a file that cannot run.
        home.folder(place.first);
        const std::string last = home.program(place.last, id);
        EXPECT_EQ(l.which_in_login_shell(place.harness), last);

        std::filesystem::remove(home / place.first);
        home.write(place.first, "#!/bin/sh\n", 0644);
        EXPECT_EQ(l.which_in_login_shell(place.harness), last) << "took a file it cannot run";

        const std::string first = home.program(place.first, id);
        EXPECT_EQ(l.which_in_login_shell(place.harness), first);
    }
}

TEST_F(ProgramLookupTest, HomebrewInTheHomeFolderComesBetweenLocalBinAndLaterPlaces) {
    // Homebrew installed without administrator rights keeps its programs in ~/.linuxbrew/bin:
    // taken over the places after it, passed over for the user's own ~/.local/bin.
    struct Case {
        Harness harness;
        const char* later; // a place under the home folder tried after Homebrew's, if any
    };
    const Case cases[] = {
        {Harness::claude, nullptr},
        {Harness::grok, nullptr},
        {Harness::hermes, ".hermes/hermes-agent/venv/bin/hermes"},
        {Harness::codex, ".npm-global/bin/codex"},
    };
    ProgramLookup l = lookup();
    for (const auto& c : cases) {
        const std::string id(harness_id(c.harness));
        SCOPED_TRACE(id);
        if (c.later)
            home.program(c.later, id);
        const std::string brewed = home.program(".linuxbrew/bin/" + id, id);
        EXPECT_EQ(l.which_in_login_shell(c.harness), brewed);
        const std::string local = home.program(".local/bin/" + id, id);
        EXPECT_EQ(l.which_in_login_shell(c.harness), local);
    }
}

TEST_F(ProgramLookupTest, AsksTheLoginShellWhenNoPlaceHasIt) {
    home.copy_profile("lookup.bash_profile");
    const std::string on_path = home.program("shellbin/opencode", "opencode");
    ProgramLookup l = lookup();
    EXPECT_EQ(l.which_in_login_shell(Harness::opencode), on_path);
    // A function and an alias are names the shell knows, not programs.
    EXPECT_FALSE(l.which_in_login_shell(Harness::codex));
    EXPECT_FALSE(l.which_in_login_shell(Harness::grok));
    EXPECT_FALSE(l.which_in_login_shell(Harness::cline));
}

TEST_F(ProgramLookupTest, TrustsOnlyAnAbsolutePathToAProgram) {
    const std::string folder = home.folder("folder/cline");
    const std::string program = home.program("elsewhere/cline", "cline");
    struct Case {
        const char* name;
        std::string answer;
        bool found;
    };
    const Case cases[] = {
        {"a folder", folder, false},
        {"a relative path", "elsewhere/cline", false},
        {"an alias definition", "alias cline='npx cline'", false},
        {"a function's name", "cline", false},
        {"surrounded by blanks", "  " + program + "\n\n", true},
        // A login profile that prints: the answer is on the last line.
        {"after a profile's greeting", "Welcome back\n\n" + program, true},
        {"a greeting that names a path", program + "\nalias cline='npx cline'", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramLookup l = lookup(fixture("shells/answer.sh"));
        l.shell_env.emplace_back("FIXTURE_ANSWER", c.answer);
        auto found = l.which_in_login_shell(Harness::cline);
        if (c.found)
            EXPECT_EQ(found, program);
        else
            EXPECT_FALSE(found) << *found;
    }
}

TEST_F(ProgramLookupTest, ASlowShellGivesNothing) {
    // The shell never ends by itself: only the time-out lets the look-up return.
    ProgramLookup l = lookup(fixture("shells/hang.sh"));
    l.shell_timeout = 300ms;
    EXPECT_FALSE(l.which_in_login_shell(Harness::droid));
    const std::string pid = test_support::read_file(home / "background.pid");
    ASSERT_FALSE(pid.empty());
    EXPECT_TRUE(test_support::process_gone(std::atoi(pid.c_str())))
        << "the shell's background job outlived the time-out";
}

TEST_F(ProgramLookupTest, ClaudeNewestInstallWins) {
    home.program(".local/bin/claude", "2.1.9 (Claude Code)");
    const std::string newer = home.program(".claude/local/claude", "2.1.10 (Claude Code)");
    auto found = lookup().detect_claude_path();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (ClaudeInstall{newer, "2.1.10 (Claude Code)"}));
    auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "local-agent: claude installs " + home / ".local/bin/claude" +
                            "=2.1.9 (Claude Code) " + newer + "=2.1.10 (Claude Code)"),
              lines.end());
}

TEST_F(ProgramLookupTest, ClaudeSearchOrderBreaksTies) {
    // The same version at home, on the login shell's PATH and in the app's support folder:
    // home wins. A folder and a copy without its marker are passed over.
    home.write(".bash_profile", "export PATH=\"$HOME/pathbin:$PATH\"\n");
    home.program("pathbin/claude", "2.0.0");
    home.program(kCopies + "a/claude", "2.0.0");
    home.write(kCopies + "a/.verified", "");
    home.program(kCopies + "b/claude", "9.9.9");
    home.folder(".claude/local/claude");
    const std::string at_home = home.program(".local/bin/claude", "2.0.0");

    auto found = lookup().detect_claude_path();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, at_home);
    auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "local-agent: claude installs " + at_home + "=2.0.0 " +
                                home / "pathbin/claude" + "=2.0.0 " + home / kCopies +
                                "a/claude=2.0.0");
}

TEST_F(ProgramLookupTest, ClaudeVersionlessInstallLosesToAnyVersion) {
    home.program(".local/bin/claude", "", "exit 3\n");
    const std::string versioned = home.program(".claude/local/claude", "1.0.0");
    auto found = lookup().detect_claude_path();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (ClaudeInstall{versioned, "1.0.0"}));
    EXPECT_EQ(log.lines().back(), "local-agent: claude installs " + home / ".local/bin/claude" +
                                      "=? " + versioned + "=1.0.0");
}

TEST_F(ProgramLookupTest, ClaudeLinkedTwiceIsOneInstall) {
    const std::string real = home.program(".claude/local/claude", "2.1.0");
    std::filesystem::create_directories(home / ".local/bin");
    std::filesystem::create_symlink(real, home / ".local/bin/claude");
    auto found = lookup().detect_claude_path();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (ClaudeInstall{home / ".local/bin/claude", "2.1.0"}));
    for (const auto& line : log.lines())
        EXPECT_FALSE(line.starts_with("local-agent: claude installs")) << line;
}

TEST_F(ProgramLookupTest, ClaudeProbesRunAtOnce) {
    // A barrier across the three probes: each one checks in, then answers only once all three
    // have. Probed one after another, the first two would wait until their time limit and be
    // taken as installs without a version.
    const std::string arrived = home.folder("arrived");
    auto barrier = [&](const std::string& name) {
        return "touch '" + arrived + "/" + name + "'\n" + "while [ \"$(ls '" + arrived +
               "' | wc -l)\" -lt 3 ]; do sleep 0.01; done\n";
    };
    const std::string at_home = home.program(".local/bin/claude", "1.0.0", barrier("a"));
    const std::string local = home.program(".claude/local/claude", "1.0.1", barrier("b"));
    home.write(".bash_profile", "export PATH=\"$HOME/pathbin:$PATH\"\n");
    const std::string newest = home.program("pathbin/claude", "1.0.2", barrier("c"));
    auto found = lookup().detect_claude_path();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (ClaudeInstall{newest, "1.0.2"}));
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "local-agent: claude installs " + at_home + "=1.0.0 " + local +
                                "=1.0.1 " + newest + "=1.0.2");
}

TEST_F(ProgramLookupTest, ClaudeFallsBackToTheLoginShell) {
    ProgramLookup l = lookup();
    EXPECT_FALSE(l.detect_claude_path());

    // On the shell's PATH only through a profile that the captured environment does not see
    // (it was captured before the profile existed).
    home.write(".profile", "export PATH=\"$HOME/shellonly:$PATH\"\n");
    const std::string program = home.program("shellonly/claude", "3.0.0");
    auto found = l.detect_claude_path();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (ClaudeInstall{program, "3.0.0"}));
}

TEST_F(ProgramLookupTest, WithoutHomeOnlyAbsolutePlacesAreSearched) {
    home.program(".local/bin/claude", "1.0.0");
    home.program(kCopies + "a/claude", "1.0.0");
    home.write(kCopies + "a/.verified", "");
    ProgramLookup l = lookup(fixture("shells/answer.sh"));
    l.home.reset();
    l.config_folder.reset();
    l.login_env = nullptr;
    EXPECT_FALSE(l.detect_claude_path());
    EXPECT_FALSE(l.which_in_login_shell(Harness::claude));
}

} // namespace
} // namespace corvantile
