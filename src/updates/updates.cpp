/*
 * Gives the base class bodies that do nothing, so callers can use an Updates object without asking
 * whether updating is built in.
 */
#include "updates/updates.hpp"

namespace corvantile {

Updates::~Updates() = default;
void Updates::start_update_loop(platform::App&) {}
void Updates::announce_update(platform::App&) {}
bool Updates::update_check_due() {
    return false;
}
void Updates::check_for_update(platform::App&) {}
void Updates::install_update(platform::App&) {}
std::optional<std::string> Updates::restart_executable() {
    return std::nullopt;
}

} // namespace corvantile
