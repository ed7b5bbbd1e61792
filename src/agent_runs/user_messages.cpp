#include "agent_runs/user_messages.hpp"

#include "agent_runs/run_threads.hpp"
#include "base/utf8.hpp"

namespace corvantile {

void RemoteSessions::add(const std::string& session_id) {
    m_ids.with([&](auto& ids) { ids.insert(session_id); });
}

bool RemoteSessions::contains(const std::string& session_id) const {
    return m_ids.with([&](const auto& ids) { return ids.contains(session_id); });
}

Json stream_json_user_message(const std::string& text) {
    return Json{
        {"type", "user"},
        {"message",
         {{"role", "user"}, {"content", Json::array({Json{{"type", "text"}, {"text", text}}})}}}};
}

Result<void> deliver_user_message(LocalAgentState& state, const RemoteSessions& remote_sessions,
                                  const RemoteMessageCheck& check_order,
                                  const std::string& session_id, const std::string& text,
                                  const std::optional<std::string>& order,
                                  std::chrono::milliseconds limit) {
    // The text goes out as the page wrote it; only the test looks past its white space.
    if (utf8::trim(utf8::lossy(text)).empty())
        return make_error(std::string(kEmptyMessage));
    if (text.size() > kMaxUserMessageBytes)
        return make_error(std::string(kMessageTooLarge));
    if (remote_sessions.contains(session_id)) {
        if (!order)
            return make_error(std::string(kMessageNeedsOrder));
        auto checked = check_order ? check_order(*order, session_id, text)
                                   : accept_remote_message(*order, session_id, text);
        if (!checked)
            return checked;
    }

    auto run = state.clone_run(session_id);
    if (run && run->acp) {
        auto agent_session = run->acp->session_id();
        if (!agent_session)
            return make_error(std::string(kRunNotStarted));
        // Taken before the write and never given back: ids rise by one per message, also
        // when a write fails, and two messages at once never share one.
        const std::uint64_t id = run->acp->nextPromptId.fetch_add(1);
        return write_run_input(state, session_id, acp_prompt_request(id, *agent_session, text),
                               limit);
    }
    return write_run_input(state, session_id, stream_json_user_message(text), limit);
}

} // namespace corvantile
