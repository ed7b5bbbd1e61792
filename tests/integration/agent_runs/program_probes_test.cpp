#include "agent_programs/program_probes.hpp"
#include "agent_runs/launch_helpers.hpp"

#include "test_support/fixture_home.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::fixture;
using test_support::FixtureHome;

std::string agent(const std::string& name) {
    return fixture("agents/" + name + ".sh");
}

class ProgramProbesTest : public testing::Test {
protected:
    void SetUp() override {
        // The runtime the modern agent needs is on the login shell's PATH only.
        home.copy_profile("agents.bash_profile");
        home.write("shellbin/agent-runtime", test_support::read_file(agent("agent_runtime")), 0755);
        LoginShellSettings settings;
        settings.shell = "/bin/bash";
        settings.timeout = 5s;
        settings.shell_env = {{"HOME", home.path()}};
        settings.desktop_path = "/usr/bin:/bin";
        login = std::make_unique<LoginShellEnv>(settings);
        probes.login_env = login.get();
        probes.limits.output_after_exit = 200ms;
    }

    FixtureHome home;
    std::unique_ptr<LoginShellEnv> login;
    ProgramProbes probes;
};

TEST_F(ProgramProbesTest, EachProgramAsksForItsOwnMode) {
    for (Harness harness : kAllHarnesses) {
        SCOPED_TRACE(harness_id(harness));
        EXPECT_TRUE(probes.supports_headless(harness, agent("modern_agent")));
        // Claude Code is never asked; an old install of any other program fails its probe.
        EXPECT_EQ(probes.supports_headless(harness, agent("old_agent")),
                  harness == Harness::claude);
    }
}

// Each program is asked for its own mode, in its own sub-command's help: a program that offers
// every other program's mode, or its own word only in another sub-command's help, is too old.
TEST_F(ProgramProbesTest, EachProgramLooksForItsOwnWordInItsOwnHelp) {
    struct Mode {
        Harness harness;
        std::string command; // the sub-command whose help is read, "" for the top level
        std::string word;
    };
    const Mode modes[] = {
        {Harness::codex, "exec", "--json"},
        {Harness::grok, "", "streaming-messages-json"},
        {Harness::opencode, "", "acp"},
        {Harness::omp, "", "acp"},
        {Harness::pool, "", "acp"},
        {Harness::qwen, "", "--acp"},
        {Harness::copilot, "", "--acp"},
        {Harness::cline, "", "--acp"},
        {Harness::dsh, "", "--patch"},
        {Harness::pi, "", "--mode --session"},
        {Harness::droid, "exec", "stream-json"},
        {Harness::openclaw, "agent exec", "--message-file"},
    };
    // A program whose help for `own` says `own_text` and whose every other help says `text`.
    int made = 0;
    const auto program = [&](const std::string& own, const std::string& own_text,
                             const std::string& text) {
        const std::string help = own.empty() ? "--help" : own + " --help";
        return home.write("bin/agent-" + std::to_string(++made),
                          "#!/bin/sh\ncase \"$*\" in\n\"" + help + "\") echo \"Usage: agent " +
                              own_text + "\" ;;\n*--help) echo \"Usage: agent " + text +
                              "\" ;;\n*) exit 2 ;;\nesac\n",
                          0755);
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(harness_id(mode.harness));
        std::string others;
        for (const Mode& other : modes) {
            // "--acp" holds "acp": a help naming it offers the acp mode too.
            if (other.word.find(mode.word) == std::string::npos)
                others += " " + other.word;
        }
        const std::string elsewhere = mode.command.empty() ? "exec" : "";
        EXPECT_TRUE(probes.supports_headless(mode.harness, program(mode.command, mode.word, "")));
        EXPECT_FALSE(probes.supports_headless(mode.harness, program(mode.command, others, others)));
        EXPECT_FALSE(probes.supports_headless(mode.harness, program(elsewhere, mode.word, "")))
            << "the word in another help";
    }
    // Hermes is asked to check its protocol mode, whatever its help says.
    const std::string checks =
        home.write("bin/hermes-checks", "#!/bin/sh\n[ \"$*\" = \"acp --check\" ]\n", 0755);
    EXPECT_TRUE(probes.supports_headless(Harness::hermes, checks));
    EXPECT_FALSE(probes.supports_headless(Harness::hermes, program("", "acp --acp", "acp")));
}

