#include "workspaces/app_folders.hpp"

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "workspaces/agent_config_names.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace corvantile {

namespace {

constexpr std::array<std::string_view, 9> kNeverEntered = {
    "node_modules", ".git", "dist", "build", "out", ".output", ".svelte-kit", ".next", "coverage"};
constexpr int kResetPasses = 5;
constexpr std::chrono::milliseconds kResetPauseStep{150};

std::string os_error(int error) {
    return std::system_category().message(error);
}

Result<std::string> canonical(std::string_view path) {
    // The system reads a path only up to a NUL, and would judge another folder.
    if (path.find('\0') != std::string_view::npos)
        return make_error(os_error(EINVAL));
    char* resolved = ::realpath(std::string(path).c_str(), nullptr);
    if (resolved == nullptr)
        return make_error(os_error(errno));
    std::string text = resolved;
    std::free(resolved);
    return text;
}

bool label_is_valid(std::string_view label) {
    if (label.empty() || label.size() > kMaxAppLabelBytes)
        return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::vector<std::string_view> split_components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto slash = path.find('/', start);
        parts.push_back(
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start));
        if (slash == std::string_view::npos)
            return parts;
        start = slash + 1;
    }
}

bool path_is_safe(std::string_view path) {
    if (path.empty() || path.size() > kMaxAppPathBytes || path.front() == '/')
        return false;
    const bool allowed = std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_' || c == '/';
    });
    if (!allowed)
        return false;
    for (std::string_view part : split_components(path))
        if (part.empty() || part == "." || part == ".." || is_agent_config_name(part))
            return false;
    return true;
}

// The entries of the folder open at `folder_fd`, read through a descriptor of their own so the
// caller's stays usable; none when it cannot be listed (errno set).
std::optional<std::vector<std::string>> list_folder(int folder_fd) {
    UniqueFd listing(::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), ::closedir);
    if (!dir)
        return std::nullopt;
    listing.release();
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
        errno = 0;
    }
    if (errno != 0)
        return std::nullopt;
    return names;
}

