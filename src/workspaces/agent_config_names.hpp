#pragma once

#include <array>
#include <string>
#include <string_view>

namespace corvantile {

// The entries that mark a folder as carrying an agent's, an editor's or git's own
// configuration, which a page must not plant in a folder and a read-only run must not find
// there. One table for every use, in this order.
inline constexpr std::array<std::string_view, 17> kAgentConfigNames = {
    ".claude", ".cline",    ".clinerules", ".codex",  ".cursor", ".factory",
    ".gemini", ".git",      ".grok",       ".hermes", ".husky",  ".mcp.json",
    ".omp",    ".opencode", ".pi",         ".qwen",   ".vscode"};

// Whether a file or folder name is one of the table's, as a file system that ignores case and
// trailing dots would take it: trailing "." removed and ASCII capitals made small first
// (".Claude", ".git.", ".MCP.json.." match; "claude" and ".gitignore" do not). For names the
// page sends and names found in a folder. Any thread.
bool is_agent_config_name(std::string_view name);

// Whether `folder` itself holds an entry named exactly as one of the table's: a file, a
// folder, or a symbolic link, even one whose target is missing (the entry is never followed).
// An entry that cannot be queried counts as absent; subfolders are not looked at. Any thread.
bool holds_agent_config(const std::string& folder);

} // namespace corvantile
