/*
 * Replaces a file by unlinking the old name and creating a new file, so the old one's mode and
 * open descriptors never apply to the new contents. After creation, each step runs only while err
 * is 0, and one failure path removes the partial file.
 */
#include "base/private_file.hpp"

#include "base/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvantile {

namespace {

Error system_error_text(int err) {
    return make_error(std::system_category().message(err));
}

// Returns 0 or the errno value. After a short write the rest is retried: 4 of 10 bytes taken
// leaves 6.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

} // namespace

Result<void> write_private_file(const std::string& path, std::string_view contents) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return system_error_text(errno);
    // O_EXCL with O_NOFOLLOW: a file or link planted between the unlink and here makes the
    // creation fail rather than be written through.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd)
        return system_error_text(errno);
    int err = 0;
    // The umask may have narrowed the mode given to open: 0277 would leave 0400.
    while (::fchmod(fd.get(), 0600) != 0) {
        if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    if (err == 0)
        err = write_all(fd.get(), contents);
    // Closed by hand because a close can report a late write error, which a destructor would lose.
    if (err == 0 && ::close(fd.release()) != 0)
        err = errno;
    if (err != 0) {
        fd.reset();
        ::unlink(path.c_str());
        return system_error_text(err);
    }
    return {};
}

Result<void> remove_file_at(const std::string& path) {
    if (::unlink(path.c_str()) != 0)
        return system_error_text(errno);
    return {};
}

} // namespace corvantile
