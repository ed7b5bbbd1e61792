#include "shell/launch.hpp"

#include "base/version.hpp"

namespace corvantile {

std::string launch_line(std::string_view address_text, std::uint32_t inset) {
    return "launch v" + std::string(kVersion) + " -> " + std::string(address_text) +
           " (titlebar inset " + std::to_string(inset) + "px)";
}

} // namespace corvantile
