#pragma once

#include "navigation/navigation_policy.hpp"

#include <string>
#include <string_view>

namespace corvantile::test_support {

inline constexpr std::string_view kOrigin = "https://app.workspace.test";
inline constexpr std::string_view kAppPage = "https://app.workspace.test/inbox";

// The origin of a test build, with the built-in frame hosts around its host and the
// notification destination rule of the notifications area reduced to "a path on this origin".
inline NavigationContext test_context() {
    NavigationContext context;
    context.app_origin = std::string(kOrigin);
    context.frame_hosts = default_frame_hosts("app.workspace.test");
    context.is_app_path = [](std::string_view path) {
        return path.starts_with("/") && !path.starts_with("//");
    };
    return context;
}

} // namespace corvantile::test_support
