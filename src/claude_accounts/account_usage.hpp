#pragma once

#include "base/json.hpp"
#include "base/result.hpp"
#include "claude_accounts/claude_accounts.hpp"
#include "claude_accounts/output_lines.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// The longest line of the usage probe's output that is parsed; longer ones are skipped.
inline constexpr std::size_t kMaxProbeLine = 524'288;

// A limit's share used: `utilization` clamped to 0..100 and `resets_at` passed through when
// it is a text. None (an absent limit, not zero) without a numeric `utilization`.
std::optional<OrderedJson> usage_limit(const Json* value);

// The page's usage record {loggedIn, email, plan, limits, fiveHour, weekly} from the account
// status and the usage response, either possibly missing.
OrderedJson usage_answer(const std::optional<Json>& status, const std::optional<Json>& usage);

// Reads the probe's output for the answer to the "usage" control request; the `response`
// member of the first such answer, or none when the stream ends (or the deadline passes)
// without one. Thread body of the probe's reader.
std::optional<Json> read_control_responses(int output, const ReadDeadline& deadline);

// Asks Claude Code for the account's usage through a short headless stream-json session; the
// `response` of its successful answer, or why there is none. Blocks at most the usage limit
// plus the time to stop the child. Any thread.
Result<Json> probe_claude_usage(const ClaudeAccounts& accounts, const std::string& program,
                                const std::optional<std::string>& account_dir);

// The command: the account's status and usage, asked at the same time.
Result<OrderedJson> claude_account_usage(ClaudeAccounts& accounts, const std::string& id);

} // namespace corvantile
