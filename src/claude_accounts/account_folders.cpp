/*
 * Creates, secures, fills and removes per-account folders that share items of one main settings
 * folder through symbolic links. open_accounts_root yields a descriptor for the parent folder, and
 * creation, narrowing and removal work by name relative to such a descriptor, so a later change of
 * the path leading there does not redirect them. Linking works on plain paths instead.
 */
#include "claude_accounts/account_folders.hpp"

#include "base/paths.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace corvantile {

namespace {

// Static storage, so the span handed out stays valid. Names missing from the main folder are
// skipped when linking.
constexpr std::string_view kSharedItems[] = {
    "settings.json", "CLAUDE.md",     "agents", "commands",         "skills",
    "plugins",       "output-styles", "hooks",  "keybindings.json", "projects"};

std::string system_text(int err) {
    return std::system_category().message(err);
}

// The entries of an opened folder, read through a duplicate so `folder_fd` stays usable.
std::vector<std::string> entry_names(int folder_fd) {
    std::vector<std::string> names;
    // Opening "." gives a separate read position, which a dup would share with `folder_fd`. After
    // fdopendir succeeds, closedir closes this descriptor; if it fails, it must be closed by hand.
    const int copy = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace

std::span<const std::string_view> shared_claude_items() {
    return kSharedItems;
}

Result<UniqueFd> open_accounts_root(const std::string& root, uid_t uid) {
    const auto parent = std::filesystem::path(root).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return make_error(ec.message());
    }
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
        return make_error(system_text(errno));
    struct stat st {};
    // lstat looks at the entry itself, which allows a precise message for a link or a file.
    // O_NOFOLLOW below still refuses a link put there in between.
    if (::lstat(root.c_str(), &st) != 0)
        return make_error(system_text(errno));
    if (S_ISLNK(st.st_mode))
        return make_error("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return make_error("it is not a folder");
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return make_error(system_text(errno));
    // The folder opened is the one checked now, whatever the path leads to later.
    if (::fstat(fd.get(), &st) != 0)
        return make_error(system_text(errno));
    if (st.st_uid != uid)
        return make_error("it does not belong to you");
    return fd;
}

Result<void> make_account_folder(int root_fd, const std::string& name) {
    // The umask can only take bits away from 0700, never add any.
    if (::mkdirat(root_fd, name.c_str(), 0700) != 0)
        return make_error(system_text(errno));
    return {};
}

void narrow_account_folders(int root_fd, const std::string& name) {
    (void)::fchmod(root_fd, 0700);
    (void)::fchmodat(root_fd, name.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
}

void remove_tree_at(int folder_fd, const std::string& name) {
    const int fd =
        ::openat(folder_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Not a folder (a file, a link): the entry alone goes.
        ::unlinkat(folder_fd, name.c_str(), 0);
        return;
    }
    // The names are all collected before anything is deleted, so removal does not disturb the
    // directory read. The folder must be empty before AT_REMOVEDIR can succeed. Each level of
    // nesting holds one descriptor open.
    for (const auto& entry : entry_names(fd))
        remove_tree_at(fd, entry);
    ::close(fd);
    ::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR);
}

void link_shared_claude_files(const std::string& base, const std::string& account,
                              const LogSink& log) {
    for (std::string_view item : kSharedItems) {
        const std::string source = join_path(base, item);
        struct stat st {};
        if (::lstat(source.c_str(), &st) != 0)
            continue;
        const std::string link = join_path(account, item);
        // The link stores `source` as written, so `base` should be absolute: a relative one would
        // resolve from the account folder. An existing entry is not replaced; it fails with EEXIST
        // and is logged.
        if (::symlink(source.c_str(), link.c_str()) != 0)
            log("claude-accounts: could not link " + std::string(item) + ": " + system_text(errno));
    }
}

} // namespace corvantile
