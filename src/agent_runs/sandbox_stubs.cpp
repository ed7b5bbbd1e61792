#include "agent_runs/sandbox_stubs.hpp"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {

namespace {

constexpr std::string_view kExcludeHeading = "# claude-code scrub-mode stubs";

// The entries of `folder` (none when it cannot be listed).
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> read_small_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 1024 * 1024)
        return std::nullopt;
    return text;
}

std::string trimmed_line_end(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Where git keeps the repository of `folder`: its `.git` folder, or the one a worktree's
// `.git` file names, and that one's common folder.
std::vector<std::string> git_folders(const std::string& folder) {
    std::vector<std::string> found;
    const std::string dot_git = folder + "/.git";
    struct stat info {};
    if (::lstat(dot_git.c_str(), &info) != 0)
        return found;
    std::string git_dir;
    if (S_ISDIR(info.st_mode)) {
        git_dir = dot_git;
    } else if (S_ISREG(info.st_mode)) {
        const auto text = read_small_file(dot_git);
        constexpr std::string_view kPrefix = "gitdir: ";
        if (!text || !text->starts_with(kPrefix))
            return found;
        git_dir = trimmed_line_end(text->substr(kPrefix.size()));
        if (!git_dir.starts_with('/'))
            git_dir = folder + "/" + git_dir;
    } else {
        return found;
    }
    found.push_back(git_dir);
    if (auto common = read_small_file(git_dir + "/commondir")) {
        std::string dir = trimmed_line_end(*common);
        if (!dir.empty()) {
            if (!dir.starts_with('/'))
                dir = git_dir + "/" + dir;
            found.push_back(dir);
        }
    }
    return found;
}

// An empty regular file, or a folder holding nothing but such folders.
bool is_empty_stub(const std::string& path, int depth = 0) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    if (S_ISREG(info.st_mode))
        return info.st_size == 0 && depth == 0;
    if (!S_ISDIR(info.st_mode) || depth > 4)
        return false;
    for (const auto& name : names_in(path)) {
        struct stat inner {};
        const std::string child = path + "/" + name;
        if (::lstat(child.c_str(), &inner) != 0 || !S_ISDIR(inner.st_mode) ||
            !is_empty_stub(child, depth + 1))
            return false;
    }
    return true;
}

// Removes a folder of empty folders from the bottom up; a folder that is not empty by then
// stays.
void remove_empty_folders(const std::string& path) {
    for (const auto& name : names_in(path)) {
        const std::string child = path + "/" + name;
        struct stat inner {};
        if (::lstat(child.c_str(), &inner) == 0 && S_ISDIR(inner.st_mode))
            remove_empty_folders(child);
    }
    ::rmdir(path.c_str());
}

void remove_if_still_made(const SandboxStubs::Entry& entry) {
    struct stat info {};
    if (::lstat(entry.path.c_str(), &info) != 0 || info.st_dev != entry.device ||
        info.st_ino != entry.inode || !is_empty_stub(entry.path))
        return;
    if (S_ISREG(info.st_mode))
        ::unlink(entry.path.c_str());
    else
        remove_empty_folders(entry.path);
}

// Whether `added` holds only the program's own block: its heading, blank lines and patterns
// anchored at the repository's top.
bool only_stub_lines(const std::string& added) {
    bool heading = false;
    std::istringstream lines(added);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty())
            continue;
        if (line == kExcludeHeading) {
            heading = true;
            continue;
        }
        if (!line.starts_with('/') || line.find_first_of(" \t\r*!#") != std::string::npos)
            return false;
    }
    return heading;
}

// Takes the last copy of `lines` out of the exclude file, written whole through a
// temporary file beside it.
void remove_exclude_lines(const SandboxStubs::ExcludeLines& owned) {
    const auto text = read_small_file(owned.path);
    if (!text)
        return;
    const auto at = text->rfind(owned.lines);
    if (at == std::string::npos)
        return;
    std::string kept = *text;
    kept.erase(at, owned.lines.size());
    if (kept.empty() && !owned.file_was_there) {
        ::unlink(owned.path.c_str());
        return;
    }
    struct stat info {};
    if (::stat(owned.path.c_str(), &info) != 0)
        return;
    std::string temp = owned.path + ".corvantile-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return;
    bool written = ::fchmod(fd, info.st_mode & 07777) == 0;
    for (std::size_t done = 0; written && done < kept.size();) {
        const ssize_t n = ::write(fd, kept.data() + done, kept.size() - done);
        if (n <= 0)
            written = false;
        else
            done += static_cast<std::size_t>(n);
    }
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temp.c_str(), owned.path.c_str()) != 0)
        ::unlink(temp.c_str());
}

