#pragma once

#include "agent_programs/harness.hpp"
#include "base/paths.hpp"

#include <cstddef>
#include <functional>
#include <string>

namespace corvantile {

// What one remembered "until I quit" approval covers. Folders compare component by
// component, like every path set of the local agent.
struct ApprovalKey {
    std::string harness; // harness_id of the run's program
    std::string folder;
    PermissionMode permission_mode = PermissionMode::manual;
    bool exec = true;
    bool chrome = false;

    bool operator==(const ApprovalKey& other) const {
        return harness == other.harness && paths_equal(folder, other.folder) &&
               permission_mode == other.permission_mode && exec == other.exec &&
               chrome == other.chrome;
    }
};

struct ApprovalKeyHash {
    size_t operator()(const ApprovalKey& key) const {
        // Hashes the folder's components, so equal keys hash alike.
        size_t h = std::hash<std::string>{}(key.harness);
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(path_key(key.folder)));
        mix(static_cast<size_t>(key.permission_mode));
        mix(static_cast<size_t>(key.exec) << 1 | static_cast<size_t>(key.chrome));
        return h;
    }
};

} // namespace corvantile
