#include "agent_runs/run_launcher.hpp"
#include "agent_runs/user_messages.hpp"

namespace corvantile {

// The checks of a build without remote access, which every AgentRuns starts with. Apart from
// the launcher, so that what links only the interface (the shell) does not take it along.
Result<RemoteAcceptance> accept_remote_run(const std::string&, const RemoteRunRequest&) {
    return make_error(std::string(kRemoteUnavailable));
}

Result<void> accept_remote_message(const std::string&, const std::string&, const std::string&) {
    return make_error(std::string(kRemoteUnavailable));
}

} // namespace corvantile
