/*
 * Gives the base class a restore step that does nothing.
 */
#include "remote_access/remote_access.hpp"

namespace corvantile {

RemoteAccess::~RemoteAccess() = default;
void RemoteAccess::restore_remote_access(platform::App&) {}

} // namespace corvantile
