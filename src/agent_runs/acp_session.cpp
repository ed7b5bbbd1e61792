/*
 * Drives the client side of an ACP handshake over a program's standard input, one JSON message per
 * line, each step sent after the previous one is answered. start_acp_session fixes the token, the
 * MCP servers and the extra steps beforehand. Once a caller has written acp_initialize_request,
 * handle_acp_line picks the next message from the id of each answer: 1 leads to session/new, 2
 * stores the session id and starts the steps, and the last step leads to the prompt. The stored
 * session id is guarded by session_mutex.
 */
#include "agent_runs/acp_session.hpp"

#include "agent_runs/mcp_endpoint.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "local_agent/local_agent_state.hpp"

#include <utility>

namespace corvantile {

namespace {

// Step k is sent with id 1,000,000 + k, well clear of the fixed ids 1, 2 and 3, so an answer's id
// alone tells which step it belongs to.
constexpr std::uint64_t kFirstStepId = 1'000'000;

} // namespace

RunLog application_run_log() {
    return [](std::string_view line) { write_shell_log(line); };
}

std::optional<std::string> AcpSession::session_id() {
    // The copy is made under the lock, so a caller never reads the string while handle_acp_line is
    // storing it.
    std::lock_guard lock(session_mutex);
    return sessionId;
}

std::shared_ptr<AcpSession> start_acp_session(bool speaks_acp, const StartRunInput& input,
                                              Harness harness) {
    if (!speaks_acp)
        return nullptr;
    auto session = std::make_shared<AcpSession>();
    // The token is kept out of the log however it reached the program: in a file, an option
    // or the environment.
    if (auto endpoint = mcp_endpoint(input))
        session->token = endpoint->token;
    if (auto endpoint = file_mcp_endpoint(input)) {
        session->mcpServers.push_back(
            Json{{"type", "http"},
                 {"name", "corvantile"},
                 {"url", endpoint->url},
                 {"headers", Json::array({Json{{"name", "Authorization"},
                                               {"value", "Bearer " + endpoint->token}}})}});
    }
    // At most one step is queued. For omp an Ollama model takes precedence over input.model; with
    // no step queued, the prompt directly follows session/new.
    auto ollama = ollama_model_name(input);
    if (harness == Harness::cline && ollama) {
        session->steps.push_back({"session/set_model", Json{{"modelId", std::string(*ollama)}}});
    } else if (harness == Harness::omp && ollama) {
        session->steps.push_back(
            {"session/set_config_option",
             Json{{"configId", "model"}, {"value", "ollama/" + std::string(*ollama)}}});
    } else if (harness == Harness::omp && input.model) {
        session->steps.push_back(
            {"session/set_config_option", Json{{"configId", "model"}, {"value", *input.model}}});
    }
    return session;
}

std::optional<AcpReaderState> acp_reader_state(std::shared_ptr<AcpSession> session,
                                               std::string prompt,
                                               std::shared_ptr<StdinHolder> input,
                                               std::string cwd) {
    if (!session)
        return std::nullopt;
    // The folder is sent as a JSON string in session/new, which must be valid UTF-8, while a Linux
    // path may hold other bytes.
    return AcpReaderState{utf8::lossy(cwd), std::move(session), std::move(input),
                          std::move(prompt)};
}

Json acp_initialize_request() {
    // The id must stay 1, since handle_acp_line recognises the answer by it. The false
    // capabilities tell the agent not to ask this client for file or terminal access.
    return Json{
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "initialize"},
        {"params",
         {{"protocolVersion", 1},
          {"clientCapabilities",
           {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}}}}};
}

Json acp_prompt_request(std::uint64_t id, const std::string& session_id, const std::string& text) {
    return Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "session/prompt"},
                {"params",
                 {{"sessionId", session_id},
                  {"prompt", Json::array({Json{{"type", "text"}, {"text", text}}})}}}};
}

Result<void> write_agent_message(StdinHolder& input, const Json& value,
                                 std::chrono::milliseconds limit) {
    std::string line = to_compact(value);
    line += '\n';
    auto written = input.write_all(line, limit);
    // An already closed input is passed on with its text unchanged, so callers can still tell it
    // from a failed write; it remains an error.
    if (!written && written.error() != "stdin already closed")
        return make_error("failed to write to the agent: " + written.error());
    return written;
}

std::optional<std::string> acp_open_error(const Result<void>& written) {
    if (written)
        return std::nullopt;
    return "failed to open the ACP session: " + written.error();
}

