#pragma once

#include "agent_runs/run_threads.hpp"
#include "base/result.hpp"

#include <memory>
#include <string>

namespace corvantile::bench {

// Starts `<agent> flood <lines>` (the stream-json fake agent) as a Claude Code run of its own
// into `channel`, as the launcher starts one: the child layer, the run's entry in `state`,
// then the reader, the standard-error pump and the exit watcher. The caller joins the threads;
// the watcher's end means the exit event was sent.
Result<RunThreads> start_flood_run(LocalAgentState& state, const std::string& agent,
                                   const std::string& lines, std::shared_ptr<Channel> channel);

// Peak resident set size of a process in KiB (VmHWM), 0 when it cannot be read.
long peak_rss_kib(int pid);

} // namespace corvantile::bench
