#include "updates/install.hpp"

#include "base/shared_library.hpp"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace corvantile {

namespace {

// libarchive is loaded by the first update installed, not with the program.
// clang-format off
#define CORVANTILE_ARCHIVE_FUNCTIONS(X)  \
    X(archive_entry_filetype)            \
    X(archive_entry_hardlink)            \
    X(archive_entry_pathname)            \
    X(archive_entry_perm)                \
    X(archive_entry_set_pathname)        \
    X(archive_entry_set_perm)            \
    X(archive_entry_size)                \
    X(archive_entry_symlink)             \
    X(archive_error_string)              \
    X(archive_read_data_block)           \
    X(archive_read_free)                 \
    X(archive_read_new)                  \
    X(archive_read_next_header)          \
    X(archive_read_open_memory)          \
    X(archive_read_support_filter_gzip)  \
    X(archive_read_support_format_tar)   \
    X(archive_write_close)               \
    X(archive_write_data_block)          \
    X(archive_write_disk_new)            \
    X(archive_write_disk_set_options)    \
    X(archive_write_finish_entry)        \
    X(archive_write_free)                \
    X(archive_write_header)
// clang-format on

CORVANTILE_LAZY_LIBRARY(ArchiveLibrary, load_archive_library, "libarchive.so.13", "archive",
                        CORVANTILE_ARCHIVE_FUNCTIONS)

// Only reached once extract_update_archive has loaded the library.
const ArchiveLibrary& lib() {
    return *load_archive_library();
}

std::string real_path(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string errno_text() {
    return std::strerror(errno);
}

struct ReadArchive {
    archive* a = lib().archive_read_new();
    ~ReadArchive() { lib().archive_read_free(a); }
};

struct WriteDisk {
    archive* a = lib().archive_write_disk_new();
    ~WriteDisk() { lib().archive_write_free(a); }
};

// The steps of a relative name; none when it is absolute or has a ".." step. "." steps and
// empty steps (a doubled or final slash) are dropped.
std::optional<std::vector<std::string>> relative_steps(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    std::vector<std::string> steps;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const auto step = name.substr(0, slash);
        if (step == "..")
            return std::nullopt;
        if (!step.empty() && step != ".")
            steps.emplace_back(step);
        if (slash == std::string_view::npos)
            break;
        name.remove_prefix(slash + 1);
    }
    return steps;
}

// Whether a link at `link_steps` (inside the destination) with this target stays inside it.
bool link_stays_inside(const std::vector<std::string>& link_steps, std::string_view target) {
    if (target.empty() || target.front() == '/')
        return false;
    // The link's folder is its steps less the last one.
    std::ptrdiff_t depth = std::ptrdiff_t(link_steps.size()) - 1;
    while (!target.empty()) {
        const auto slash = target.find('/');
        const auto step = target.substr(0, slash);
        if (step == "..") {
            if (--depth < 0)
                return false;
        } else if (!step.empty() && step != ".") {
            ++depth;
        }
        if (slash == std::string_view::npos)
            break;
        target.remove_prefix(slash + 1);
    }
    return true;
}

std::string join(const std::vector<std::string>& steps) {
    std::string out;
    for (const auto& step : steps)
        out += (out.empty() ? "" : "/") + step;
    return out;
}

Result<void> copy_data(archive* reader, archive* writer) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int read = lib().archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF)
            return {};
        if (read != ARCHIVE_OK)
            return make_error(std::string("archive: ") + lib().archive_error_string(reader));
        if (lib().archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return make_error(std::string("archive: ") + lib().archive_error_string(writer));
    }
}

Result<void> fsync_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return make_error("install: cannot open " + path + ": " + errno_text());
    const int synced = ::fsync(fd);
    ::close(fd);
    if (synced != 0)
        return make_error("install: cannot sync " + path + ": " + errno_text());
    return {};
}

