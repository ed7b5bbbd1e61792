#pragma once

#include "base/child_process.hpp"

#include <map>
#include <string>
#include <vector>

namespace corvantile::test_support {

// The environment a command's child would get from `base` (NAME=value entries), as a map.
inline std::map<std::string, std::string> environment_of(const corvantile::ChildCommand& command,
                                                         const std::vector<std::string>& base) {
    std::vector<const char*> pointers;
    for (const auto& entry : base)
        pointers.push_back(entry.c_str());
    pointers.push_back(nullptr);
    std::map<std::string, std::string> env;
    for (const auto& entry : command.environment(pointers.data())) {
        auto eq = entry.find('=');
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

} // namespace corvantile::test_support
