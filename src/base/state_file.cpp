/*
 * Reads, replaces and sets aside whole files that hold the application's state. A write goes to a
 * newly created sibling file, which is synced and then renamed over the target, so a reader opens
 * either the old contents or the new. After the rename the writer sweeps the folder for aged
 * leftovers, recognised by the name pattern it uses itself. Before a save, a caller can have the
 * present file checked through the bounded read and moved aside when it is refused. Calls share no
 * state but the file system.
 */
#include "base/state_file.hpp"

#include "base/secrets.hpp"
#include "base/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {

namespace {

// A temporary file older than this was left by a writer that died: a live one renames its
// file within moments.
constexpr std::chrono::hours kStaleTempAge{1};
// Gives 12 hex digits in the name. Must not exceed 8: the fallback in temp_name_digits cuts the
// bytes out of one 64-bit value.
constexpr std::size_t kTempRandomBytes = 6;
constexpr int kTempNameTries = 16;
constexpr std::string_view kTempSuffix = ".tmp";

Error system_error(int error) {
    return make_error(std::strerror(error));
}

// write may take only part of the data, so what was taken is cut from the front until nothing is
// left. On false, errno still holds the cause for the caller.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".", so the result can always be opened as
// a folder.
std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string name_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string temp_name_digits() {
    if (auto hex = random_hex(kTempRandomBytes))
        return std::move(*hex);
    // Without the random source the name still differs between processes and calls; the
    // exclusive create settles any clash.
    const auto mix = std::uint64_t(::getpid()) << 32 ^
                     std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    // Takes the low 48 bits of the mix, lowest byte first; the process id, shifted up by 32,
    // reaches the last two bytes.
    unsigned char bytes[kTempRandomBytes];
    for (std::size_t i = 0; i < kTempRandomBytes; ++i)
        bytes[i] = static_cast<unsigned char>(mix >> (8 * i));
    return hex_digits(bytes, kTempRandomBytes);
}

bool is_temp_name_of(std::string_view entry, std::string_view name) {
    const std::size_t digits = kTempRandomBytes * 2;
    // The exact length is tested first, which keeps the index and the substr below in range. For
    // "a.json" it is 6 + 1 + 12 + 4 = 23 characters.
    if (entry.size() != name.size() + 1 + digits + kTempSuffix.size() || !entry.starts_with(name) ||
        entry[name.size()] != '.' || !entry.ends_with(kTempSuffix))
        return false;
    const auto hex = entry.substr(name.size() + 1, digits);
    return hex.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes the temporary files of `name` that writers which died left in the folder.
void remove_stale_temps(const std::string& folder, const std::string& name) {
    UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd)
        return;
    // closedir closes the descriptor its stream was built on, so the stream gets a duplicate and
    // folder_fd stays ours for fstatat and unlinkat.
    const int listing_fd = ::dup(folder_fd.get());
    std::unique_ptr<DIR, int (*)(DIR*)> dir(listing_fd >= 0 ? ::fdopendir(listing_fd) : nullptr,
                                            ::closedir);
    if (!dir) {
        if (listing_fd >= 0)
            ::close(listing_fd);
        return;
    }
    const auto now = std::chrono::system_clock::now();
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!is_temp_name_of(entry->d_name, name))
            continue;
        struct stat info {};
        if (::fstatat(folder_fd.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        const auto modified = std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec);
        // A file dated in the future has a negative age and stays.
        if (now - modified > kStaleTempAge)
            ::unlinkat(folder_fd.get(), entry->d_name, 0);
    }
}

} // namespace

StateFileRead read_state_file(const std::string& path, std::string& text, std::size_t max_bytes,
                              unsigned* permissions) {
    text.clear();
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer that never comes.
    // O_NOFOLLOW: the file is ours, never what a link at its name points to.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Only ENOENT counts as missing, which includes a missing folder; a link at the name fails
    // with ELOOP and is unreadable.
    if (!fd)
        return errno == ENOENT ? StateFileRead::Missing : StateFileRead::Unreadable;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return StateFileRead::Unreadable;
    if (permissions)
        *permissions = info.st_mode & 0777;
    if (info.st_size < 0 || std::uint64_t(info.st_size) > max_bytes)
        return StateFileRead::TooLarge;
    text.resize(std::size_t(info.st_size));
    std::size_t filled = 0;
    // The size from fstat is only a first guess; end of file decides. A 100-byte file fills its
    // 100 bytes, the text grows to 4096, the next read returns 0 and the text is cut back to 100.
    // Growing whenever the text is full also keeps read from being asked for zero bytes, which
    // would look like the end.
    for (;;) {
        // One byte of room beyond the bound tells a file that grew past it after the look.
        if (filled == text.size())
            text.resize(std::min(max_bytes + 1, std::max<std::size_t>(text.size() * 2, 4096)));
        const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            text.clear();
            return StateFileRead::Unreadable;
        }
        if (n == 0)
            break;
        filled += std::size_t(n);
        if (filled > max_bytes) {
            text.clear();
            return StateFileRead::TooLarge;
        }
    }
    text.resize(filled);
    return StateFileRead::Found;
}

Result<void> write_state_file(const std::string& path, std::string_view contents) {
    const std::string folder = folder_of(path);
    const std::string name = name_of(path);
    std::string tmp;
    UniqueFd fd;
    // Only a name already taken is worth another try; any other error would meet the next name
    // too.
    for (int attempt = 0; attempt < kTempNameTries && !fd; ++attempt) {
        tmp = path + "." + temp_name_digits() + std::string(kTempSuffix);
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST)
            return system_error(errno);
    }
    if (!fd)
        return system_error(EEXIST);
    // The umask may have narrowed the mode; it must not have widened it.
    if (!write_all(fd.get(), contents) || ::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0) {
        // Saved first, because closing and unlinking may overwrite errno.
        const int error = errno;
        fd.reset();
        ::unlink(tmp.c_str());
        return system_error(error);
    }
    // Closed by hand because a write error may surface only here, before the rename. release()
    // keeps UniqueFd from closing the same number twice.
    if (::close(fd.release()) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        return system_error(error);
    }
    // The temporary file sits in the target's own folder, so the rename stays within one file
    // system and replaces the old file in one step.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(tmp.c_str());
        return system_error(error);
    }
    if (UniqueFd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) {
        // The rename is durable only once the folder entry is on disk.
        ::fsync(dir.get());
    }
    remove_stale_temps(folder, name);
    return {};
}

Result<void> keep_unreadable_state_file(const std::string& path,
                                        const std::function<bool(std::string_view)>& understood) {
    std::string text;
    const StateFileRead read = read_state_file(path, text);
    // `understood` sees only a text that was read whole; an oversized or unreadable entry is moved
    // aside without asking it.
    if (read == StateFileRead::Missing || (read == StateFileRead::Found && understood(text)))
        return {};
    const std::string kept = path + ".bak";
    // ENOENT means the file vanished since the read, so nothing is left to keep.
    if (::rename(path.c_str(), kept.c_str()) != 0 && errno != ENOENT)
        return system_error(errno);
    return {};
}

} // namespace corvantile