Result<void> send_next_acp_step(const std::vector<AcpStep>& steps, StdinHolder& input,
                                const std::string& session_id, std::size_t k,
                                const std::string& prompt) {
    // Running past the last step means the session is ready, so an empty list sends the prompt at
    // k = 0. The answer to id 3 is not part of the handshake and handle_acp_line ignores it.
    if (k >= steps.size())
        return write_agent_message(input, acp_prompt_request(3, session_id, prompt));
    // Steps are shared and const, so the session id is added to a copy. Params that are not an
    // object are replaced by an empty one, because a key cannot be set on them.
    Json params = steps[k].params.is_object() ? steps[k].params : Json::object();
    params["sessionId"] = session_id;
    return write_agent_message(input, Json{{"jsonrpc", "2.0"},
                                           {"id", kFirstStepId + k},
                                           {"method", steps[k].method},
                                           {"params", std::move(params)}});
}

std::string loggable_line(std::string_view line, std::string_view token, std::size_t max_bytes) {
    std::string text(line);
    // An empty token would match at every position and the loop would never end.
    if (!token.empty()) {
        // The search resumes after the inserted marker, so a token that happens to occur inside
        // "[redacted]" is not replaced again without end.
        for (auto at = text.find(token); at != std::string::npos;
             at = text.find(token, at + std::string_view("[redacted]").size()))
            text.replace(at, token.size(), "[redacted]");
    }
    // Cutting comes after redaction; the other way round, a token split by the limit would no
    // longer match and its first part would stay in the text.
    return std::string(utf8::cut_bytes(text, max_bytes));
}

void handle_acp_line(std::string_view line, AcpReaderState& state, const RunLog& log) {
    AgentLine decoded(line);
    handle_acp_line(decoded, state, log);
}

void handle_acp_line(AgentLine& line, AcpReaderState& state, const RunLog& log) {
    const Json* decoded = line.object();
    if (!decoded)
        return;
    const Json& message = *decoded;
    auto method_it = message.find("method");
    const bool has_method = method_it != message.end() && method_it->is_string();
    auto id_it = message.find("id");
    const bool has_id = id_it != message.end();

    // Method and id together make this a request from the agent, which expects a reply. Permission
    // requests are left unanswered here; others are refused with the JSON-RPC code for an unknown
    // method, echoing the id in whatever type it came.
    if (has_method && has_id) {
        const auto& method = method_it->get_ref<const std::string&>();
        if (method == "session/request_permission")
            return;
        Json refusal{
            {"jsonrpc", "2.0"},
            {"id", *id_it},
            {"error",
             {{"code", -32601}, {"message", method + " is not supported by this client"}}}};
        if (auto written = write_agent_message(*state.input, refusal); !written)
            log("local-agent: acp could not refuse " + method + ": " + written.error());
        return;
    }
    if (!has_id || !id_it->is_number_unsigned())
        return;
    const auto n = id_it->get<std::uint64_t>();
    const auto& steps = state.session->steps;
    // The lower bound is tested first so the unsigned subtraction cannot wrap. With one step
    // queued, 1,000,000 is accepted and 1,000,001 is not.
    const bool handshake =
        n == 1 || n == 2 || (n >= kFirstStepId && n - kFirstStepId < steps.size());
    if (!handshake)
        return;
    if (message.contains("error")) {
        log("local-agent: acp handshake step " + std::to_string(n) +
            " failed: " + loggable_line(line.text(), state.session->token, 400));
        // No prompt will follow a failed step, so closing the input lets the program see end of
        // file instead of waiting for one.
        state.input->close();
        return;
    }
    auto result = message.find("result");
    if (result == message.end())
        return;

    Result<void> written;
    if (n == 1) {
        written = write_agent_message(
            *state.input,
            Json{{"jsonrpc", "2.0"},
                 {"id", 2},
                 {"method", "session/new"},
                 {"params", {{"cwd", state.cwd}, {"mcpServers", state.session->mcpServers}}}});
    } else if (n == 2) {
        auto session_id = result->is_object() ? result->find("sessionId") : result->end();
        if (!result->is_object() || session_id == result->end() || !session_id->is_string()) {
            log("local-agent: acp session/new answered without a sessionId");
            state.input->close();
            return;
        }
        std::string id = session_id->get<std::string>();
        {
            // The lock covers only the store and is released before the next write, which may
            // block up to its limit.
            std::lock_guard lock(state.session->session_mutex);
            state.session->sessionId = id;
        }
        written = send_next_acp_step(steps, *state.input, id, 0, state.prompt);
    } else {
        auto id = state.session->session_id();
        if (!id)
            return;
        // An answer to id 1,000,000 + k sends step k + 1: with one step queued, 1,000,000 gives k
        // = 1, which is past the end and sends the prompt.
        written = send_next_acp_step(steps, *state.input, *id,
                                     static_cast<std::size_t>(n - kFirstStepId + 1), state.prompt);
    }
    if (!written)
        log("local-agent: acp handshake write failed: " + written.error());
}

} // namespace corvantile
