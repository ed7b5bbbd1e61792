#include "agent_runs/stale_run_files.hpp"

#include <gtest/gtest.h>

namespace corvantile {
namespace {

const std::string kId = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";
const std::string kUpperId = "0B7C6A52-3F0E-4C1E-9D3A-6A1F2B3C4D5E";

TEST(StaleTempRunFile, NamesOfTheThreeKinds) {
    const std::pair<std::string, bool> table[] = {
        {"corvantile-mcp-" + kId + ".json", true},
        {"corvantile-prompt-" + kId + ".txt", true},
        {"corvantile-prompt-" + kUpperId + ".txt", true},
        {"corvantile-" + kId + "-pi-run.ts", true},
        {"corvantile-" + kId + "-x", true},
        {"corvantile-" + kId + "-droid-settings.json", true},
        // Where the dashes stand is not checked, only the characters.
        {"corvantile-prompt-" + std::string(36, '-') + ".txt", true},
        {"corvantile-" + std::string(36, 'f') + "-dsh-patch.yml", true},
        // One character short or long.
        {"corvantile-prompt-" + kId.substr(1) + ".txt", false},
        {"corvantile-prompt-" + kId + "0.txt", false},
        {"corvantile-mcp-" + kId.substr(1) + ".json", false},
        {"corvantile-mcp-" + kId + ".json5", false},
        // A harness file needs a name after the id's dash.
        {"corvantile-" + kId, false},
        {"corvantile-" + kId + "-", false},
        {"corvantile-" + kId + "x-a", false},
        {"corvantile-" + kId.substr(0, 35) + "g-a", false},
        // A name that begins like the MCP or prompt file is judged by that pattern only,
        // even though "mcp-..." or "prompt-..." could not be an id anyway.
        {"corvantile-mcp-" + kId + "-x", false},
        {"corvantile-prompt-" + kId + ".txt.bak", false},
        // Codex profiles belong in Codex's folder, not here.
        {"corvantile-run-x.config.toml", false},
        {"corvantile-run-" + kId + ".config.toml", false},
        {"corvantile-1000", false},
        {"Corvantile-" + kId + "-x", false},
        {"", false},
    };
    for (const auto& [name, removed] : table)
        EXPECT_EQ(is_stale_temp_run_file(name), removed) << name;
}

} // namespace
} // namespace corvantile
