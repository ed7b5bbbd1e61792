#pragma once

#include "agent_runs/run_context.hpp"
#include "agent_runs/start_run_input.hpp"
#include "base/child_process.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// How the task text reaches a program; the launcher acts on it right after the spawn.
struct PromptDelivery {
    enum class Kind {
        // Claude Code: the first user message as one stream-json line; input stays open.
        kStreamJson,
        // Codex, Pi: the task text as is, then input is closed.
        kStdin,
        // Grok, Droid, OpenClaw: input is closed at once; the text is in the prompt file.
        kPromptFile,
        // The Agent Client Protocol programs: the hand-shake; the text goes in the first
        // session/prompt.
        kAcp,
    };
    Kind kind = Kind::kStreamJson;
    // The staged prompt file (kPromptFile only; it joins the run's file list).
    std::string prompt_file;
    bool operator==(const PromptDelivery&) const = default;
};

// A program's command, ready but for its standard streams and process group (the launcher's).
struct RunCommand {
    ChildCommand command;
    PromptDelivery delivery;
};

// The standing instructions joined in front of the task: `system_append`, "\n\n---\n\n" and
// `prompt` when the append is not blank, else `prompt` unchanged.
std::string join_prompt(std::string_view system_append, std::string_view prompt);

// The run's task text: the prompt alone for the programs that take their standing
// instructions by an option or file of their own (Claude Code, Grok, Qwen, Oh My Pi, Pi,
// Droid), join_prompt for the rest.
std::string task_text(Harness harness, const StartRunInput& input);

// The command for a run: `executable` in `folder` (Oh My Pi in the temporary folder, the run
// folder reaching it through the protocol), its arguments in order and its environment
// (apply_run_environment), and how the task text reaches it. `prompt_file` is the staged
// prompt file of Grok, Droid and OpenClaw. Staged paths are computed again from the session
// id, so the command and the staged files always agree. Cannot fail; writes nothing. Any
// thread.
RunCommand build_run_command(Harness harness, const std::string& executable,
                             const std::string& folder, const StartRunInput& input,
                             const std::optional<std::string>& prompt_file,
                             const RunContext& context);

// What the launcher writes to the program's standard input first, and whether it closes the
// input afterwards.
struct FirstInput {
    std::string bytes;
    bool close_after = false;
    bool operator==(const FirstInput&) const = default;
};

// A stream-json user message carrying `text`, as one compact line ending in "\n".
std::string stream_json_user_message(std::string_view text);

// The Agent Client Protocol `initialize` request (id 1), as one compact line ending in "\n".
std::string acp_initialize_line();

// The first input for a delivery: Claude Code's first user message, the task text, nothing,
// or the `initialize` line.
FirstInput first_input(const PromptDelivery& delivery, std::string_view task);

} // namespace corvantile
