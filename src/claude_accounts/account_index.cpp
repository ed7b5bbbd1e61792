/*
 * Turns the linked-account list into JSON text and back, and moves that text to and from the index
 * file. Strict decoding sits at the centre: the reader flattens its failure to an empty list,
 * while the writer uses the same decoder to judge whether the file it is about to replace must be
 * kept first. Changing the index therefore means read, edit the vector, write, with the caller
 * holding one lock across the three steps. The folder check at the end works on path text alone.
 */
#include "claude_accounts/account_index.hpp"

#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/state_file.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace corvantile {

std::string encode_claude_accounts(const std::vector<StoredAccount>& entries) {
    OrderedJson accounts = OrderedJson::array();
    for (const auto& entry : entries) {
        OrderedJson item = OrderedJson::object();
        item["id"] = entry.id;
        item["name"] = entry.name;
        item["dir"] = entry.dir;
        accounts.push_back(std::move(item));
    }
    OrderedJson file = OrderedJson::object();
    file["accounts"] = std::move(accounts);
    return to_pretty(file);
}

std::optional<std::vector<StoredAccount>> decode_claude_accounts_file(std::string_view text) {
    // parse_strict refuses a member given twice, text after the value and bad UTF-8.
    auto parsed = parse_strict(text);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& file = *parsed;
    auto accounts = file.find("accounts");
    // An object without "accounts" counts as a readable, empty index, so write_claude_accounts
    // replaces it without treating it as unreadable.
    if (accounts == file.end())
        return std::vector<StoredAccount>{};
    if (!accounts->is_array())
        return std::nullopt;
    std::vector<StoredAccount> out;
    for (const Json& item : *accounts) {
        if (!item.is_object())
            return std::nullopt;
        StoredAccount entry;
        // Pairs a member's key with the field it fills. One missing or non-string member rejects
        // the whole text rather than dropping that entry, so a later write sees the file as
        // unreadable instead of quietly losing an account.
        for (auto [key, field] : {std::pair{"id", &entry.id}, std::pair{"name", &entry.name},
                                  std::pair{"dir", &entry.dir}}) {
            auto member = item.find(key);
            if (member == item.end() || !member->is_string())
                return std::nullopt;
            *field = member->get<std::string>();
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<StoredAccount> decode_claude_accounts(std::string_view text) {
    auto entries = decode_claude_accounts_file(text);
    return entries ? std::move(*entries) : std::vector<StoredAccount>{};
}

std::vector<StoredAccount> read_claude_accounts(const std::optional<std::string>& path) {
    if (!path)
        return {};
    std::string text;
    // A missing file and a failed read look the same to the caller here; write_claude_accounts
    // makes its own check of the old file before replacing it.
    if (read_state_file(*path, text) != StateFileRead::Found)
        return {};
    return decode_claude_accounts(text);
}

Result<void> write_claude_accounts(const std::string& path,
                                   const std::vector<StoredAccount>& entries) {
    const std::string text = encode_claude_accounts(entries);
    const auto folder = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, and then there is no folder to create.
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return make_error(ec.message());
    }
    // The index is the only lasting record of the linked accounts: one that cannot be read
    // was read as empty, and must survive the write that follows.
    if (auto kept = keep_unreadable_state_file(
            path,
            [](std::string_view old) { return decode_claude_accounts_file(old).has_value(); });
        !kept)
        return kept;
    return write_state_file(path, text);
}

void forget_account_entry(std::vector<StoredAccount>& entries, std::string_view id) {
    std::erase_if(entries, [&](const StoredAccount& entry) { return entry.id == id; });
}

bool is_account_dir_in(std::string_view dir, std::string_view root) {
    // path_key drops "." components and repeated or trailing separators, so the last
    // component left is the one the path really ends in.
    const std::string key = path_key(dir);
    const auto slash = key.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string_view last = std::string_view(key).substr(slash + 1);
    if (last.empty() || last == "." || last == "..")
        return false;
    // For "/data/accounts/ab12" the last component is "ab12" and the parent "/data/accounts". For
    // "/ab12" the slash is at 0 and the cut would give an empty string, so the parent is spelled
    // "/".
    const std::string parent = slash == 0 ? "/" : key.substr(0, slash);
    return paths_equal(parent, root);
}

} // namespace corvantile
