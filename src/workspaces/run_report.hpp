#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "local_agent/local_agent_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

inline constexpr std::size_t kReportedCommits = 20;

// The work of git_run_report for a folder that passes the workspace gate: what a run did to
// the checkout it worked in, as {"headSha","commits","dirty","aheadOfOrigin"}. `commits` are
// the newest 20 ({"sha","subject"}, subjects cut to 120 characters), only those after
// `since_sha` when it is given; `dirty` and `aheadOfOrigin` (HEAD holds commits that
// origin/<branch> lacks) are true when git cannot tell. Errors: the gate's sentence, and
// "since_sha must be a full sha" unless `since_sha` is 40 hexadecimal digits. Every git
// failure is folded into the answer. Runs git (never under a lock). Any thread.
Result<OrderedJson> git_run_report(const LocalAgentState& state, std::string_view path,
                                   std::string_view branch,
                                   const std::optional<std::string>& since_sha);

} // namespace corvantile
