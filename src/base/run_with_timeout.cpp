#include "base/run_with_timeout.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace corvantile {

namespace {

using Clock = std::chrono::steady_clock;

int poll_ms(Clock::duration left) {
    if (left <= Clock::duration::zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

// One output stream being gathered.
struct Stream {
    UniqueFd fd;
    std::string bytes;

    // Reads what is there now, until `until` at the latest: a writer as fast as the reader
    // never lets the pipe run dry, so the clock is read between reads. The stream closes at
    // end of file and on a read error (what was read is kept). False once the stream holds
    // more than `cap` bytes.
    bool drain(Clock::time_point until, std::size_t cap) {
        char buffer[65536];
        while (fd) {
            // Never more than one byte past the cap, so a flood holds no more than that.
            const std::size_t left = cap - bytes.size();
            const std::size_t room = left < sizeof buffer ? left + 1 : sizeof buffer;
            ssize_t n = ::read(fd.get(), buffer, room);
            if (n > 0) {
                bytes.append(buffer, static_cast<size_t>(n));
                if (bytes.size() > cap)
                    return false;
                if (Clock::now() >= until)
                    return true;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                return true;
            } else {
                fd.reset();
            }
        }
        return true;
    }
};

} // namespace

std::optional<ChildOutput> run_with_timeout(ChildCommand command, std::chrono::milliseconds timeout,
                                            const ChildRunLimits& limits) {
    command.stdin_mode(ChildStdio::kNull)
        .stdout_mode(ChildStdio::kPipe)
        .stderr_mode(ChildStdio::kPipe)
        .session(ChildSession::kNewSession);
    auto started = Child::spawn(command);
    if (!started)
        return std::nullopt;
    Child child = std::move(started.value());
    const auto deadline = Clock::now() + timeout;

    // One poll loop rather than a blocking reader per stream: the loop can stop reading at a
    // deadline, where a thread blocked in read(2) could only wait for the last writer.
    Stream streams[2] = {{child.take_stdout(), {}}, {child.take_stderr(), {}}};
    for (auto& s : streams)
        ::fcntl(s.fd.get(), F_SETFL, ::fcntl(s.fd.get(), F_GETFL) | O_NONBLOCK);

    std::optional<ExitStatus> status;
    Clock::time_point stop_reading{};
    for (;;) {
        if (!status) {
            auto now_status = child.try_wait();
            if (!now_status)
                return std::nullopt;
            if (now_status.value()) {
                status = now_status.value();
                stop_reading = Clock::now() + limits.output_after_exit;
            }
        }
        auto now = Clock::now();
        bool open = streams[0].fd || streams[1].fd;
        if (status && (!open || now >= stop_reading))
            break;
        if (!status && now >= deadline) {
            child.kill_and_reap();
            return std::nullopt;
        }

        pollfd fds[3];
        nfds_t count = 0;
        for (auto& s : streams)
            if (s.fd)
                fds[count++] = pollfd{s.fd.get(), POLLIN, 0};
        int wait_ms = poll_ms((status ? stop_reading : deadline) - now);
        if (!status) {
            if (child.exit_fd() >= 0)
                fds[count++] = pollfd{child.exit_fd(), POLLIN, 0};
            else
                wait_ms = std::min(wait_ms, 50);
        }
        ::poll(fds, count, wait_ms);
        const auto read_until = status ? stop_reading : deadline;
        for (auto& s : streams) {
            if (s.drain(read_until, limits.max_output_bytes))
                continue;
            // Too much to be an answer. A child that already ended is reaped, and its group
            // id no longer ours to signal; whatever of it still writes meets a closed pipe.
            if (!status)
                child.kill_and_reap();
            return std::nullopt;
        }
    }
    return ChildOutput{*status, std::move(streams[0].bytes), std::move(streams[1].bytes)};
}

} // namespace corvantile
