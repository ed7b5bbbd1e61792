#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvantile {

// "launch v<version> -> <address text> (titlebar inset <n>px)": the first line of every
// launch.
std::string launch_line(std::string_view address_text, std::uint32_t inset);

// Replaces the process with `executable`, started with no arguments, once the event loop has
// ended. Returns only when it cannot be started. Main thread.
void restart_as(const std::string& executable);

// Ends the process with `status` once `run` returned: standard output and error are flushed
// (the log is written unbuffered) and no destructor runs. Command tasks may still be running
// and using what the launch built, and unfinished tasks end with the process; destroying
// static objects under them would be a use after free. Main thread.
[[noreturn]] void end_process(int status);

} // namespace corvantile
