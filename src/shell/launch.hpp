#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvantile {

// "launch v<version> -> <address text> (titlebar inset <n>px)": the first line of every
// launch.
std::string launch_line(std::string_view address_text, std::uint32_t inset);

// Starts the application: panic hook, launch line, context, window, event loop. Main thread;
// returns only when the event loop ends.
int run(int argc, char** argv);

} // namespace corvantile
