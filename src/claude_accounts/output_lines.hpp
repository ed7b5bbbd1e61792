#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace corvantile {

// When the readers of a child's output must stop even though the stream is still open. A
// child that is killed alone leaves whatever it started (the browser a login opened) holding
// its pipes, so end of stream may never come: once the child is reaped, its owner gives the
// readers a deadline, and they end when it passes. Any thread.
class ReadDeadline {
public:
    ReadDeadline();
    ~ReadDeadline();
    ReadDeadline(const ReadDeadline&) = delete;
    ReadDeadline& operator=(const ReadDeadline&) = delete;

    // Readers stop at `when` at the latest; an earlier deadline already set stays.
    void stop_at(std::chrono::steady_clock::time_point when);
    void stop_after(std::chrono::milliseconds grace) {
        stop_at(std::chrono::steady_clock::now() + grace);
    }

    std::optional<std::chrono::steady_clock::time_point> deadline() const;
    // Readable once a deadline is set, so a reader waiting in poll(2) looks at it.
    int wake_fd() const { return m_wake; }

private:
    mutable std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
    int m_wake = -1;
};

// Reads `fd` through a buffer of 8,192 bytes and hands each line to `on_line` without its
// "\n" or "\r\n" (the unterminated last one too), until the end of the stream, a read error,
// the deadline, or `on_line` answering false. A line longer than `max_line` bytes is skipped
// whole and never held in memory beyond that. Does not close `fd`. Blocks; any thread.
void read_output_lines(int fd, const ReadDeadline& deadline, std::size_t max_line,
                       const std::function<bool(std::string_view line)>& on_line);

} // namespace corvantile