UniqueFd open_folder_at(int parent_fd, const std::string& name) {
    // O_NOFOLLOW: a link planted where a folder was is never entered.
    return UniqueFd(
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A depth-first position in a folder tree that holds descriptors for its deepest
// kHeldLevels folders only, so a tree of any depth is walked with a bounded number of them (a
// descriptor per level once ran out past about a thousand levels, and the walk then took the
// rest of the tree for gone). Going back up past the held levels reopens the folder above
// through ".." and checks that it is the folder that was left; a tree moved meanwhile ends
// the walk with ESTALE.
class TreeCursor {
public:
    struct Level {
        UniqueFd fd;
        dev_t dev = 0;
        ino_t ino = 0;
        std::string name;                 // in the folder above
        std::vector<std::string> pending; // entries not yet visited, the next one last
        int first_error = 0;
    };

    explicit TreeCursor(int top_parent_fd) : m_top_parent(top_parent_fd) {}

    bool empty() const { return m_levels.empty(); }
    Level& current() { return m_levels.back(); }
    std::size_t depth() const { return m_levels.size(); }

    // Enters the folder `name` inside the current one (the top's parent when empty), never
    // through a link, and lists it. 0, or the errno of the failure (nothing entered).
    int enter(const std::string& name) {
        const int parent = m_levels.empty() ? m_top_parent : m_levels.back().fd.get();
        UniqueFd fd = open_folder_at(parent, name);
        if (!fd)
            return errno;
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            return errno;
        auto names = list_folder(fd.get());
        if (!names)
            return errno ? errno : EIO;
        std::reverse(names->begin(), names->end());
        m_levels.push_back(Level{std::move(fd), info.st_dev, info.st_ino, name, std::move(*names)});
        if (m_levels.size() > kHeldLevels)
            m_levels[m_levels.size() - 1 - kHeldLevels].fd.reset();
        return 0;
    }

    // Leaves the current folder: its level is handed back, and the folder above is open again
    // (the top's parent after the top). 0, or ESTALE when the folder above is not the one
    // entered from (the walk must end).
    int leave(Level& left) {
        if (m_levels.size() >= 2 && !m_levels[m_levels.size() - 2].fd) {
            Level& above = m_levels[m_levels.size() - 2];
            UniqueFd up(
                ::openat(m_levels.back().fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat info {};
            if (!up || ::fstat(up.get(), &info) != 0 || info.st_dev != above.dev ||
                info.st_ino != above.ino) {
                m_levels.clear();
                return ESTALE;
            }
            above.fd = std::move(up);
        }
        left = std::move(m_levels.back());
        m_levels.pop_back();
        return 0;
    }

    // The folder that holds the current one (the top's parent for the top).
    int above_fd() const {
        return m_levels.size() >= 2 ? m_levels[m_levels.size() - 2].fd.get() : m_top_parent;
    }
    int current_fd() const { return m_levels.back().fd.get(); }

    // The current folder's path below the top's parent: "top/a/b".
    std::string path() const {
        std::string out;
        for (const auto& level : m_levels)
            out += (out.empty() ? "" : "/") + level.name;
        return out;
    }

private:
    static constexpr std::size_t kHeldLevels = 16;
    int m_top_parent;
    std::vector<Level> m_levels;
};

// Removes the entry and everything inside it; the first failure's errno, or 0. Walks with a
// bounded number of descriptors and no recursion, whatever the depth.
int remove_entry_at(int parent_fd, const std::string& name) {
    struct stat info {};
    if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(parent_fd, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    TreeCursor cursor(parent_fd);
    // A folder that cannot be entered may still be empty and go.
    if (const int error = cursor.enter(name); error != 0)
        return ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT
                   ? 0
                   : (errno == ENOTEMPTY || errno == EEXIST ? error : errno);
    while (!cursor.empty()) {
        auto& level = cursor.current();
        if (level.pending.empty()) {
            TreeCursor::Level left;
            if (const int error = cursor.leave(left); error != 0)
                return error;
            int error = left.first_error;
            if (::unlinkat(cursor.empty() ? parent_fd : cursor.current_fd(), left.name.c_str(),
                           AT_REMOVEDIR) != 0 &&
                errno != ENOENT && error == 0)
                error = errno;
            if (cursor.empty())
                return error;
            if (error != 0 && cursor.current().first_error == 0)
                cursor.current().first_error = error;
            continue;
        }
        const std::string child = std::move(level.pending.back());
        level.pending.pop_back();
        struct stat entry {};
        int error = 0;
        if (::fstatat(level.fd.get(), child.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno == ENOENT ? 0 : errno;
        } else if (!S_ISDIR(entry.st_mode)) {
            if (::unlinkat(level.fd.get(), child.c_str(), 0) != 0 && errno != ENOENT)
                error = errno;
        } else if (const int entered = cursor.enter(child); entered != 0) {
            if (::unlinkat(level.fd.get(), child.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                error = errno == ENOTEMPTY || errno == EEXIST ? entered : errno;
        }
        // `level` may have moved when a folder was entered.
        if (error != 0) {
            auto& at = cursor.current();
            if (at.first_error == 0)
                at.first_error = error;
        }
    }
    return 0;
}

// The first file still present in or at the entry, depth first (the entry itself when it is
// not a folder), relative to the entry's parent; none when nothing but empty folders is left.
// A folder that cannot be looked into counts as holding something: it is the leftover.
std::optional<std::string> first_leftover(int parent_fd, const std::string& name) {
    struct stat info {};
    if (::fstatat(parent_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    if (!S_ISDIR(info.st_mode))
        return name;
    TreeCursor cursor(parent_fd);
    if (cursor.enter(name) != 0)
        return name;
    while (!cursor.empty()) {
        auto& level = cursor.current();
        if (level.pending.empty()) {
            TreeCursor::Level left;
            if (cursor.leave(left) != 0)
                return name;
            continue;
        }
        const std::string child = std::move(level.pending.back());
        level.pending.pop_back();
        struct stat entry {};
        if (::fstatat(level.fd.get(), child.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(entry.st_mode))
            return cursor.path() + "/" + child;
        const std::string here = cursor.path();
        if (cursor.enter(child) != 0)
            return here + "/" + child;
    }
    return std::nullopt;
}

Result<void> write_file_at(int app_fd, const AppFileInput& file) {
    const auto parts = split_components(file.path);
    UniqueFd folder(::fcntl(app_fd, F_DUPFD_CLOEXEC, 0));
    if (!folder)
        return make_error("mkdir failed: " + os_error(errno));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string part(parts[i]);
        if (::mkdirat(folder.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
            return make_error("mkdir failed: " + os_error(errno));
        UniqueFd next = open_folder_at(folder.get(), part);
        if (!next)
            return make_error("mkdir failed: " + os_error(errno));
        folder = std::move(next);
    }
    const std::string name(parts.back());
    UniqueFd out(::openat(folder.get(), name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    auto failed = [&file](int error) {
        return make_error("write failed for " + file.path + ": " + os_error(error));
    };
    if (!out)
        return failed(errno);
    std::string_view rest = file.content;
    while (!rest.empty()) {
        const ssize_t n = ::write(out.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        rest.remove_prefix(std::size_t(n));
    }
    if (::close(out.release()) != 0)
        return failed(errno);
    return {};
}

// Reads a file of at most kMaxAppFileBytes through the open descriptor: the bytes, or none
// when it is larger (`too_big` set) or a read fails.
std::optional<std::string> read_small_file(int fd, bool& too_big) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        // The size was checked before reading, but the file may grow while it is read.
        if (bytes.size() + std::size_t(n) > kMaxAppFileBytes) {
            too_big = true;
            return std::nullopt;
        }
        bytes.append(buffer, std::size_t(n));
    }
}

} // namespace

void sleep_pause(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

Result<std::vector<AppFileInput>> read_app_files(const Json& value) {
    if (!value.is_array())
        return make_error(invalid_type(value, "a sequence"));
    std::vector<AppFileInput> files;
    files.reserve(value.size());
    for (const Json& item : value) {
        auto file = read_record<AppFileInput>(item, "struct AppFileInput");
        if (!file)
            return make_error(file.error());
        files.push_back(std::move(file.value()));
    }
    return files;
}

Result<void> empty_dir(int folder_fd, const ResetPause& pause) {
    std::string leftover;
    int leftover_error = 0;
    for (int pass = 1; pass <= kResetPasses; ++pass) {
        auto names = list_folder(folder_fd);
        if (!names)
            return make_error("could not reset app dir: " + os_error(errno));
        bool stuck = false;
        for (const auto& name : *names) {
            const int error = remove_entry_at(folder_fd, name);
            if (error == 0)
                continue;
            // A failure that left nothing but empty folders behind does not matter.
            if (auto left = first_leftover(folder_fd, name)) {
                leftover = *left;
                leftover_error = error;
                stuck = true;
            }
        }
        if (!stuck)
            return {};
        if (pass < kResetPasses)
            pause(kResetPauseStep * pass);
    }
    return make_error("could not reset app dir: " + leftover +
                      " is still in use, most likely by a program an earlier run started (a dev "
                      "server?) - close it and try again (" +
                      os_error(leftover_error) + ")");
}

Result<std::string> prepare_app_dir(LocalAgentState& state, std::string_view label,
                                    const std::vector<AppFileInput>& files,
                                    const AppFolderPlace& place) {
    if (!label_is_valid(label))
        return make_error("bad app label");
    if (files.size() > kMaxAppFiles)
        return make_error("too many files (max " + std::to_string(kMaxAppFiles) + ")");
    std::size_t total = 0;
    for (const auto& file : files) {
        if (!path_is_safe(file.path))
            return make_error("unsafe path: " + file.path);
        if (file.content.size() > kMaxAppFileBytes)
            return make_error("file too large: " + file.path);
        total += file.content.size();
    }
    if (total > kMaxAppTreeBytes)
        return make_error("app tree too large");
    if (!place.data_folder)
        return make_error("no app data dir: the home folder is not known");

    const std::string label_text(label);
    const std::string apps_folder = *place.data_folder + "/local-apps";
    std::error_code created;
    std::filesystem::create_directories(apps_folder, created);
    UniqueFd apps(::open(apps_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto apps_canonical = canonical(apps_folder);
    if (!apps || !apps_canonical)
        return make_error("could not create app dir: " +
                          (created ? created.message() : os_error(errno)));

    // What is at the label's place is looked at itself, never through a link: a link there
    // (planted, or left by a program) would have the reset empty the folder it points to and
    // then admit that folder as a workspace.
    struct stat info {};
    if (::fstatat(apps.get(), label_text.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) {
            if (::unlinkat(apps.get(), label_text.c_str(), 0) != 0)
                return make_error("could not reset app dir: " + os_error(errno));
        } else {
            UniqueFd old(::openat(apps.get(), label_text.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!old)
                return make_error("could not reset app dir: " + os_error(errno));
            if (auto emptied = empty_dir(old.get(), place.pause); !emptied)
                return make_error(emptied.error());
        }
    } else if (errno != ENOENT) {
        return make_error("could not reset app dir: " + os_error(errno));
    }
    if (::mkdirat(apps.get(), label_text.c_str(), 0755) != 0 && errno != EEXIST)
        return make_error("could not create app dir: " + os_error(errno));
    UniqueFd app = open_folder_at(apps.get(), label_text);
    if (!app)
        return make_error("could not create app dir: " + os_error(errno));

    for (const auto& file : files)
        if (auto written = write_file_at(app.get(), file); !written)
            return make_error(written.error());

    const std::string expected = *apps_canonical + "/" + label_text;
    auto resolved = canonical(apps_folder + "/" + label_text);
    if (!resolved)
        return make_error("could not resolve app dir: " + resolved.error());
    // The folder admitted is the one written, and it lies in local-apps.
    struct stat written {};
    struct stat named {};
    if (*resolved != expected || ::fstat(app.get(), &written) != 0 ||
        ::stat(resolved->c_str(), &named) != 0 || written.st_dev != named.st_dev ||
        written.st_ino != named.st_ino)
        return make_error("could not resolve app dir: " + expected +
                          " was replaced while it was prepared");

    state.app_dirs.with([&](PathSet& set) { path_set_insert(set, *resolved); });
    place.log("local-agent: prepared app dir " + label_text + " (" + std::to_string(files.size()) +
              " files)");
    return std::move(resolved.value());
}

Result<OrderedJson> read_app_dir(const LocalAgentState& state, std::string_view path) {
    auto folder = canonical(path);
    if (!folder)
        return make_error("bad path: " + folder.error());
    const bool prepared =
        state.app_dirs.with([&](const PathSet& set) { return set.contains(*folder); });
    if (!prepared)
        return make_error("directory is not a prepared app directory");

    OrderedJson files = OrderedJson::array();
    bool truncated = false;
    // Folders wait on the stack by their path; only the most recent kHeldFolders keep a
    // descriptor (the others are opened again from the app folder, one component at a time and
    // never through a link, when their turn comes), so thousands of folders never take the
    // descriptors every other thread needs, and none is skipped for want of one.
    struct Pending {
        UniqueFd fd;
        std::string relative; // "" for the app folder itself
    };
    constexpr std::size_t kHeldFolders = 16;
    UniqueFd top(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top)
        return OrderedJson{{"files", std::move(files)}, {"truncated", truncated}};
    std::vector<Pending> stack;
    std::size_t held = 1;
    stack.push_back({UniqueFd(::fcntl(top.get(), F_DUPFD_CLOEXEC, 0)), ""});
    auto reopen = [&top](const std::string& relative) {
        UniqueFd at(::fcntl(top.get(), F_DUPFD_CLOEXEC, 0));
        for (std::string_view part : split_components(relative)) {
            if (!at)
                break;
            at = open_folder_at(at.get(), std::string(part));
        }
        return at;
    };
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        if (current.fd)
            --held;
        else if (!current.relative.empty())
            current.fd = reopen(current.relative);
        if (!current.fd)
            continue;
        auto names = list_folder(current.fd.get());
        if (!names)
            continue;
        for (const auto& name : *names) {
            struct stat info {};
            if (::fstatat(current.fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISLNK(info.st_mode) || is_agent_config_name(name))
                continue;
            const std::string relative =
                current.relative.empty() ? name : current.relative + "/" + name;
            if (S_ISDIR(info.st_mode)) {
                if (std::find(kNeverEntered.begin(), kNeverEntered.end(), name) ==
                    kNeverEntered.end()) {
                    UniqueFd fd;
                    if (held < kHeldFolders)
                        fd = open_folder_at(current.fd.get(), name);
                    held += fd ? 1 : 0;
                    stack.push_back({std::move(fd), relative});
                }
                continue;
            }
            if (!S_ISREG(info.st_mode))
                continue;
            if (files.size() >= kMaxAppFiles) {
                truncated = true;
                continue;
            }
            // The entry is opened, never followed, and judged by the descriptor: a link or a
            // pipe swapped in after the look above is refused or seen for what it is.
            UniqueFd file(::openat(current.fd.get(), name.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat opened {};
            if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
                continue;
            if (opened.st_size > off_t(kMaxAppFileBytes)) {
                truncated = true;
                continue;
            }
            bool too_big = false;
            auto bytes = read_small_file(file.get(), too_big);
            if (!bytes) {
                truncated = truncated || too_big;
                continue;
            }
            if (bytes->find('\0') != std::string::npos || !utf8::is_valid(*bytes)) {
                truncated = true;
                continue;
            }
            files.push_back(OrderedJson{{"path", relative}, {"content", std::move(*bytes)}});
        }
    }
    return OrderedJson{{"files", std::move(files)}, {"truncated", truncated}};
}

} // namespace corvantile
