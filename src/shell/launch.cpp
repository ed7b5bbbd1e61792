#include "shell/launch.hpp"

#include "base/version.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace corvantile {

std::string launch_line(std::string_view address_text, std::uint32_t inset) {
    return "launch v" + std::string(kVersion) + " -> " + std::string(address_text) +
           " (titlebar inset " + std::to_string(inset) + "px)";
}

void restart_as(const std::string& executable) {
    std::fflush(nullptr);
    // Every descriptor this process holds is close-on-exec, the session bus connection (and
    // with it the single-instance name) among them: the new executable starts clean.
    char* const argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    ::execv(executable.c_str(), argv);
}

void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace corvantile
