#include "base/instance_lock.hpp"

#include "base/log.hpp"
#include "base/private_temp_dir.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvantile {

Result<std::variant<UniqueFd, HeldElsewhere>> take_instance_lock(const std::string& folder) {
    const std::string path = folder + "/instance.lock";
    // O_NOFOLLOW: a link planted at the name would have us create or lock another file.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd)
        return make_error("cannot open " + path + ": " + std::system_category().message(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return make_error(path + " is not a file");
    // flock, not fcntl locks: it belongs to this open file, so nothing else in the process
    // that opens and closes the file can drop it.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == EWOULDBLOCK)
            return std::variant<UniqueFd, HeldElsewhere>(HeldElsewhere{});
        return make_error("cannot lock " + path + ": " + std::system_category().message(errno));
    }
    return std::variant<UniqueFd, HeldElsewhere>(std::move(fd));
}

UniqueFd claim_single_instance() {
    auto folder = private_temp_dir();
    if (!folder) {
        write_shell_log("one instance: " + folder.error());
        return {};
    }
    auto taken = take_instance_lock(*folder);
    if (!taken) {
        write_shell_log("one instance: " + taken.error());
        return {};
    }
    if (std::holds_alternative<HeldElsewhere>(*taken)) {
        write_shell_log(kAlreadyRunning);
        std::fprintf(stderr, "%s\n", kAlreadyRunning);
        std::fflush(stderr);
        // Nothing of this launch has started yet: no state was loaded, no window made.
        std::_Exit(1);
    }
    return std::move(std::get<UniqueFd>(*taken));
}

} // namespace corvantile
