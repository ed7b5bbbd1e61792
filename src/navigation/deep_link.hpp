#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// What a deep link asks of the main window: load `target` in place of the current page (no
// history entry) with `script`, then show, unminimize and focus the window.
struct DeepLinkAction {
    std::string target;
    std::string script;
    friend bool operator==(const DeepLinkAction&, const DeepLinkAction&) = default;
};

// The links one open request delivers, in order. Only the first counts, and only when it is
// the sign-in callback of the application's own scheme: "corvantile" (in any letter case, as
// URL schemes are), host exactly "auth", path exactly "/callback". Its query, unchanged, goes to
// /auth/callback on `app_origin`; its fragment is dropped. None when a link does not parse, the
// list is empty, or the first is not the callback. Pure.
std::optional<DeepLinkAction> decide_deep_link(const std::vector<std::string>& links,
                                               std::string_view app_origin);

// "window.location.replace(<target as a JSON string literal>);"
std::string location_replace_script(std::string_view target);

} // namespace corvantile
