#include "base/process_start.hpp"

#include "base/task.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace corvantile {

void prepare_process() {
    int opened = -1;
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int replacement;
        if (opened >= 0)
            replacement = ::dup2(opened, fd);
        else
            replacement = ::open("/dev/null", O_RDWR);
        // The lowest free descriptor is this one, since the lower ones are open by now.
        if (replacement != fd)
            std::abort();
        opened = fd;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, nullptr) != 0)
        std::abort();
    // An ignored SIGCHLD survives exec, so a launcher that ignores it hands that on; the
    // kernel would then reap every child itself and no exit status (git's, a probe's, the
    // login shell's) could ever be read.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    if (::sigaction(SIGCHLD, &default_action, nullptr) != 0)
        std::abort();
    set_current_thread_name("main");
}

} // namespace corvantile
