#pragma once

#include "base/result.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string_view>

namespace corvantile {

// How long a write to a pipe waits for a reader that does not read, and what may end the wait
// early.
struct WriteDeadline {
    std::chrono::milliseconds limit;
    // The error once `limit` has passed.
    std::string_view timed_out_text = "the program did not take its input in time";
    // Ends the write with `cancelled_text` once set; `wake_fd` (-1: none) becomes readable
    // when it is set, so a wait on a full pipe ends at once rather than at the limit.
    const std::atomic<bool>* cancelled = nullptr;
    int wake_fd = -1;
    std::string_view cancelled_text = "the write was cancelled";
    // When set, receives how many bytes went out, also when the write fails part-way.
    std::size_t* written = nullptr;
};

// Writes all of `bytes` to a pipe (made non-blocking here) within `wait`: the one
// write-with-deadline loop of the application (write_all_fd in child_process.hpp is this with
// a plain limit). Any thread. Needs SIGPIPE ignored in the process, so a vanished reader is an
// EPIPE error rather than the end of the desktop.
Result<void> write_all_fd(int fd, std::string_view bytes, const WriteDeadline& wait);

} // namespace corvantile
