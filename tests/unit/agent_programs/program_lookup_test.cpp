#include "agent_programs/program_lookup.hpp"

#include "test_support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

using test_support::ScopedEnv;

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
              (std::vector<std::string>{"/home/linuxbrew/.linuxbrew/bin/claude",
                                        "/usr/local/bin/claude"}));
    EXPECT_EQ(harness_candidates(Harness::hermes, std::nullopt),
              (std::vector<std::string>{"/usr/local/bin/hermes",
                                        "/home/linuxbrew/.linuxbrew/bin/hermes"}));
}

TEST(HarnessCandidates, NoPlaceOfAnotherSystem) {
    // Homebrew's prefix and the application bundles of macOS never exist on Linux.
    for (Harness harness : kAllHarnesses) {
        for (const auto& path : harness_candidates(harness, "/h")) {
            EXPECT_FALSE(path.starts_with("/opt/homebrew/")) << path;
            EXPECT_EQ(path.find(".app/"), std::string::npos) << path;
            EXPECT_EQ(path.find("Library/"), std::string::npos) << path;
        }
    }
}

TEST(ProgramLookup, HomeAndSettingsFolderFromTheEnvironment) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::optional<std::string> config;
        std::optional<std::string> expected_home;
        std::optional<std::string> expected_settings;
    } cases[] = {
        {"unset", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"empty", "", "/x", std::nullopt, std::nullopt},
        {"no home, whatever XDG_CONFIG_HOME says", std::nullopt, "/x", std::nullopt, std::nullopt},
        {"a folder", "/h", std::nullopt, "/h", "/h/.config"},
        {"XDG_CONFIG_HOME", "/h", "/cfg", "/h", "/cfg"},
        {"a relative XDG_CONFIG_HOME is ignored", "/h", "cfg", "/h", "/h/.config"},
        {"an empty XDG_CONFIG_HOME is ignored", "/h", "", "/h", "/h/.config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv home("HOME", c.home);
        ScopedEnv config("XDG_CONFIG_HOME", c.config);
        const auto lookup = ProgramLookup::from_process(nullptr);
        EXPECT_EQ(lookup.home, c.expected_home);
        EXPECT_EQ(lookup.config_folder, c.expected_settings);
        if (!c.expected_home) {
            EXPECT_EQ(harness_candidates(Harness::claude, lookup.home),
                      (std::vector<std::string>{"/home/linuxbrew/.linuxbrew/bin/claude",
                                                "/usr/local/bin/claude"}));
        }
    }
}

TEST(HarnessCandidates, CodexSearchesItsOwnFoldersAfterTheCommonOnes) {
    EXPECT_EQ(harness_candidates(Harness::codex, "/h"),
              (std::vector<std::string>{
                  "/h/.local/bin/codex",
                  "/home/linuxbrew/.linuxbrew/bin/codex",
                  "/h/.linuxbrew/bin/codex",
                  "/usr/local/bin/codex",
                  "/h/.npm-global/bin/codex",
                  "/h/.codex/bin/codex",
                  "/h/.codex/plugins/.plugin-appserver/codex-cli/bin/codex",
                  "/h/.codex/plugins/.plugin-appserver/codex",
              }));
}

TEST(HarnessCandidates, OmpSkipsLocalBinInTheCommonFolders) {
    EXPECT_EQ(harness_candidates(Harness::omp, "/h/"),
              (std::vector<std::string>{
                  "/h/.local/bin/omp", "/h/.bun/bin/omp", "/home/linuxbrew/.linuxbrew/bin/omp",
                  "/h/.linuxbrew/bin/omp", "/usr/local/bin/omp", "/h/.npm-global/bin/omp"}));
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
