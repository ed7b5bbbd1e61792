#pragma once

#include "agent_runs/start_run_input.hpp"
#include "local_agent/approval_key.hpp"
#include "local_agent/local_agent_state.hpp"
#include "platform/dialog_waiter.hpp"
#include "platform/dialogs.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// How long a launch waits for the user to answer an approval or full-access dialog; an
// unanswered dialog refuses the run.
inline constexpr std::chrono::seconds kApprovalDialogLimit{300};

inline constexpr std::string_view kFullAccessText =
    "This run will execute the agent with full access on this machine: file changes and shell "
    "commands will NOT ask for approval. Only continue if you trust this task completely.";
inline constexpr std::string_view kFullAccessTitle = "Run agent with full access?";
inline constexpr std::string_view kRunWithFullAccessButton = "Run with full access";
inline constexpr std::string_view kRunButton = "Run";
inline constexpr std::string_view kUntilQuitButton = "Allow in this folder until I quit";
inline constexpr std::string_view kCancelButton = "Cancel";

inline constexpr std::string_view kFullAccessDeclined = "full access declined";
inline constexpr std::string_view kRunNotAllowed = "the run was not allowed on this computer";

enum class ApprovalAnswer { Once, UntilQuit, Refused };

// How freely the program will act, as the approval dialog tells it. Never asked for a run in
// full access nor for a read-only Claude Code run (neither reaches this dialog).
std::string_view mode_sentence(Harness harness, bool exec, PermissionMode mode);

// Text from outside made safe to show in a dialog: control characters become spaces; the
// invisible and direction-changing characters (zero-width spaces and joiners, marks, embeds,
// overrides, isolates, the byte-order mark) are dropped; every other code point that draws
// nothing (soft hyphens, variation selectors, fillers, tag characters, ...) is shown as an
// escape such as "<U+E0041>", so text the program reads cannot hide in the dialog; a letter
// keeps at most four combining marks. Bytes that are not UTF-8 are replaced first.
std::string visible_text(std::string_view text);

// The task as the dialog quotes it: visible_text, white space runs made single spaces; past
// 280 characters its first 180 and last 90 around " … ".
std::string prompt_excerpt(std::string_view prompt);

// A length in bytes as people read it: "<n> bytes" below 1,024, else "<x.y> KB" rounded to
// nearest with ties to the even digit.
std::string size_text(std::size_t bytes);

// The first four bytes of the SHA-256 of `text`, as eight lower-case hexadecimal digits.
std::string fingerprint(std::string_view text);

// "No standing instructions." for an empty or blank append, else its size and fingerprint.
std::string standing_instructions_line(std::string_view system_append);

// The line naming where the run starts: the run folder, or for a run worktree its repository
// followed by " (in a worktree of its own)", each through tilde_path and visible_text.
std::string folder_line(std::string_view run_folder, const std::optional<std::string>& repo,
                        const std::optional<std::string>& home);

// The approval dialog for a run (title, message, warning style, the three buttons).
MessageDialogSpec approval_dialog(Harness harness, const StartRunInput& input,
                                  const std::string& folder_line);

// The full-access dialog (title, text, warning style, its two buttons).
MessageDialogSpec full_access_dialog();

// The approval dialog's answer by the text of the button pressed; a closed dialog refuses.
ApprovalAnswer approval_answer(const MessageDialogSpec& dialog, std::optional<std::size_t> button);

// Whether the full-access dialog was confirmed.
bool full_access_confirmed(const MessageDialogSpec& dialog, std::optional<std::size_t> button);

// The repository of a run worktree; the caller holds the `worktree_repos` lock.
std::optional<std::string> worktree_repo(const PathMap<std::string>& worktree_repos,
                                         std::string_view folder);

// The key one "until I quit" approval covers: for a run worktree its parent folder (so every
// branch worktree of one repository shares it), else the run folder. Takes the
// `worktree_repos` lock for the look-up only. Any thread.
ApprovalKey approval_key(const LocalAgentState& state, Harness harness, const std::string& folder,
                         const StartRunInput& input);

// The caller holds the `approvals` lock.
bool approved_until_quit(const std::unordered_set<ApprovalKey, ApprovalKeyHash>& approvals,
                         const ApprovalKey& key);
void remember_approval(std::unordered_set<ApprovalKey, ApprovalKeyHash>& approvals,
                       ApprovalKey key);

// Shows the approval dialog with no lock held and waits for the answer. Any thread but the
// main thread.
ApprovalAnswer ask_run_approval(const DialogWaiter& dialogs, const LocalAgentState& state,
                                Harness harness, const std::string& folder,
                                const StartRunInput& input);

} // namespace corvantile
