#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// The hosts whose subframes load without a log line. They only decide what is logged: every
// web page may load in a subframe.
struct FrameHosts {
    // The application's own host.
    std::string app_host;
    // Every host under this domain ("<name>.<domain>") is quiet...
    std::string product_domain;
    // ...except these (the public web site and the service API), which are logged.
    std::vector<std::string> logged_product_hosts;
    // The payment provider's and the bot-challenge provider's frame hosts.
    std::vector<std::string> provider_hosts;
};

// The built-in lists, around the given application host.
FrameHosts default_frame_hosts(std::string app_host);

// Byte-exact comparisons; the product domain is a suffix test with the dot before it.
bool is_quiet_frame_host(const FrameHosts& hosts, std::string_view host);

} // namespace corvantile
