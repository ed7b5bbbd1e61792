#include "config/app_url.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "config/build_settings.hpp"

namespace corvantile {

Url production_url() {
    auto parsed = Url::parse(build::kProductionUrl);
    if (!parsed)
        panic("the hard-coded production URL is a valid URL");
    return std::move(parsed.value());
}

Url app_url_from(std::string_view address_text, std::string_view production,
                 const std::function<void(const std::string&)>& log) {
    auto parsed = Url::parse(address_text);
    if (parsed)
        return std::move(parsed.value());
    log("CORVANTILE_APP_URL " + std::string(address_text) + " is not a valid URL (" +
        parsed.error() + "); using " + std::string(production));
    auto fallback = Url::parse(production);
    if (!fallback)
        panic("the hard-coded production URL is a valid URL");
    return std::move(fallback.value());
}

Url app_url() {
    return app_url_from(build::kAddressText, build::kProductionUrl,
                        [](const std::string& line) { write_shell_log(line); });
}

std::string_view app_address_text() {
    return build::kAddressText;
}

std::string app_origin() {
    static const std::string origin = production_url().origin();
    return origin;
}

bool is_app_origin(const Url& url) {
    const std::string origin = url.origin();
    return origin != "null" && origin == app_origin();
}

} // namespace corvantile
