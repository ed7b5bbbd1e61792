// A child that writes zeros to standard output ("stderr": standard error) as fast as it can
// until it is killed, so that its reader, slower than this writer, never finds the pipe empty:
// a reader that waits for an empty pipe before it does anything else waits for ever. The pipe
// is widened, and the writer never sleeps in write(2) waiting for room (it would wake late);
// it tries again at once.
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

int main(int argc, char** argv) {
    const int fd = argc > 1 && std::string_view(argv[1]) == "stderr" ? 2 : 1;
    (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20); // best effort; the system may cap it
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    static const char zeros[1 << 16] = {};
    for (;;) {
        if (::write(fd, zeros, sizeof zeros) < 0 && errno != EINTR && errno != EAGAIN)
            return 1;
    }
}
