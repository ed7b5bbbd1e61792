/*
 * Gives each web view hook a neutral default: those returning a verdict answer Allow, while attach
 * and the two hooks without a result do nothing, so a derived class overrides just what it needs
 * and inherits pass-through for the rest.
 */
#include "navigation/navigation.hpp"

namespace corvantile {

using platform::NavigationVerdict;

Navigation::~Navigation() = default;

void Navigation::attach(platform::App&) {}

NavigationVerdict Navigation::handle_navigation(const platform::NavigationRequest&) {
    return NavigationVerdict::Allow;
}

NavigationVerdict Navigation::handle_response(const platform::ResponseRequest&) {
    return NavigationVerdict::Allow;
}

NavigationVerdict Navigation::handle_top_request(const platform::TopRequest&) {
    return NavigationVerdict::Allow;
}

NavigationVerdict Navigation::handle_load_failure(const platform::TopLoadFailure&) {
    return NavigationVerdict::Allow;
}

void Navigation::handle_link_click(const platform::LinkClick&) {}

void Navigation::handle_new_window(const platform::NewWindowRequest&) {}

} // namespace corvantile
