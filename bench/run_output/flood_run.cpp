/*
 * Spawns the program with its three standard streams piped, gathers the pipes, the child and the
 * channel into one RunIoStart, enters the run in the caller's state and only then starts the
 * threads that serve it. A separate helper reads a process's memory high-water mark from /proc.
 */
#include "flood_run.hpp"

#include <fstream>

namespace corvantile::bench {

Result<RunThreads> start_flood_run(LocalAgentState& state, const std::string& agent,
                                   const std::string& lines, std::shared_ptr<Channel> channel) {
    auto spawned = Child::spawn(ChildCommand(agent)
                                    .args({"flood", lines})
                                    .stdin_mode(ChildStdio::kPipe)
                                    .stdout_mode(ChildStdio::kPipe)
                                    .stderr_mode(ChildStdio::kPipe)
                                    .session(ChildSession::kNewGroup));
    if (!spawned)
        return make_error(spawned.error());
    RunIoStart start;
    start.session_id = "bench";
    start.output = spawned->take_stdout();
    start.errors = spawned->take_stderr();
    start.run.stdin_holder = std::make_shared<StdinHolder>(spawned->take_stdin().release());
    start.run.child = std::make_shared<Child>(std::move(spawned.value()));
    start.run.permissions = new_run_permissions(true, "/");
    start.channel = std::move(channel);
    start.log = [](std::string_view) {};
    // The entry must be in before the threads start. The id is fixed, so a state that still holds
    // a bench run refuses a second one.
    if (!state.insert_run_if_free("bench", start.run))
        return make_error("a bench run is already going");
    return start_run_threads(state, std::move(start));
}

long peak_rss_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // For a line such as "VmHWM:    20480 kB", substr(6) drops the label, and stol skips the
    // blanks and stops at the unit, giving 20480.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

} // namespace corvantile::bench
