#pragma once

#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// One linked account as the index keeps it.
struct StoredAccount {
    std::string id;
    std::string name;
    // The account's settings folder, $HOME/.claude-accounts/<id>, as text.
    std::string dir;
    bool operator==(const StoredAccount&) const = default;
};

// The index file's name in the application data folder.
inline constexpr std::string_view kAccountsFileName = "claude-accounts.json";

// The index's text: {"accounts": [{"id", "name", "dir"}, ...]} indented by two spaces, members
// in that order, non-ASCII kept as UTF-8, no newline at the end.
std::string encode_claude_accounts(const std::vector<StoredAccount>& entries);

// The entries of an index text, in file order. Anything short of a whole, well-formed index (not
// JSON, text after it, a member given twice, an entry lacking a member or holding a non-text)
// reads as no entries at all; members the index does not define are ignored.
std::vector<StoredAccount> decode_claude_accounts(std::string_view text);

// The same, telling an index that does not read (none) from an empty one.
std::optional<std::vector<StoredAccount>> decode_claude_accounts_file(std::string_view text);

// The entries of the index at `path`; none when there is no path or the file cannot be read
// (it is read without following a link or waiting on a FIFO, and only up to the state-file
// bound). Never fails, logs nothing. Any thread.
std::vector<StoredAccount> read_claude_accounts(const std::optional<std::string>& path);

// Writes the index at `path` (its folder created when missing) through the atomic state-file
// writer: a sibling temporary file of its own at 0600, synced, renamed over the target, the
// folder synced. An index found there that does not read is first kept as
// "claude-accounts.json.bak". The error is the system's. The caller holds the index lock. Any
// thread.
Result<void> write_claude_accounts(const std::string& path,
                                   const std::vector<StoredAccount>& entries);

// Removes every entry with this id, keeping the others in order.
void forget_account_entry(std::vector<StoredAccount>& entries, std::string_view id);

// Whether a recorded folder may be used: its last component is a plain name (not "." or "..",
// which would name the accounts folder itself or the folder above it) and the folder holding
// it is `root`, compared component by component without resolving links. Nothing on disk is
// looked at.
bool is_account_dir_in(std::string_view dir, std::string_view root);

} // namespace corvantile
