#include "workspaces/workspace_gate.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace corvantile {

Result<std::string> check_workspace_dir(const LocalAgentState& state, std::string_view path) {
    // The system would read the path only up to a NUL and so judge another folder than the
    // one the page named.
    if (path.find('\0') != std::string_view::npos)
        return make_error("bad path: " + std::system_category().message(EINVAL));
    char* canonical = ::realpath(std::string(path).c_str(), nullptr);
    if (canonical == nullptr)
        return make_error("bad path: " + std::system_category().message(errno));
    std::string folder = canonical;
    std::free(canonical);
    auto holds = [&folder](const PathSet& set) { return set.contains(folder); };
    if (state.validated_dirs.with(holds) || state.app_dirs.with(holds))
        return folder;
    return make_error("directory has not been validated as this workspace's repo");
}

GitReach git_reach_of(const LocalAgentState& state, const std::string& canonical) {
    const bool app =
        state.app_dirs.with([&](const PathSet& set) { return set.contains(canonical); });
    return app ? GitReach::FolderOnly : GitReach::Enclosing;
}

} // namespace corvantile
