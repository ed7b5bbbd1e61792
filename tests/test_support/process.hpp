#pragma once

#include "test_support/temp_dir.hpp"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>

namespace corvantile::test_support {

// Whether the process is gone, or a zombie nobody reaps (a container's first process may never
// reap the orphans it inherits). A process that was just killed may take a moment to get
// there: this waits for it, and gives up only after far longer than that ever takes.
inline bool process_gone(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        if (stat.empty())
            return true;
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace corvantile::test_support
