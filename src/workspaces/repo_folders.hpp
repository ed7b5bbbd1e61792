#pragma once

#include "base/json.hpp"
#include "base/log.hpp"
#include "local_agent/local_agent_state.hpp"
#include "platform/dialog_waiter.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// Repository folders: the user picks folders on this computer (remembered across launches in
// picked-folders.json), and the page then asks whether a folder is the repository it expects.
// Only a folder that passes enters the state's validated folders, which the workspace gate
// and the git commands rely on.

inline constexpr std::size_t kMaxPickedFolders = 200;
inline constexpr std::size_t kChildListingLimit = 1000;
inline constexpr std::size_t kChildCheckoutsAsked = 25;

// What the repository commands need from outside: the application data folder (none: the
// picked list is neither read nor kept), the home folder, canonical (none: unknown), the code
// host, and the log.
struct RepoPlace {
    std::optional<std::string> data_folder;
    std::optional<std::string> home;
    std::string code_host;
    LogSink log = app_log_sink();
};

// The place of this process: its data folder, its canonical HOME and the built-in code host.
RepoPlace current_repo_place();

// The path of picked-folders.json in the data folder, or none.
std::optional<std::string> picked_folders_file(const RepoPlace& place);

// A copy of the picked list, most recent first, loaded from its file on first use (a missing,
// unreadable or malformed file is the empty list). Locks the picked folders alone. Any thread.
std::vector<std::string> picked_folders(LocalAgentState& state, const RepoPlace& place);

// Puts `folder` first in the picked list (its earlier copies removed, 200 kept) and saves the
// list through the atomic state-file writer; a failed save is logged only. Any thread.
void remember_picked_folder(LocalAgentState& state, const RepoPlace& place,
                            const std::string& folder);

// Whether `folder` counts as picked on this computer: it is, or lies inside, a picked folder;
// or it is an ancestor of a picked folder that lies inside the home folder (not the home
// folder itself) and holds ".git".
bool is_picked_folder(const std::vector<std::string>& picked, std::string_view folder,
                      const std::optional<std::string>& home);

// The checkouts directly inside `folder`, in listing order: folders (links followed) not
// beginning with "." that hold ".git", among the first 1,000 entries. None when it cannot be
// listed.
std::optional<std::vector<std::string>> find_child_checkouts(const std::string& folder);

// "<host>/<owner>/<repository>" for an origin URL on `host` (HTTPS, SSH URL or SSH short
// form, trailing ".git" removed); none for another host or a malformed path.
std::optional<std::string> normalize_origin_url(std::string_view url, std::string_view host);

// The origin URL as the page may see it: a URL's user-info (a user name, a password, an
// access token before the "@" of "https://x-access-token:<token>@host/...") is left out; a
// text that is not a URL with "://" (the SSH short form "git@host:owner/repo") is unchanged.
std::string origin_url_for_page(std::string_view url);

// Whether the folder's "origin" (asked of `git`) names the expected repository (ASCII case
// ignored); an empty expectation matches any origin on the host.
bool origin_matches(const Git& git, const std::string& folder, std::string_view expected,
                    std::string_view host);

// The work of validate_repo: a RepoCheck record. Never fails; a refusal is an answer with
// "error" set. Runs git (never under a lock). Any thread.
OrderedJson check_repo(LocalAgentState& state, const RepoPlace& place, std::string_view path,
                       std::string_view expected_repo);

// The work of pick_repo_dir: shows the folder chooser and waits for it at most `limit`; the
// chosen path as the dialog gave it (text), or null. A chosen folder that resolves and is not
// a system folder joins the picked list. Any thread but the main thread.
Json pick_repo_dir(LocalAgentState& state, const RepoPlace& place, const DialogWaiter& dialogs,
                   std::chrono::milliseconds limit = kFolderPickerLimit);

} // namespace corvantile
