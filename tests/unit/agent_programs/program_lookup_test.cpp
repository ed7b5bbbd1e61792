#include "agent_programs/program_lookup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvantile {
namespace {

struct ChoiceCase {
    const char* name;
    std::vector<ClaudeInstall> installs;
    size_t expected;
};

TEST(ChooseClaudeInstall, NewestWinsEarliestAmongEquals) {
    const ChoiceCase table[] = {
        {"numbers compare as numbers", {{"/a", "2.1.9"}, {"/b", "2.1.10 (Claude Code)"}}, 1},
        {"equal versions keep the earlier", {{"/a", "2.1.9"}, {"/b", "2.1.9"}}, 0},
        {"a version beats none wherever it stands",
         {{"/a", std::nullopt}, {"/b", "claude"}, {"/c", "1.0.0"}},
         2},
        {"no versions: the first", {{"/a", std::nullopt}, {"/b", ""}}, 0},
        {"one install", {{"/only", "garbage"}}, 0},
        {"a later unparsable one does not replace",
         {{"/a", "1.0.0"}, {"/b", std::nullopt}, {"/c", "0.9.9"}},
         0},
    };
    for (const auto& row : table)
        EXPECT_EQ(choose_claude_install(row.installs), row.expected) << row.name;
}

TEST(ClaudeInstallsLine, MarksAMissingVersion) {
    EXPECT_EQ(claude_installs_line({{"/home/u/.local/bin/claude", "2.1.9 (Claude Code)"},
                                    {"/usr/local/bin/claude", std::nullopt}}),
              "local-agent: claude installs /home/u/.local/bin/claude=2.1.9 (Claude Code) "
              "/usr/local/bin/claude=?");
}

TEST(HarnessCandidates, WithoutHomeOnlyAbsolutePlaces) {
    for (Harness harness : kAllHarnesses) {
        for (const auto& path : harness_candidates(harness, std::nullopt))
            EXPECT_EQ(path.front(), '/') << path;
    }
    EXPECT_EQ(harness_candidates(Harness::claude, std::nullopt),
              (std::vector<std::string>{"/opt/homebrew/bin/claude", "/usr/local/bin/claude"}));
    EXPECT_EQ(harness_candidates(Harness::hermes, std::nullopt),
              (std::vector<std::string>{"/usr/local/bin/hermes", "/opt/homebrew/bin/hermes"}));
}

TEST(ProgramLookup, AnEmptyHomeIsNoHome) {
    const char* saved = std::getenv("HOME");
    const std::optional<std::string> kept =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> expected;
    } cases[] = {
        {"unset", std::nullopt, std::nullopt},
        {"empty", "", std::nullopt},
        {"a folder", "/h", "/h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.home)
            ::setenv("HOME", c.home->c_str(), 1);
        else
            ::unsetenv("HOME");
        const auto home = ProgramLookup::from_process().home;
        EXPECT_EQ(home, c.expected);
        if (!c.expected) {
            EXPECT_EQ(
                harness_candidates(Harness::claude, home),
                (std::vector<std::string>{"/opt/homebrew/bin/claude", "/usr/local/bin/claude"}));
        }
    }
    if (kept)
        ::setenv("HOME", kept->c_str(), 1);
    else
        ::unsetenv("HOME");
}

TEST(HarnessCandidates, CodexSearchesTheChatGptBundlesLast) {
    EXPECT_EQ(harness_candidates(Harness::codex, "/h"),
              (std::vector<std::string>{
                  "/h/.local/bin/codex",
                  "/opt/homebrew/bin/codex",
                  "/usr/local/bin/codex",
                  "/h/.npm-global/bin/codex",
                  "/h/.codex/bin/codex",
                  "/h/.codex/plugins/.plugin-appserver/codex-cli/bin/codex",
                  "/h/.codex/plugins/.plugin-appserver/codex",
                  "/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex",
                  "/h/Applications/ChatGPT.app/Contents/Resources/codex-cli/bin/codex",
                  "/Applications/ChatGPT.app/Contents/Resources/codex",
                  "/h/Applications/ChatGPT.app/Contents/Resources/codex",
              }));
}

TEST(HarnessCandidates, OmpSkipsLocalBinInTheCommonFolders) {
    EXPECT_EQ(
        harness_candidates(Harness::omp, "/h/"),
        (std::vector<std::string>{"/h/.local/bin/omp", "/h/.bun/bin/omp", "/opt/homebrew/bin/omp",
                                  "/usr/local/bin/omp", "/h/.npm-global/bin/omp"}));
}

TEST(IsRunnableProgram, RefusesWhatIsNotAnAbsoluteExecutableFile) {
    EXPECT_TRUE(is_runnable_program("/bin/sh"));
    EXPECT_FALSE(is_runnable_program("sh"));
    EXPECT_FALSE(is_runnable_program("bin/sh"));
    EXPECT_FALSE(is_runnable_program(""));
    EXPECT_FALSE(is_runnable_program("/bin"));
    EXPECT_FALSE(is_runnable_program("alias ls='ls --color'"));
    EXPECT_FALSE(is_runnable_program("/nonexistent/program"));
}

} // namespace
} // namespace corvantile