TEST_F(ProgramProbesTest, TheHeadlessCheckHandsOnTheHelpItRead) {
    // A launch needs Pi's help again for its options: the check's reading serves both.
    const std::string pi = home.write(
        "bin/pi", "#!/bin/sh\n[ \"$*\" = --help ] && echo 'pi --mode json --session <id>'\n", 0755);
    struct Case {
        const char* name;
        Harness harness;
        std::string program;
        bool headless;
        std::optional<std::string> help;
    };
    const Case table[] = {
        {"Pi", Harness::pi, pi, true, "pi --mode json --session <id>\n"},
        {"a Pi too old: its help all the same", Harness::pi, agent("quiet_agent"), false,
         "Usage: quiet-agent\nOptions: --chrome --acp\n"},
        {"a help that fails", Harness::pi, agent("failing_agent"), false, std::nullopt},
        {"Claude Code reads none", Harness::claude, pi, true, std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> help = "left over";
        EXPECT_EQ(probes.supports_headless(c.harness, c.program, &help), c.headless);
        EXPECT_EQ(help, c.help);
    }
}

TEST_F(ProgramProbesTest, TheLoginShellsSearchPathReachesTheProbe) {
    ProgramProbes without_login = probes;
    without_login.login_env = nullptr;
    EXPECT_FALSE(without_login.supports_headless(Harness::codex, agent("modern_agent")));
    EXPECT_FALSE(without_login.probe_version(Harness::codex, agent("modern_agent"), 5s));
    EXPECT_TRUE(probes.supports_headless(Harness::codex, agent("modern_agent")));
}

TEST_F(ProgramProbesTest, HelpMentions) {
    const std::string not_executable = home.write("bin/claude", "#!/bin/sh\necho --chrome\n", 0644);
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::string needle;
        bool expected;
    };
    const Case table[] = {
        {"on standard output", agent("modern_agent"), {}, "--chrome", true},
        {"in a sub-command's help", agent("modern_agent"), {"exec"}, "--json", true},
        {"not in the top-level help", agent("modern_agent"), {}, "--json", false},
        {"on standard error only", agent("quiet_agent"), {}, "--chrome", true},
        {"with a failing status", agent("failing_agent"), {}, "--chrome", false},
        {"a missing program", home / "bin/missing", {}, "--chrome", false},
        {"a file that cannot run", not_executable, {}, "--chrome", false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probes.help_mentions(Harness::claude, c.program, c.args, c.needle), c.expected);
    }
}

TEST_F(ProgramProbesTest, ProbeVersion) {
    struct Case {
        const char* name;
        std::string program;
        std::optional<Version> expected;
    };
    const Case table[] = {
        {"a word with v and a suffix", agent("modern_agent"), Version{2, 1, 223}},
        {"on standard error", agent("old_agent"), Version{0, 133, 9}},
        {"only on the second line", agent("quiet_agent"), std::nullopt},
        {"with a failing status", agent("failing_agent"), std::nullopt},
        {"a missing program", home / "bin/missing", std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probes.probe_version(Harness::codex, c.program, 5s), c.expected);
    }
    // The launcher's gate for a Codex run with the workspace's tools.
    EXPECT_TRUE(codex_takes_mcp_profile(
        probes.probe_version(Harness::codex, agent("modern_agent"), kCodexVersionLimit)));
    EXPECT_FALSE(codex_takes_mcp_profile(
        probes.probe_version(Harness::codex, agent("old_agent"), kCodexVersionLimit)));
}

TEST_F(ProgramProbesTest, AHangingProgramIsCutOffAtTheLimit) {
    probes.help_timeout = 300ms;
    probes.hermes_check_timeout = 300ms;
    const auto started = Clock::now();
    EXPECT_FALSE(probes.supports_headless(Harness::grok, agent("hanging_agent")));
    EXPECT_FALSE(probes.supports_headless(Harness::hermes, agent("hanging_agent")));
    EXPECT_FALSE(probes.probe_version(Harness::codex, agent("hanging_agent"), 300ms));
    // Three limits of 300 ms (and the capture of the login shell), far from the 30 s the
    // program would take.
    EXPECT_LT(Clock::now() - started, 10s);
}

} // namespace
} // namespace corvantile
