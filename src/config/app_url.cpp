#include "config/app_url.hpp"

#include "base/log.hpp"
#include "base/panic.hpp"
#include "config/build_settings.hpp"

#include <atomic>
#include <cstdlib>

namespace corvantile {
namespace {
// A test build may take both addresses from the GUI tests' fixture server, whose port is free.
std::string_view built_or_test(std::string_view built) {
#ifdef CORVANTILE_TEST_ORIGIN_OVERRIDE
    if (const char* text = std::getenv("CORVANTILE_TEST_PRODUCTION_URL"))
        return text;
#endif
    return built;
}
} // namespace

Url production_url() {
    auto parsed = Url::parse(built_or_test(build::kProductionUrl));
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
    // The address is read wherever it is needed (set-up, page loads, deep links, ...): a text
    // that does not parse is said once per launch, not at every reading.
    static std::atomic<bool> said{false};
    return app_url_from(built_or_test(build::kAddressText), built_or_test(build::kProductionUrl),
                        [](const std::string& line) {
                            if (!said.exchange(true))
                                write_shell_log(line);
                        });
}

std::string_view app_address_text() {
    return built_or_test(build::kAddressText);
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
