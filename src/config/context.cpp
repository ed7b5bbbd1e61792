/*
 * Assembles the application's built-in description from build constants and answers questions
 * about it. build_app_context stores the plugin settings as JSON, and the AppContext accessors
 * read them back by the same keys, so both sides must change together. A constant that does not
 * parse ends in a panic at start-up.
 */
#include "config/context.hpp"

#include "base/panic.hpp"
#include "base/version.hpp"
#include "config/app_url.hpp"
#include "config/update_source.hpp"

#include <charconv>

namespace corvantile {

std::optional<PackageInfo> parse_semver(std::string_view text) {
    PackageInfo info;
    int* parts[3] = {&info.major, &info.minor, &info.patch};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        // A zero must stand alone: "0.1.2" passes, while in "01.2.3" the character after the 0 is
        // not a dot and the text is refused.
        if (p == end || (*p == '0' && p + 1 != end && p[1] != '.'))
            return std::nullopt; // empty or leading zero
        auto [next, ec] = std::from_chars(p, end, *parts[i]);
        // from_chars also reports a number too large for int, so "1.99999999999.0" gives nothing.
        if (ec != std::errc() || next == p)
            return std::nullopt;
        p = next;
        if (i < 2) {
            if (p == end || *p != '.')
                return std::nullopt;
            ++p;
        }
    }
    // Text left after the third number, as in "1.2.3-beta", refuses the whole version.
    if (p != end)
        return std::nullopt;
    return info;
}

AppContext build_app_context() {
    AppContext ctx{};
    auto& c = ctx.config;
    c.product_name = "Corvantile";
    c.version = std::string(kVersion);
    c.identifier = std::string(kAppIdentifier);
    auto production = production_url();
    auto dev = Url::parse(production.origin() + "/");
    if (!dev)
        panic("the development address is a valid URL");
    c.development_address = std::move(dev.value());
    c.frontend_folder = "../dist";
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                      "icons/icon.icns", "icons/icon.ico"};
    c.plugins["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({"corvantile"})}}}};
    const auto updates = update_source();
    c.plugins["updater"] =
        Json{{"endpoints", Json::array({updates.endpoint})}, {"pubkey", updates.public_key}};

    auto version = parse_semver(kVersion);
    if (!version)
        panic("the application version is a semantic version");
    // This assignment replaces the whole package record, so the texts below must be set after it.
    ctx.package = *version;
    ctx.package.name = "Corvantile";
    ctx.package.authors = "Corvantile";
    ctx.package.description = "Corvantile desktop app";
    ctx.package.package_name = "corvantile-desktop";

    ctx.capabilities = CapabilityTable::build(app_origin());
    return ctx;
}

std::vector<std::string> AppContext::deep_link_schemes() const {
    // at() throws on a missing key, so this works only on a context that build_app_context filled.
    return config.plugins.at("deep-link")
        .at("desktop")
        .at("schemes")
        .get<std::vector<std::string>>();
}

std::vector<std::string> AppContext::update_endpoints() const {
    return config.plugins.at("updater").at("endpoints").get<std::vector<std::string>>();
}

std::string AppContext::update_pubkey() const {
    return config.plugins.at("updater").at("pubkey").get<std::string>();
}

std::optional<std::string> app_data_folder(const EnvLookup& env) {
    auto home = home_folder(env);
    if (!home)
        return std::nullopt;
    auto data = env("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
    const std::string base =
        (data && !data->empty() && (*data)[0] == '/') ? *data : *home + "/.local/share";
    return base + "/com.corvantile.desktop";
}

} // namespace corvantile
