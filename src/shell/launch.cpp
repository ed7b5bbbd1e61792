#include "shell/launch.hpp"

#include "base/version.hpp"

#include <cstdio>
#include <cstdlib>

namespace corvantile {

std::string launch_line(std::string_view address_text, std::uint32_t inset) {
    return "launch v" + std::string(kVersion) + " -> " + std::string(address_text) +
           " (titlebar inset " + std::to_string(inset) + "px)";
}

void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace corvantile