// Writes every file and folder under `path` to the disk: what rename and the `current` switch
// then point at is there whole after a power cut, never an empty executable. Links are not
// followed (their own entries are in the folder, which is synced).
Result<void> fsync_tree(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end;
    std::vector<std::string> folders{path};
    for (; !ec && it != end; it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (ec)
            break;
        if (type == fs::file_type::directory) {
            folders.push_back(it->path().string());
            continue;
        }
        if (type != fs::file_type::regular)
            continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return make_error("install: cannot open " + it->path().string() + ": " + errno_text());
        const int synced = ::fsync(fd);
        ::close(fd);
        if (synced != 0)
            return make_error("install: cannot sync " + it->path().string() + ": " + errno_text());
    }
    if (ec)
        return make_error("install: cannot walk " + path + ": " + ec.message());
    for (const auto& folder : folders)
        if (auto synced = fsync_folder(folder); !synced)
            return synced;
    return {};
}

// The entries of versions/ (`folders`, by name) an install removes: all but `keep`.
std::vector<std::string> versions_to_remove(const std::vector<std::string>& folders,
                                            const std::vector<std::string>& keep) {
    std::vector<std::string> remove;
    for (const auto& folder : folders)
        if (std::find(keep.begin(), keep.end(), folder) == keep.end())
            remove.push_back(folder);
    return remove;
}

} // namespace

Result<InstallLayout> detect_install_layout(const std::string& executable) {
    const std::filesystem::path exe = real_path(executable);
    if (exe.empty())
        return make_error("install: the executable's path cannot be resolved");
    const auto bin = exe.parent_path();
    const auto version_folder = bin.parent_path();
    const auto versions = version_folder.parent_path();
    const auto root = versions.parent_path();
    if (exe.filename() != kExecutableName || bin.filename() != "bin" ||
        versions.filename() != "versions")
        return make_error("install: the executable is not in versions/<version>/bin");
    const auto running = parse_release_version(version_folder.filename().string());
    if (!running)
        return make_error("install: the version folder is not named major.minor.patch");

    struct stat link_info {};
    const std::string current = (root / "current").string();
    if (::lstat(current.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode) ||
        real_path(current) != version_folder.string())
        return make_error("install: current is not a link to the running version");

    // Someone else's installation (a package's, root's) is not ours to change, even where we
    // could write.
    for (const auto& folder : {root, versions}) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::geteuid() ||
            ::access(folder.c_str(), W_OK) != 0)
            return make_error("install: " + folder.string() + " is not the user's to change");
    }
    return InstallLayout{root.string(), *running};
}

std::string launcher_executable(const std::string& executable) {
    const auto layout = detect_install_layout(executable);
    if (!layout)
        return executable;
    return layout->root + "/current/bin/" + std::string(kExecutableName);
}

Result<void> extract_update_archive(std::string_view bytes, const std::string& destination,
                                    const ExtractLimits& limits) {
    if (const auto& library = load_archive_library(); !library)
        return make_error(library.error());
    ReadArchive reader;
    WriteDisk writer;
    if (!reader.a || !writer.a)
        return make_error("archive: out of memory");
    lib().archive_read_support_filter_gzip(reader.a);
    lib().archive_read_support_format_tar(reader.a);
    // The names written are the destination's path joined to names checked here, so the
    // library's own refusal of absolute names cannot apply; it still refuses ".." and any
    // write through a link, and owners are never set.
    lib().archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                       ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                       ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (lib().archive_read_open_memory(reader.a, bytes.data(), bytes.size()) != ARCHIVE_OK)
        return make_error(std::string("archive: ") + lib().archive_error_string(reader.a));

    std::size_t entries = 0;
    std::size_t total = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int next = lib().archive_read_next_header(reader.a, &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK)
            return make_error(std::string("archive: ") + lib().archive_error_string(reader.a));
        if (++entries > limits.max_entries)
            return make_error("archive: more than " + std::to_string(limits.max_entries) +
                              " entries");
        const std::string name =
            lib().archive_entry_pathname(entry) ? lib().archive_entry_pathname(entry) : "";
        const auto steps = relative_steps(name);
        if (!steps)
            return make_error("archive: the name " + name + " leads out of the folder");
        if (steps->empty())
            continue; // the archive's own top folder "./"
        if (lib().archive_entry_hardlink(entry))
            return make_error("archive: " + name + " is a hard link");
        const auto type = lib().archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = lib().archive_entry_symlink(entry);
            if (!target || !link_stays_inside(*steps, target))
                return make_error("archive: the link " + name + " leads out of the folder");
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return make_error("archive: " + name + " is not a file, folder or link");
        }
        if (type == AE_IFREG) {
            const auto size = lib().archive_entry_size(entry);
            if (size < 0 || std::size_t(size) > limits.max_bytes - total)
                return make_error("archive: more than " + std::to_string(limits.max_bytes) +
                                  " bytes");
            total += std::size_t(size);
        }
        lib().archive_entry_set_perm(entry, lib().archive_entry_perm(entry) & 0755);
        lib().archive_entry_set_pathname(entry, (destination + "/" + join(*steps)).c_str());
        if (lib().archive_write_header(writer.a, entry) != ARCHIVE_OK)
            return make_error(std::string("archive: ") + lib().archive_error_string(writer.a));
        if (type == AE_IFREG)
            if (auto copied = copy_data(reader.a, writer.a); !copied)
                return copied;
        if (lib().archive_write_finish_entry(writer.a) != ARCHIVE_OK)
            return make_error(std::string("archive: ") + lib().archive_error_string(writer.a));
    }
    if (lib().archive_write_close(writer.a) != ARCHIVE_OK)
        return make_error(std::string("archive: ") + lib().archive_error_string(writer.a));
    return {};
}

