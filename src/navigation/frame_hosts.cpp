/*
 * Builds the host lists around one application host and answers whether a frame on a given host
 * loads without a log line.
 */
#include "navigation/frame_hosts.hpp"

#include "config/build_settings.hpp"

#include <algorithm>

namespace corvantile {

FrameHosts default_frame_hosts(std::string app_host) {
    FrameHosts hosts;
    hosts.app_host = std::move(app_host);
    hosts.product_domain = std::string(build::kProductDomain);
    hosts.logged_product_hosts = {"www." + hosts.product_domain, "api." + hosts.product_domain};
    hosts.provider_hosts = {
        // Payment form frames.
        "js.stripe.com",
        "hooks.stripe.com",
        "m.stripe.network",
        "checkout.stripe.com",
        // Bot challenge.
        "challenges.cloudflare.com",
    };
    return hosts;
}

bool is_quiet_frame_host(const FrameHosts& hosts, std::string_view host) {
    if (host.empty())
        return false;
    if (host == hosts.app_host)
        return true;
    auto listed = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), host) != list.end();
    };
    if (listed(hosts.provider_hosts))
        return true;
    const std::string& domain = hosts.product_domain;
    // The host must be longer than the dot plus the domain, which also keeps the index below from
    // wrapping. With domain "a.io", "x.a.io" passes (6 > 5, dot at index 1), while "xa.io" fails
    // (5 > 5).
    const bool under_domain = !domain.empty() && host.size() > domain.size() + 1 &&
                              host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.';
    // The application's host returned earlier, so it stays quiet even if listed here.
    return under_domain && !listed(hosts.logged_product_hosts);
}

} // namespace corvantile
