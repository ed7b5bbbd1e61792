#pragma once

#include "base/log.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"

#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace corvantile {

// The items of the main settings folder that every linked account shares, in link order.
std::span<const std::string_view> shared_claude_items();

// Makes (or opens) the folder that holds the account folders, `root`: its missing ancestors
// are made as usual, the folder itself at 0700 from birth (never wider for a moment). An
// existing one must be a real folder, not a link, and belong to `uid`. Answers the folder
// opened without following links, or why it cannot be used (the system's text, or "it is a
// symbolic link", "it is not a folder", "it does not belong to you").
Result<UniqueFd> open_accounts_root(const std::string& root, uid_t uid);

// Makes the account folder `name` inside the opened root, alone, at 0700 from birth; an
// existing entry of that name is an error. The error is the system's text.
Result<void> make_account_folder(int root_fd, const std::string& name);

// Narrows the root and the account folder to 0700 again, whatever made them; failures are
// ignored.
void narrow_account_folders(int root_fd, const std::string& name);

// Removes the entry `name` of the folder `folder_fd` and, when it is a folder, everything in
// it, never following a link: a link is removed as a link and what it points to (the main
// account's shared items) is never touched. Errors are ignored.
void remove_tree_at(int folder_fd, const std::string& name);

// Links each shared item of `base` that exists (a dangling link counts) into `account`,
// pointing at the item's path. A link that cannot be made is logged and skipped.
void link_shared_claude_files(const std::string& base, const std::string& account,
                              const LogSink& log);

} // namespace corvantile