// The live Claude Code runs, and what the ended ones made while others were live: a stub
// another run's sandbox may still mount over stays until the last run ends.
struct Registry {
    std::mutex mutex;
    int live = 0;
    std::vector<SandboxStubs::Entry> made;
    std::vector<SandboxStubs::ExcludeLines> lines;
};

Registry& registry() {
    static Registry* shared = new Registry;
    return *shared;
}

} // namespace

std::shared_ptr<SandboxStubs> SandboxStubs::before_start(const std::string& folder,
                                                         const std::optional<std::string>& home) {
    std::shared_ptr<SandboxStubs> stubs(new SandboxStubs);
    stubs->m_folders = {folder, folder + "/.claude", folder + "/node_modules"};
    const auto git = git_folders(folder);
    stubs->m_git_folders_from = stubs->m_folders.size();
    for (const auto& dir : git) {
        stubs->m_folders.push_back(dir);
        stubs->m_folders.push_back(dir + "/info");
    }
    stubs->m_git_folders_end = stubs->m_folders.size();
    if (home && !home->empty())
        stubs->m_folders.push_back(*home);
    for (const auto& dir : stubs->m_folders)
        stubs->m_before.push_back(names_in(dir));
    if (!git.empty()) {
        stubs->m_exclude_path = git.back() + "/info/exclude";
        stubs->m_exclude_before = read_small_file(stubs->m_exclude_path);
    }
    std::lock_guard lock(registry().mutex);
    ++registry().live;
    return stubs;
}

SandboxStubs::~SandboxStubs() {
    ended();
}

void SandboxStubs::note_made(std::size_t first_folder, std::size_t end_folder) {
    for (std::size_t i = first_folder; i < end_folder; ++i) {
        for (const auto& name : names_in(m_folders[i])) {
            if (std::binary_search(m_before[i].begin(), m_before[i].end(), name))
                continue;
            const std::string path = m_folders[i] + "/" + name;
            struct stat info {};
            if (::lstat(path.c_str(), &info) == 0 && is_empty_stub(path))
                m_made.push_back({path, info.st_dev, info.st_ino});
        }
    }
}

void SandboxStubs::started() {
    std::lock_guard own(m_mutex);
    if (m_started || m_ended)
        return;
    m_started = true;
    note_made(0, m_folders.size());
    if (!m_exclude_path.empty()) {
        const std::string before = m_exclude_before.value_or("");
        const auto now = read_small_file(m_exclude_path);
        if (now && now->size() > before.size() && now->starts_with(before) &&
            only_stub_lines(now->substr(before.size())))
            m_lines = ExcludeLines{m_exclude_path, now->substr(before.size()),
                                   m_exclude_before.has_value()};
    }
}

void SandboxStubs::ended() {
    std::lock_guard own(m_mutex);
    if (m_ended)
        return;
    m_ended = true;
    // Its sandbox makes the git folder's stubs at its start too, but not always before its
    // first line. An empty file or folder there means nothing to git (an empty `worktrees`,
    // `remotes` or `config.worktree` is as good as none), so what is new and empty there at
    // the end goes too.
    if (m_started)
        note_made(m_git_folders_from, m_git_folders_end);
    std::vector<Entry> made;
    std::vector<ExcludeLines> lines;
    {
        std::lock_guard lock(registry().mutex);
        Registry& shared = registry();
        shared.made.insert(shared.made.end(), m_made.begin(), m_made.end());
        if (m_lines)
            shared.lines.push_back(*m_lines);
        if (--shared.live > 0)
            return;
        made.swap(shared.made);
        lines.swap(shared.lines);
        // Removed while the lock is held, so a run starting now sees the folders as they
        // are left.
        for (const auto& entry : made)
            remove_if_still_made(entry);
        for (const auto& owned : lines)
            remove_exclude_lines(owned);
    }
}

} // namespace corvantile