Result<std::string> install_update_archive(const InstallLayout& layout,
                                           const ReleaseVersion& version,
                                           std::string_view archive) {
    namespace fs = std::filesystem;
    const std::string versions = layout.root + "/versions";
    const std::string name = version.to_string();
    const std::string target = versions + "/" + name;
    const std::string partial = target + ".partial";
    const std::string current = layout.root + "/current";
    std::error_code ec;

    if (!real_path(target).empty() && real_path(target) == real_path(current))
        return make_error("install: " + name + " is the current version");
    // What an interrupted install left behind, or an earlier copy of this version that is not
    // current: neither is used, both are replaced.
    fs::remove_all(partial, ec);
    fs::remove_all(target, ec);
    if (ec)
        return make_error("install: cannot clear " + target + ": " + ec.message());
    if (::mkdir(partial.c_str(), 0755) != 0)
        return make_error("install: cannot create " + partial + ": " + errno_text());

    auto fail = [&](std::string sentence) -> Result<std::string> {
        std::error_code ignored;
        fs::remove_all(partial, ignored);
        return make_error(std::move(sentence));
    };
    if (auto extracted = extract_update_archive(archive, partial); !extracted)
        return fail(extracted.error());
    if (auto synced = fsync_tree(partial); !synced)
        return fail(synced.error());
    const std::string executable = partial + "/bin/" + std::string(kExecutableName);
    struct stat info {};
    if (::lstat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & S_IXUSR) == 0)
        return fail("install: the archive has no executable bin/" + std::string(kExecutableName));
    if (::rename(partial.c_str(), target.c_str()) != 0)
        return fail("install: cannot rename " + partial + ": " + errno_text());
    if (auto synced = fsync_folder(versions); !synced)
        return make_error(synced.error());
    // The version `current` names before the switch: the previous one, kept with the running
    // one (they differ when an earlier update was installed and not yet restarted into).
    const std::string previous = fs::path(real_path(current)).filename().string();

    // A new link beside `current`, renamed over it: the switch is one step, and a crash leaves
    // either the old version or the new one current.
    const std::string next = layout.root + "/current.next";
    ::unlink(next.c_str());
    if (::symlink(("versions/" + name).c_str(), next.c_str()) != 0)
        return make_error("install: cannot create " + next + ": " + errno_text());
    if (::rename(next.c_str(), current.c_str()) != 0) {
        ::unlink(next.c_str());
        return make_error("install: cannot switch " + current + ": " + errno_text());
    }
    if (auto synced = fsync_folder(layout.root); !synced)
        return make_error(synced.error());

    // Older versions go: the new one, the running one and the previous one stay. A folder
    // that cannot be removed only takes room; the install stands.
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(versions, ec))
        folders.push_back(entry.path().filename().string());
    for (const auto& old :
         versions_to_remove(folders, {name, layout.running.to_string(), previous}))
        fs::remove_all(versions + "/" + old, ec);
    return target + "/bin/" + std::string(kExecutableName);
}

} // namespace corvantile
