#pragma once

#include "base/child_process.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace corvantile {

// What a short-lived child left behind when it ended in time: how it ended and everything it
// wrote on each output stream.
struct ChildOutput {
    ExitStatus status;
    std::string stdout_bytes;
    std::string stderr_bytes;
};

struct ChildRunLimits {
    // How long the output streams are still read once the child has ended. The child's own
    // output is in the pipe by then; what this bounds is a grandchild (a shell's background
    // job, an ssh connection git left behind, a browser a login opened) that keeps a pipe open
    // and would otherwise hold the call for as long as it lives.
    std::chrono::milliseconds output_after_exit{1000};
    // The most bytes kept of each output stream. Every caller reads version lines, help texts,
    // model lists or git's answers; a child that writes more than this is not one of those,
    // and its output is never cut short and handed on as if it were whole.
    std::size_t max_output_bytes = std::size_t{64} << 20;
};

// Runs a short-lived child: standard input on /dev/null, both output streams gathered while it
// runs (so neither can fill up and block it), in a session of its own with no controlling
// terminal (these settings replace the command's). When the child has not ended `timeout`
// after the start, or one of its streams passes `limits.max_output_bytes`, its whole process
// group is killed and the child reaped. Nothing when the child cannot be started, its status
// cannot be read, it runs out of time or it writes too much (any output is dropped then).
// Blocks the calling thread for at most `timeout` plus `limits.output_after_exit`, however
// fast the child writes; holds at most about `limits.max_output_bytes` per stream; keeps no
// state, so any number may run at once. Any thread.
std::optional<ChildOutput> run_with_timeout(ChildCommand command, std::chrono::milliseconds timeout,
                                            const ChildRunLimits& limits = {});

} // namespace corvantile
