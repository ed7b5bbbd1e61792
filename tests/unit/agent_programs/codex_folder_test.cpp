/*
 * Checks how the Codex folder is chosen, which file names count as run profiles and which default
 * model a config text yields. The first three tests pass plain values from tables. The last one
 * points CODEX_HOME at a temporary folder, so that lookup, reading and parsing run together on a
 * real file and then on a FIFO.
 */
#include "agent_programs/codex_folder.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace corvantile {
namespace {

using Opt = std::optional<std::string>;

TEST(CodexHome, FirstNonBlankOfLoginShellDesktopAndHome) {
    struct Case {
        Opt login;
        Opt desktop;
        Opt home;
        Opt expected;
    };
    // The choice comes first and the check second: "relative/codex" is chosen over a good desktop
    // value, fails for lacking the leading slash, and the result is nothing rather than the next
    // candidate. Only the home folder gets "/.codex" appended, with a single slash whether or not
    // it ends in one.
    const Case table[] = {
        {"/login/codex", "/desktop/codex", "/home/u", "/login/codex"},
        {std::nullopt, "/desktop/codex", "/home/u", "/desktop/codex"},
        {" \t", "/desktop/codex", "/home/u", "/desktop/codex"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.codex"},
        {std::nullopt, std::nullopt, "/home/u/", "/home/u/.codex"},
        {std::nullopt, "  ", "/home/u", "/home/u/.codex"},
        // A desktop value that is not text is passed over.
        {std::nullopt, std::string("/desk\xfftop"), "/home/u", "/home/u/.codex"},
        // The chosen value is used untrimmed, so it must itself begin with "/".
        {" /login/codex", "/desktop/codex", "/home/u", std::nullopt},
        {"relative/codex", "/desktop/codex", "/home/u", std::nullopt},
        {std::nullopt, std::nullopt, "", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, "home", std::nullopt},
    };
    for (const auto& c : table) {
        EXPECT_EQ(choose_codex_home(c.login, c.desktop, c.home), c.expected)
            << c.login.value_or("<unset>") << " | " << c.desktop.value_or("<unset>") << " | "
            << c.home.value_or("<unset>");
    }
}

TEST(CodexProfileName, PrefixAndSuffix) {
    // Both ends must match exactly, case included, while the part between them may be empty.
    // "corvantile-run-" alone fails because the suffix is absent.
    const std::pair<const char*, bool> table[] = {
        {"corvantile-run-0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e.config.toml", true},
        {"corvantile-run-x.config.toml", true},
        {"corvantile-run-.config.toml", true},
        {"corvantile-run-x.config.toml.bak", false},
        {"corvantile-run-", false},
        {"config.toml", false},
        {"corvantile-mcp-x.config.toml", false},
        {"Corvantile-run-x.config.toml", false},
    };
    for (const auto& [name, expected] : table)
        EXPECT_EQ(is_codex_profile_name(name), expected) << name;
}

TEST(CodexDefaultModel, TheFirstModelLineBeforeAnyTable) {
    struct Case {
        const char* text;
        Opt expected;
    };
    // The key must be exactly `model`, so `model_provider` and `modelx` are passed over. Quotes of
    // either kind come off both ends, however many there are: `""gpt-5'"` gives gpt-5. What is
    // left is refused when it is empty, holds a space or has capitals.
    const Case table[] = {
        {"model = \"gpt-5.2-codex\"\n", "gpt-5.2-codex"},
        {"model='o4-mini'", "o4-mini"},
        {"  model=gpt-5  \r\n", "gpt-5"},
        {"# comment\n\nmodel_provider = \"ollama\"\nmodel = \"qwen3:8b\"\n", "qwen3:8b"},
        {"model_reasoning_effort = \"high\"\nmodel = \"gpt-5\"", "gpt-5"},
        // Only keys before the first table count.
        {"[profiles.fast]\nmodel = \"gpt-5\"\n", std::nullopt},
        {"approval = 1\n[mcp_servers.x]\nmodel = \"gpt-5\"\n", std::nullopt},
        // The first model line decides, even when a later one would do.
        {"model = \"gpt 5\"\nmodel = \"gpt-5\"\n", std::nullopt},
        {"model = \"\"\nmodel = \"gpt-5\"\n", std::nullopt},
        {"model = \"GPT-5\"\n", std::nullopt},
        {"modelx = \"a\"\nmodel = \"gpt-5\"\n", "gpt-5"},
        {"model\n", std::nullopt},
        {"", std::nullopt},
        {"model = \"\"gpt-5'\"\n", "gpt-5"},
    };
    for (const auto& c : table)
        EXPECT_EQ(codex_default_model_in(c.text), c.expected) << c.text;
}

} // namespace
} // namespace corvantile

namespace corvantile {
namespace {

TEST(CodexDefaultModel, ReadOnlyFromARegularFileAndNeverWaitsOnAFifo) {
    test_support::TempDir dir;
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "CODEX_HOME")
            return dir.path();
        return std::nullopt;
    };
    const std::string config = dir.path() + "/config.toml";
    test_support::write_file(config, "model = \"gpt-5\"\n");
    EXPECT_EQ(codex_default_model(env), "gpt-5");
    // The regular file has to go first, because mkfifo fails when the path already exists.
    std::filesystem::remove(config);
    // A FIFO nobody writes to: a read that waited would never end.
    ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    // A plain blocking open of a FIFO for reading waits for a writer, so a regression here shows
    // up as a hang rather than a failed comparison.
    EXPECT_EQ(codex_default_model(env), std::nullopt);
}

} // namespace
} // namespace corvantile
