#include "claude_accounts/output_lines.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace corvantile {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = 8192;

int poll_ms(Clock::duration left) {
    if (left <= Clock::duration::zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

// Collects one line at a time, dropping the bytes of a line that has grown past its cap.
class LineBuffer {
public:
    explicit LineBuffer(std::size_t max_line) : m_max(max_line) {}

    // Feeds bytes; false once `on_line` asked to stop.
    bool push(std::string_view bytes, const std::function<bool(std::string_view)>& on_line) {
        while (!bytes.empty()) {
            const auto newline = bytes.find('\n');
            const std::string_view piece = bytes.substr(0, newline);
            take(piece);
            if (newline == std::string_view::npos)
                return true;
            bytes.remove_prefix(newline + 1);
            if (!finish(on_line))
                return false;
        }
        return true;
    }

    // The unterminated last line at the end of the stream.
    void end(const std::function<bool(std::string_view)>& on_line) {
        if (!m_line.empty() || m_overlong)
            finish(on_line);
    }

private:
    void take(std::string_view piece) {
        if (m_overlong)
            return;
        // One byte over the cap is kept for a "\r" that may still be stripped.
        if (m_line.size() + piece.size() > m_max + 1) {
            m_overlong = true;
            m_line.clear();
            m_line.shrink_to_fit();
            return;
        }
        m_line.append(piece);
    }

    bool finish(const std::function<bool(std::string_view)>& on_line) {
        bool go_on = true;
        if (!m_overlong) {
            std::string_view line = m_line;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (line.size() <= m_max)
                go_on = on_line(line);
        }
        m_line.clear();
        m_overlong = false;
        return go_on;
    }

    std::size_t m_max;
    std::string m_line;
    bool m_overlong = false;
};

} // namespace

ReadDeadline::ReadDeadline() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ReadDeadline::~ReadDeadline() {
    if (m_wake >= 0)
        ::close(m_wake);
}

void ReadDeadline::stop_at(Clock::time_point when) {
    {
        std::lock_guard lock(m_mutex);
        if (m_deadline && *m_deadline <= when)
            return;
        m_deadline = when;
    }
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
}

std::optional<Clock::time_point> ReadDeadline::deadline() const {
    std::lock_guard lock(m_mutex);
    return m_deadline;
}

void read_output_lines(int fd, const ReadDeadline& deadline, std::size_t max_line,
                       const std::function<bool(std::string_view line)>& on_line) {
    LineBuffer lines(max_line);
    char buffer[kReadBuffer];
    for (;;) {
        const auto until = deadline.deadline();
        pollfd fds[2] = {{fd, POLLIN, 0}, {deadline.wake_fd(), POLLIN, 0}};
        int timeout = -1;
        nfds_t count = 2;
        if (until) {
            // The wake descriptor stays readable once set; with the deadline known, only the
            // clock matters.
            count = 1;
            timeout = poll_ms(*until - Clock::now());
        } else if (deadline.wake_fd() < 0) {
            count = 1;
            timeout = 50; // no eventfd: look at the deadline now and then
        }
        const int ready = ::poll(fds, count, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        if (until && Clock::now() >= *until && (ready <= 0 || fds[0].revents == 0))
            return;
        if (ready <= 0 || fds[0].revents == 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return;
        if (n == 0) {
            lines.end(on_line);
            return;
        }
        if (!lines.push(std::string_view(buffer, static_cast<std::size_t>(n)), on_line))
            return;
        // A writer as fast as the reader never lets the pipe run dry: the deadline still holds.
        if (until && Clock::now() >= *until)
            return;
    }
}

} // namespace corvantile
