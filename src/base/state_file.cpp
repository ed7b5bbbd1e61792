#include "base/state_file.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {

namespace {
Result<void> fail(const std::string& what) {
    return make_error(what + ": " + std::strerror(errno));
}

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
} // namespace

Result<void> write_state_file(const std::string& path, std::string_view contents) {
    const std::string tmp = path + ".tmp";
    // A temp file left by a crash would block the exclusive create; it is ours to drop.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT)
        return fail("cannot remove " + tmp);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail("cannot create " + tmp);
    // The umask may have narrowed the mode; it must not have widened it.
    if (!write_all(fd, contents) || ::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
        auto result = fail("cannot write " + tmp);
        ::close(fd);
        ::unlink(tmp.c_str());
        return result;
    }
    if (::close(fd) != 0) {
        auto result = fail("cannot write " + tmp);
        ::unlink(tmp.c_str());
        return result;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        auto result = fail("cannot replace " + path);
        ::unlink(tmp.c_str());
        return result;
    }
    const auto slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // The rename is durable only once the folder entry is on disk.
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace corvantile
