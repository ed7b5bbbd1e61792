#include "shell/launch.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/version.hpp"
#include "config/app_url.hpp"
#include "config/context.hpp"
#include "shell/titlebar.hpp"

#include <cstdio>

namespace corvantile {

std::string launch_line(std::string_view address_text, std::uint32_t inset) {
    return "launch v" + std::string(kVersion) + " -> " + std::string(address_text) +
           " (titlebar inset " + std::to_string(inset) + "px)";
}

int run(int /*argc*/, char** /*argv*/) {
    install_panic_hook();
    write_shell_log(launch_line(app_address_text(), kDefaultTitlebarInset));
    const AppContext context = build_app_context();
    const Url address = app_url();
    std::printf("Corvantile %s: no window yet on this build; the web application is %s\n",
                context.config.version.c_str(), address.to_string().c_str());
    return 0;
}

} // namespace corvantile
