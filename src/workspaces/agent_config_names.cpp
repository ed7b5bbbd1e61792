/*
 * Matches names against one table in two ways: a given name is folded first, while a folder is
 * probed for each exact entry.
 */
#include "workspaces/agent_config_names.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace corvantile {

bool is_agent_config_name(std::string_view name) {
    // ".GIT.." becomes ".GIT", then ".git"; a name of dots alone ends empty and matches nothing.
    while (name.ends_with('.'))
        name.remove_suffix(1);
    std::string folded(name);
    // Folded by hand to stay independent of the locale; non-ASCII bytes pass unchanged.
    std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c);
    });
    return std::find(kAgentConfigNames.begin(), kAgentConfigNames.end(), folded) !=
           kAgentConfigNames.end();
}

bool holds_agent_config(const std::string& folder) {
    for (std::string_view name : kAgentConfigNames) {
        struct stat info {};
        const std::string path = folder + "/" + std::string(name);
        // lstat: a link counts as the entry it is, whatever it points to.
        if (::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            return true;
    }
    return false;
}

} // namespace corvantile
