#pragma once

#include "agent_runs/acp_session.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "local_agent/local_agent_state.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace corvantile {

inline constexpr std::size_t kMaxUserMessageBytes = 65'536;
inline constexpr std::string_view kEmptyMessage = "empty message";
inline constexpr std::string_view kMessageTooLarge = "message too large";
inline constexpr std::string_view kMessageNeedsOrder =
    "a message into a run sent from another device needs its order";
inline constexpr std::string_view kRunNotStarted = "the run has not finished starting";
// The refusal of every order where the build has no remote access (runs and messages alike).
inline constexpr std::string_view kRemoteUnavailable = "remote access is not available";

// The session ids of the runs accepted from another device during this launch. Every message
// into such a run needs a signed order of its own. Only grows; never saved. Any thread.
class RemoteSessions {
public:
    void add(const std::string& session_id);
    bool contains(const std::string& session_id) const;

private:
    Guarded<std::unordered_set<std::string>> m_ids;
};

// Verifies the signed "say" order that carries a message into a run sent from another device
// (the order is for this session, for exactly this text, and is used up by the check); the
// refusal sentence otherwise.
using RemoteMessageCheck = std::function<Result<void>(
    const std::string& order, const std::string& session_id, const std::string& text)>;

// The check of a build without remote access: every order is refused with "remote access is
// not available".
Result<void> accept_remote_message(const std::string& order, const std::string& session_id,
                                   const std::string& text);

// The stream-json user message that carries `text`.
Json stream_json_user_message(const std::string& text);

// Checks a follow-up message and writes it into the run in the run's own protocol: a
// `session/prompt` request with the run's next id for a protocol program, a stream-json user
// message for any other. Errors: "empty message", "message too large", the order's refusal for
// a run sent from another device, "the run has not finished starting", or write_run_input's
// sentence. Blocks for the write at most `limit`. Any thread but the main thread.
Result<void> deliver_user_message(LocalAgentState& state, const RemoteSessions& remote_sessions,
                                  const RemoteMessageCheck& check_order,
                                  const std::string& session_id, const std::string& text,
                                  const std::optional<std::string>& order,
                                  std::chrono::milliseconds limit = kAgentWriteLimit);

} // namespace corvantile
