#pragma once

#include "agent_runs/acp_session.hpp"
#include "agent_runs/run_output.hpp"
#include "agent_runs/run_threads.hpp"
#include "base/field_reader.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "local_agent/local_agent_state.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvantile {

// The page's answer to one permission request of a run: the id of the agent's request (a
// stream-json `request_id`, or a JSON-RPC id written as text) and the answer itself. Decoded
// from {"requestId": ..., "response": ...} or from the pair [requestId, response].
struct PermissionDecision {
    std::string requestId;
    Json response;

    static Result<PermissionDecision> from_page_json(const Json& value);
};

inline constexpr std::size_t kMaxRequestIdBytes = 128;
inline constexpr std::string_view kBadRequestId = "bad request id";
inline constexpr std::string_view kNoSuchAsk = "this run has no such ask open";
inline constexpr std::string_view kNeitherAllowNorDeny = "an answer either allows or denies";

// The JSON-RPC id an answer to a protocol program carries: the number when the text is
// decimal digits (one leading "+" allowed) whose value fits 64 bits, else the text itself.
Json acp_response_id(const std::string& request_id);

// The stream-json answer to a control request; `request_id` is always a JSON string.
Json control_response_json(const std::string& request_id, Json answer);

// The page's answer with its permission updates cut down to those an agent may keep for the
// session or in the folder's local settings, never one that switches to full access. Only an
// object holding `updatedPermissions` is changed.
Json filter_updated_permissions(Json response);

// Whether `path` names something inside `folder` (canonical) once the links of its longest
// existing ancestor are resolved. Relative paths are taken from the folder; "~", NUL bytes
// and ".." components are refused outright.
bool path_inside_folder(const std::string& path, const std::string& folder);

// A glob that can only reach below the folder it is applied in.
bool is_safe_pattern(std::string_view pattern);

// Whether a read-only run may use `tool` with `input` in `folder`.
bool read_only_tool_allowed(const std::string& tool, const Json& input, const std::string& folder);

// What a read-only run's agent is told, and the refusal behind it when the page's answer was
// not passed on.
struct ReadOnlyAnswer {
    Json answer;
    std::optional<std::string> refusal;
};

// Builds the answer of a read-only Claude Code run from the page's response and the ask it
// answers (none when no such ask was open). Pure.
ReadOnlyAnswer judge_read_only_answer(const Json& response,
                                      const std::optional<PendingPermission>& ask,
                                      const std::string& folder);

// Writes the page's answer into the run: built by the desktop for a read-only Claude Code run,
// passed on (ids as the protocol wants them, permission updates filtered) for any other.
// Errors: "bad request id", a read-only refusal, or write_run_input's sentence. Blocks for the
// write at most `limit`. Any thread but the main thread.
Result<void> respond_permission(LocalAgentState& state, const std::string& session_id,
                                const PermissionDecision& decision, const RunLog& log,
                                std::chrono::milliseconds limit = kAgentWriteLimit);

} // namespace corvantile
