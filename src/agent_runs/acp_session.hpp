#pragma once

#include "agent_programs/harness.hpp"
#include "agent_runs/agent_line.hpp"
#include "agent_runs/start_run_input.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

class StdinHolder;

// Where the run I/O code writes its log lines; the application log unless a test listens.
using RunLog = std::function<void(std::string_view line)>;
RunLog application_run_log();

// How long one message to a program may wait for the program to read its input.
inline constexpr std::chrono::milliseconds kAgentWriteLimit{10'000};

// A configuration request sent after `session/new`; `sessionId` is added when it is sent.
struct AcpStep {
    std::string method;
    Json params;
};

// The client side of one Agent Client Protocol conversation, shared by the output reader,
// the live run and the message and cancel commands.
struct AcpSession {
    std::vector<AcpStep> steps;
    Json mcpServers = Json::array();
    // The agent's session id, once it answered `session/new`. Copy it out under the lock.
    std::mutex session_mutex;
    std::optional<std::string> sessionId;
    // Ids of later prompts (fetch-and-add 1).
    std::atomic<std::uint64_t> nextPromptId = 4;
    // The run's bearer token (empty without one), kept out of every log line.
    std::string token;

    std::optional<std::string> session_id();
};

// The session of a program that speaks the protocol; none otherwise.
std::shared_ptr<AcpSession> start_acp_session(bool speaks_acp, const StartRunInput& input,
                                              Harness harness);

// The protocol's share of the output reader.
struct AcpReaderState {
    std::string cwd;
    std::shared_ptr<AcpSession> session;
    std::shared_ptr<StdinHolder> input;
    std::string prompt;
};

std::optional<AcpReaderState> acp_reader_state(std::shared_ptr<AcpSession> session,
                                               std::string prompt,
                                               std::shared_ptr<StdinHolder> input, std::string cwd);

// The first line written to a protocol program.
Json acp_initialize_request();
// A `session/prompt` request.
Json acp_prompt_request(std::uint64_t id, const std::string& session_id, const std::string& text);

// Writes `value` as one compact line while holding the input's lock for the whole line,
// waiting at most `limit` for a program that does not read. Errors: "stdin already closed",
// "failed to write to the agent: <error>" ("timed out" after the limit). Any thread.
Result<void> write_agent_message(StdinHolder& input, const Json& value,
                                 std::chrono::milliseconds limit = kAgentWriteLimit);

// The launch's error for a failed `initialize` write; none when it succeeded.
std::optional<std::string> acp_open_error(const Result<void>& written);

// Sends step k, or the first prompt (id 3) once the steps are done.
Result<void> send_next_acp_step(const std::vector<AcpStep>& steps, StdinHolder& input,
                                const std::string& session_id, std::size_t k,
                                const std::string& prompt);

// The protocol step for one line of the program's output: drives the handshake and refuses
// the agent's requests this client does not serve.
void handle_acp_line(AgentLine& line, AcpReaderState& state, const RunLog& log);
void handle_acp_line(std::string_view line, AcpReaderState& state, const RunLog& log);

// A received line as a log line may show it: the run's token replaced, then cut to at most
// `max_bytes` on a character boundary. `line` is valid UTF-8.
std::string loggable_line(std::string_view line, std::string_view token, std::size_t max_bytes);

} // namespace corvantile
