#pragma once

#include "agent_runs/mcp_endpoint.hpp"
#include "agent_runs/run_context.hpp"
#include "agent_runs/start_run_input.hpp"
#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// The names of the files staged for some programs, each after "corvantile-<session id>-".
inline constexpr std::string_view kDshPatchName = "dsh-patch.yml";
inline constexpr std::string_view kPiExtensionName = "pi-run.ts";
// Written by Pi itself when its release names a session by its file (not staged: the start-up
// sweep removes it with the other files named after a run).
inline constexpr std::string_view kPiSessionName = "pi-session.jsonl";
inline constexpr std::string_view kDroidSettingsName = "droid-settings.json";
inline constexpr std::string_view kDroidSystemName = "droid-system.md";
inline constexpr std::string_view kOpenclawConfigName = "openclaw.json5";
inline constexpr std::string_view kClineMcpName = "cline-mcp.json";

// Every file staged for a run carries its session id in its name, so the run's end removes
// exactly its own files and the start-up sweep recognises what an earlier launch left.
// `session_id` is the launcher's checked id (36 hexadecimal digits and dashes).

// TEMP/corvantile-<session id>-<name>.
std::string staged_file_path(const RunContext& context, std::string_view session_id,
                             std::string_view name);
// TEMP/corvantile-prompt-<session id>.txt.
std::string prompt_file_path(const RunContext& context, std::string_view session_id);
// TEMP/corvantile-mcp-<session id>.json.
std::string claude_mcp_config_path(const RunContext& context, std::string_view session_id);

// Claude Code's MCP configuration naming the workspace's server.
std::string claude_mcp_config_text(std::string_view url, std::string_view token);

// A Codex run's profile: the endpoint and the file in Codex's settings folder.
struct CodexProfile {
    McpEndpoint endpoint;
    std::string path;
};

// "corvantile-run-<session id>", the profile's name on Codex's command line.
std::string codex_profile_name(std::string_view session_id);

// The run's profile, when it has a file endpoint and Codex's folder is known. Writes nothing.
std::optional<CodexProfile> stage_codex_profile(const StartRunInput& input,
                                                const RunContext& context);

// The TOML text of a Codex run profile.
std::string codex_profile_text(const McpEndpoint& endpoint);

// HOME/.openclaw/openclaw.json when it is a regular file (links followed); none otherwise.
std::optional<std::string> openclaw_config_path(const std::optional<std::string>& home);

// One file to stage: where and what.
struct StagedFile {
    std::string path;
    std::string contents;
    bool operator==(const StagedFile&) const = default;
};

// The program's own files for this run, in the order they are written (none for most; two
// for Droid: its settings, then its system-prompt file). Reads only whether the user's
// OpenClaw settings exist.
std::vector<StagedFile> stage_harness_files(Harness harness, const StartRunInput& input,
                                            const RunContext& context);

// The paths of a list of staged files, in order.
std::vector<std::string> staged_paths(const std::vector<StagedFile>& files);

// The files removed when the run ends, in order: the prompt file, the Claude MCP
// configuration, then the program's own files.
std::vector<std::string> run_file_list(const std::optional<std::string>& prompt_file,
                                       const std::optional<std::string>& claude_config,
                                       const std::vector<std::string>& harness_files);

// Stages every file of a run with write_private_file, in order: the prompt file (Grok,
// Droid, OpenClaw; holding `task_text`), the program's own files, the Claude MCP
// configuration. At the first failure the files written so far are removed and the error is
// "failed to stage the prompt: <error>", "failed to stage the run's settings: <error>" or
// "failed to stage the MCP config: <error>". On success, the run's file list. The caller has
// waited for the start-up sweep (StaleRunSweep::wait) first. Any thread; blocks on the disk.
Result<std::vector<std::string>> stage_run_files(Harness harness, const StartRunInput& input,
                                                 std::string_view task_text,
                                                 const RunContext& context);

// Removes each file of a run's list, ignoring failures (the run's end and a failed launch).
void remove_run_files(const std::vector<std::string>& paths);

} // namespace corvantile
