#pragma once

#include "base/url.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace corvantile {

// The web application's production address, parsed. Panics if the build gave one that does
// not parse (the build checks it).
Url production_url();

// The web application's address: the address text fixed at build time, parsed on every call.
// A text that does not parse is logged (once per process) and the production address is
// used instead. Nothing
// is read from the environment (save in a test build made with CORVANTILE_TEST_ORIGIN_OVERRIDE,
// where CORVANTILE_TEST_PRODUCTION_URL replaces both addresses).
Url app_url();

// The rule behind app_url, with its inputs given.
Url app_url_from(std::string_view address_text, std::string_view production,
                 const std::function<void(const std::string&)>& log);

// The address text that app_url parses (the launch line shows it).
std::string_view app_address_text();

// The remote origin: exactly the production address's scheme, host and port. Capabilities,
// navigation, pings, downloads and notification destinations accept this one origin.
std::string app_origin();

// Whether `url` is on the remote origin.
bool is_app_origin(const Url& url);

} // namespace corvantile
