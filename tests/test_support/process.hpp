#pragma once

#include "test_support/temp_dir.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace corvantile::test_support {

// Whether the process is gone now, or a zombie nobody reaps (a container's first process may
// never reap the orphans it inherits).
inline bool process_ended(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// Whether all the processes have ended (process_ended) within `limit`.
inline bool processes_end_within(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (std::all_of(pids.begin(), pids.end(), process_ended))
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Whether the process is gone, or a zombie. A process that was just killed may take a moment
// to get there: this waits for it, and gives up only after far longer than that ever takes.
inline bool process_gone(pid_t pid) {
    return processes_end_within({pid}, std::chrono::seconds(30));
}

} // namespace corvantile::test_support
