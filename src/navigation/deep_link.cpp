#include "navigation/deep_link.hpp"

#include "base/json.hpp"
#include "base/url.hpp"
#include "navigation/ping.hpp"

namespace corvantile {

std::optional<DeepLinkAction> decide_deep_link(const std::vector<std::string>& links,
                                               std::string_view app_origin) {
    std::optional<Url> first;
    // A request holding anything that is not a URL is ignored as a whole.
    for (const auto& text : links) {
        auto parsed = Url::parse(text);
        if (!parsed)
            return std::nullopt;
        if (!first)
            first = std::move(parsed.value());
    }
    // The system hands the application any argument it was launched with (a file, a web
    // address), not only links of its own scheme: only those are deep links.
    if (!first || first->scheme() != kPingScheme || first->host() != "auth" ||
        first->path() != "/callback")
        return std::nullopt;
    std::string target = std::string(app_origin) + "/auth/callback";
    if (first->query())
        target += "?" + *first->query();
    std::string script = location_replace_script(target);
    return DeepLinkAction{std::move(target), std::move(script)};
}

std::string location_replace_script(std::string_view target) {
    // A JSON literal, never pasted text: a quote or backslash in the query cannot end the
    // string early.
    return "window.location.replace(" + to_compact(Json(std::string(target))) + ");";
}

} // namespace corvantile
