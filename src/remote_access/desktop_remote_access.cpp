#include "config/context.hpp"
#include "remote_access/remote_access.hpp"
#include "remote_access/signed_orders.hpp"

namespace corvantile {

// Apart from the base class, so that what links only the interface (the shell) does not take
// the state, the orders and the commands with it.
DesktopRemoteAccess::DesktopRemoteAccess(RemoteAccessFacilities facilities, LogSink log)
    : m_facilities(std::move(facilities)), m_state(std::move(log), *m_facilities.power),
      m_orders(m_state, built_in_order_key()) {}

void DesktopRemoteAccess::restore_remote_access(platform::App&) {
    m_state.load(app_data_folder());
}

} // namespace corvantile
