#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "local_agent/local_agent_state.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// Run branches: a run that must leave the user's own checkout alone works in a git worktree
// of its own, on a run branch, in a folder the desktop owns:
// `worktrees/<16 hex digits of the repository path's hash>/<branch, "/" turned into "-">` in
// the application data folder. A prepared worktree passes the workspace gate and is
// remembered with its repository until it is removed (its repository until quit).

inline constexpr std::size_t kMaxBranchBytes = 200;
inline constexpr std::size_t kMaxDefaultBranchBytes = 120;

// Where worktrees live: `worktrees` in the application data folder (none: the folder is not
// known, and no worktree can be made).
struct RunBranchPlace {
    std::optional<std::string> data_folder;
};

// The place of this process: its application data folder.
RunBranchPlace current_run_branch_place();

// Whether the page's run branch can be handed to git: 1 to 200 bytes of printable ASCII other
// than * : ? [ \ ^ ~; not beginning with "-" or "/"; not ending with "/" or ".lock"; no "..",
// "//" or "@{"; and not "." (whose folder would be the hash folder that holds the
// repository's other worktrees).
bool is_usable_branch_name(std::string_view branch);

// Whether the page's default branch can be handed to git: 1 to 120 bytes of ASCII letters,
// digits, "-", ".", "/" and "_", not beginning with "-".
bool is_usable_default_branch(std::string_view branch);

// The hash that names a repository's worktree folder: SipHash-1-3 with zero keys of the
// path's components (empty ones, and a "." after a separator, left out) laid end to end, then
// an 8-byte little-endian counter that each component advances by its length and rotates
// right by two bits. Two spellings of one path hash alike.
std::uint64_t repository_path_hash(std::string_view path);

// The worktree folder of `branch` in the repository at the canonical `repository`, or
// "no app data dir: ..." when the data folder is not known.
Result<std::string> worktree_path(const RunBranchPlace& place, std::string_view repository,
                                  std::string_view branch);

// The work of prepare_run_branch: a RunBranch record ({"ok","branch","resumed","baseSha",
// "worktreePath","error"}). Never fails; a refusal or failure is an answer with "ok" false and
// "error" set. Fetches the origin, starts the run branch from origin/<branch> when the origin
// has it (resumed) and otherwise from origin/<defaultBranch>, and makes the worktree in its
// folder, replacing one left there before. Runs git (never under a lock; up to 120 s for the
// fetch). Any thread.
OrderedJson prepare_run_branch(LocalAgentState& state, const RunBranchPlace& place,
                               std::string_view path, std::string_view branch,
                               std::string_view default_branch);

// The work of remove_worktree: removes a worktree that prepare_run_branch made in this launch
// (and that was not removed since) from git and from the disk, and takes it out of the
// validated folders. Errors: the gate's sentence for `repo_path`, "not a prepared worktree".
// The deletion never follows a link out of the worktree. Runs git (never under a lock). Any
// thread.
Result<void> remove_worktree(LocalAgentState& state, std::string_view repo_path,
                             std::string_view worktree_path);

// Takes `path` out of the validated folders. Any thread.
void forget_worktree(LocalAgentState& state, std::string_view path);

} // namespace corvantile
