/*
 * Runs fake agent scripts as real child processes and checks what the run threads, the stop timers
 * and the shutdown do with them. start_fake spawns a script, enters its run into the state and
 * starts the reader, pump and watcher threads, whose events land in a RecordingChannel and whose
 * log lines are kept beside it. A test then waits for an event or the exit, in many cases after
 * stopping the run, and compares events, logs and the input the script recorded. Stop timers
 * mostly sleep on a TimerGate or not at all, so long delays are checked by what was asked for. A
 * gate has to be opened before the timer behind it is joined, or the join can wait for ever.
 */
#include "agent_runs/acp_session.hpp"
#include "agent_runs/run_threads.hpp"
#include "base/utf8.hpp"
#include "test_support/log_lines.hpp"
#include "test_support/process.hpp"
#include "test_support/recording_channel.hpp"
#include "test_support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::RecordingChannel;
using test_support::TempDir;

const std::string kSession = "0b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";
const std::string kAgents = std::string(CORVANTILE_FIXTURES_DIR) + "/agents/";

// Expected events are built with the program's own run_event_json, so a test compares the exact
// text of an event, and a change of the event format does not need a change in these expectations.
std::string line_event(const std::string& line, bool truncated = false) {
    return run_event_json(RunLineEvent{line, truncated});
}

// A file that cannot be opened reads as an empty string, not as an error. process_state relies on
// this for a process that is gone, and a record the agent never wrote shows up as a failed
// comparison.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One fake agent run started as the launcher starts a run: spawned in a group of its own
// with piped streams, entered into the state, its three threads started.
struct FakeRun {
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    test_support::LogLines log;
    LiveRun run;
    // Destroying a std::thread that is still joinable ends the whole test program, so the
    // destructor joins first. That also keeps the channel and the log alive for as long as the
    // threads may write to them.
    RunThreads threads;

    ~FakeRun() { join(); }
    // May be called more than once: tests join early to read settled results, and the destructor
    // then finds nothing joinable. It waits for the threads but stops nothing, so the agent must
    // be ending by itself or have been killed.
    void join() {
        for (auto* t : {&threads.reader, &threads.pump, &threads.watcher})
            if (t->joinable())
                t->join();
    }
};

struct FakeRunOptions {
    Harness harness = Harness::claude;
    std::optional<StartRunInput> acp_input; // a protocol run with this request
    bool permissions = false;
    std::vector<std::string> files;
    RunTimings timings{5ms, 1000ms};
};

// Builds a run in a fixed order: spawn, take the streams, open the protocol if asked, enter the
// run into the state, start the threads. A failure in any of these checked steps throws, which
// fails the test at once instead of leaving it to wait for events that cannot come.
std::unique_ptr<FakeRun> start_fake(LocalAgentState& state, const std::string& session_id,
                                    ChildCommand command, FakeRunOptions options = {}) {
    auto fake = std::make_unique<FakeRun>();
    auto spawned = Child::spawn(command.stdin_mode(ChildStdio::kPipe)
                                    .stdout_mode(ChildStdio::kPipe)
                                    .stderr_mode(ChildStdio::kPipe)
                                    .session(ChildSession::kNewGroup));
    if (!spawned)
        throw std::runtime_error(spawned.error());
    // The three pipe ends are taken while the child is still held here; the child is moved into
    // its shared pointer just below, and nothing may be taken from `spawned` after that.
    UniqueFd input = spawned->take_stdin();
    RunIoStart start;
    start.output = spawned->take_stdout();
    start.errors = spawned->take_stderr();
    fake->run.child = std::make_shared<Child>(std::move(spawned.value()));
    fake->run.stdin_holder = std::make_shared<StdinHolder>(input.release());
    fake->run.harness = options.harness;
    // The initialize request is written before the reader thread exists. Its answer waits in the
    // pipe until the reader starts and carries on with the steps that follow, for which it is
    // given the prompt, the input holder and the repository path.
    if (options.acp_input) {
        if (auto opened = acp_open_error(
                write_agent_message(*fake->run.stdin_holder, acp_initialize_request())))
            throw std::runtime_error(*opened);
        fake->run.acp = start_acp_session(true, *options.acp_input, options.harness);
        start.acp = acp_reader_state(fake->run.acp, options.acp_input->prompt,
                                     fake->run.stdin_holder, options.acp_input->repoPath);
    }
    fake->run.permissions = new_run_permissions(options.permissions, "/work");
    // Entered before the threads start: the run is taken out of the state again when it exits, and
    // an agent that ended at once could otherwise be gone before its entry was made, leaving the
    // entry behind.
    if (!state.insert_run_if_free(session_id, fake->run))
        throw std::runtime_error("session id taken");
    start.session_id = session_id;
    start.run = fake->run;
    start.channel = fake->channel;
    // The files are identified now, at the start, and not merely remembered by path. That is how
    // the exit can later tell this run's staged file from another one put at the same path.
    start.files = identify_run_files(options.files);
    start.timings = options.timings;
    start.log = fake->log.sink();
    fake->threads = start_run_threads(state, std::move(start));
    return fake;
}

// A run in `dir` that hands the agent the workspace's MCP server, with a token to redact.
StartRunInput mcp_run_input(const TempDir& dir) {
    StartRunInput input;
    input.repoPath = dir.path();
    input.corvantileMcp = true;
    input.apiUrl = "http://127.0.0.1:4100/mcp";
    input.apiToken = "tok-123.secret";
    return input;
}

FakeRunOptions acp_options(Harness harness, const StartRunInput& input) {
    FakeRunOptions options;
    options.harness = harness;
    options.acp_input = input;
    return options;
}
// A run that may ask for permissions and owns one staged file, which is expected to be deleted
// when the run exits.
FakeRunOptions permission_options(const std::string& staged) {
    FakeRunOptions options;
    options.permissions = true;
    options.files = {staged};
    return options;
}
FakeRunOptions file_options(const std::string& staged) {
    FakeRunOptions options;
    options.files = {staged};
    return options;
}
// For runs whose helper keeps the output open after the agent is gone.
FakeRunOptions no_drain_options() {
    FakeRunOptions options;
    // With no time to drain, the exit event does not wait for the end of the output, which the
    // helper's open copy of the pipe would hold back.
    options.timings.stream_drain = 0ms;
    return options;
}
// Only the sleeping is replaced. The delays passed to `sleep` are still the default ones, which is
// why tests can expect values such as 15s and 5s without waiting for them.
StopTimings sleeping_with(std::function<void(std::chrono::milliseconds)> sleep) {
    StopTimings timings;
    timings.sleep = std::move(sleep);
    return timings;
}

// The first argument picks how the script behaves; the others belong to that behaviour, such as
// the path of the file where it records its input.
ChildCommand stream_agent(std::vector<std::string> args) {
    return ChildCommand(kAgents + "stream_json_agent.sh").args(args);
}

// Gone, or a zombie nobody reaps.
bool is_dead(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // The program name stands in parentheses and may itself hold a ")", so the last one is looked
    // for. In "123 (sh) Z 1" it is at index 7, and the state letter two further on, at index 9, is
    // "Z".
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
}

// Records what the stop timers ask to wait for, waiting on a gate instead of the clock.
class TimerGate {
public:
    // The returned function points back to this gate and runs on the timer's thread, so the gate
    // must outlive that thread. The delay is recorded before the wait begins, so asked() shows it
    // even while the timer is held.
    std::function<void(std::chrono::milliseconds)> sleeper() {
        return [this](std::chrono::milliseconds d) {
            std::unique_lock lock(m_mutex);
            m_asked.push_back(d);
            // The condition is checked before waiting, so a timer that arrives after open() passes
            // straight through.
            m_changed.wait(lock, [&] { return m_open; });
        };
    }
    // The gate stays open for good: a second delay asked for later is recorded too but holds
    // nobody.
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    std::vector<std::chrono::milliseconds> asked() {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::chrono::milliseconds> m_asked;
    bool m_open = false;
};

// Follows a whole conversation: initialize, session/new, one step that sets the model, then the
// prompt. The agent's own fs/read_text_file request is refused with an error, while its permission
// request is passed to the page and gets no answer in the record.
TEST(AcpRun, HandshakeRefusesOtherRequestsAndForwardsEveryLine) {
    TempDir dir;
    const std::string record = dir.path() + "/input.jsonl";
    StartRunInput input = mcp_run_input(dir);
    input.sessionId = kSession;
    input.prompt = "fix the build";
    input.model = "gpt-5";

    LocalAgentState state;
    auto run = start_fake(state, kSession,
                          ChildCommand("python3").args({kAgents + "acp_agent.py", "talk", record}),
                          acp_options(Harness::omp, input));
    // The input is ended only once the agent has reported its stop reason. Ending it sooner could
    // cut off messages that the record below is expected to hold.
    ASSERT_TRUE(run->channel->wait_for_text("stopReason"));
    EXPECT_EQ(run->run.acp->session_id(), "agent-s1");
    // The gate holds the watchdog in its first delay until the exit has been seen, so the agent
    // ends because its input ended and not because of a signal.
    TimerGate gate;
    auto watchdog = end_run_input(state, kSession, sleeping_with(gate.sleeper()));
    ASSERT_TRUE(run->channel->wait_for_exit());
    gate.open();
    watchdog->join();
    run->join();

    const std::string mcp =
        R"([{"headers":[{"name":"Authorization","value":"Bearer tok-123.secret"}],)"
        R"("name":"corvantile","type":"http","url":"http://127.0.0.1:4100/mcp"}])";
    // Messages built here have their members in alphabetical order, while the lines from the agent
    // keep the order it wrote them in, as texts[0] shows with "jsonrpc" before "id": they are
    // forwarded as text, not parsed and written again. The agent gets the token unredacted, since
    // it needs it to reach the server.
    EXPECT_EQ(read_file(record),
              to_compact(acp_initialize_request()) + "\n" +
                  R"({"id":2,"jsonrpc":"2.0","method":"session/new","params":{"cwd":")" +
                  dir.path() + R"(","mcpServers":)" + mcp + "}}\n" +
                  R"({"id":1000000,"jsonrpc":"2.0","method":"session/set_config_option",)"
                  R"("params":{"configId":"model","sessionId":"agent-s1","value":"gpt-5"}})"
                  "\n" +
                  R"({"id":3,"jsonrpc":"2.0","method":"session/prompt","params":{"prompt":)"
                  R"([{"text":"fix the build","type":"text"}],"sessionId":"agent-s1"}})"
                  "\n" +
                  R"({"error":{"code":-32601,"message":"fs/read_text_file is not supported by )"
                  R"(this client"},"id":"fs-1","jsonrpc":"2.0"})"
                  "\n");
    const auto texts = run->channel->texts();
    // Seven lines from the agent and the exit event. The answers to the handshake are among them:
    // the page sees these lines as well, although the reader has acted on them.
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts[0], line_event(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":1}})"));
    EXPECT_EQ(texts[1],
              line_event(R"({"jsonrpc":"2.0","id":2,"result":{"sessionId":"agent-s1"}})"));
    EXPECT_NE(texts[5].find("session/request_permission"), std::string::npos);
    EXPECT_EQ(texts[7], R"({"kind":"exit","code":0})");
    EXPECT_FALSE(state.has_run(kSession));
}

TEST(AcpRun, AFailedHandshakeIsLoggedRedactedAndCutOnACharacter) {
    TempDir dir;
    const std::string record = dir.path() + "/input.jsonl";
    const StartRunInput input = mcp_run_input(dir);
    LocalAgentState state;
    auto run = start_fake(state, kSession,
                          ChildCommand("python3").args({kAgents + "acp_agent.py", "fail", record}),
                          acp_options(Harness::hermes, input));
    // Standard input is closed after the failure, so the agent meets the end of its input.
    ASSERT_TRUE(run->channel->wait_for_exit());
    run->join();
    // The error answers the first step, so neither session/new nor a prompt may follow it.
    EXPECT_EQ(read_file(record), to_compact(acp_initialize_request()) + "\n");
    // The received line: 57 bytes up to the message text, then the token, 318 "x" and "é"s;
    // byte 400 falls inside the fourth "é" once the token is replaced.
    const std::string expected = "local-agent: acp handshake step 1 failed: "
                                 R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":")"
                                 "Bearer [redacted] " +
                                 std::string(318, 'x') + "ééé";
    const auto lines = run->log.lines();
    ASSERT_FALSE(lines.empty());
    // Only the first line is compared, because the exit of the run is logged after it.
    EXPECT_EQ(lines[0], expected);
}

// The handshake's edges, each against a protocol agent that answers it so: what the agent
// was sent, in order, and what the log says.
TEST(AcpRun, HandshakeEdgesAnswersWithoutASessionIdStrayIdsAndASecondSessionNew) {
    const std::string init = to_compact(acp_initialize_request()) + "\n";
    const auto session_new = [](const std::string& cwd) {
        return R"({"id":2,"jsonrpc":"2.0","method":"session/new","params":{"cwd":")" + cwd +
               R"(","mcpServers":[]}})"
               "\n";
    };
    const auto prompt = [](const std::string& session) {
        return R"({"id":3,"jsonrpc":"2.0","method":"session/prompt","params":{"prompt":)"
               R"([{"text":"fix the build","type":"text"}],"sessionId":")" +
               session + "\"}}\n";
    };
    const std::string step =
        R"({"id":1000000,"jsonrpc":"2.0","method":"session/set_config_option",)"
        R"("params":{"configId":"model","sessionId":"agent-s1","value":"gpt-5"}})"
        "\n";
    // Each case gives the same model, but only the omp run turns it into a step of its own before
    // the prompt; the hermes runs go from session/new straight to the prompt.
    const struct {
        std::string mode;
        Harness harness;
        std::string waited; // the last thing the agent says, "" when it is left to end
        std::string sent;   // after initialize and session/new
        std::optional<std::string> session;
        std::vector<std::string> log;
    } cases[] = {
        // Its input is closed: no prompt, and the agent ends at the end of its input.
        {"no-session-id",
         Harness::hermes,
         "",
         "",
         std::nullopt,
         {"local-agent: acp session/new answered without a sessionId"}},
        // With one step, an answer to id 1,000,001 is no step's: one prompt, after the step.
        {"stray-step-answer",
         Harness::omp,
         "prompted agent-s1",
         step + prompt("agent-s1"),
         "agent-s1",
         {}},
        // The second answer replaces the session id and sends the prompt again.
        {"twice-new",
         Harness::hermes,
         "prompted agent-s2",
         prompt("agent-s1") + prompt("agent-s2"),
         "agent-s2",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TempDir dir;
        const std::string record = dir.path() + "/input.jsonl";
        StartRunInput input;
        input.sessionId = kSession;
        input.repoPath = dir.path();
        input.prompt = "fix the build";
        input.model = "gpt-5";
        LocalAgentState state;
        auto run =
            start_fake(state, kSession,
                       ChildCommand("python3").args({kAgents + "acp_agent.py", c.mode, record}),
                       acp_options(c.harness, input));
        std::optional<std::thread> watchdog;
        TimerGate gate;
        // Where nothing is waited for, the failed handshake itself closes the input and the agent
        // ends without help. In the other cases the agent keeps reading, so the test has to end
        // the input, and does so only after the last expected message has arrived.
        if (!c.waited.empty()) {
            ASSERT_TRUE(run->channel->wait_for_text(c.waited));
            watchdog = end_run_input(state, kSession, sleeping_with(gate.sleeper()));
        }
        ASSERT_TRUE(run->channel->wait_for_exit());
        gate.open();
        if (watchdog)
            watchdog->join();
        run->join();
        EXPECT_EQ(read_file(record), init + session_new(dir.path()) + c.sent);
        EXPECT_EQ(run->run.acp->session_id(), c.session);
        // The exit is logged in each case and comes last, after whatever the handshake had to say,
        // so it is added here instead of being repeated in the table.
        auto log = c.log;
        log.push_back("local-agent: run " + kSession + " exited (code Some(0))");
        EXPECT_EQ(run->log.lines(), log);
    }
}

TEST(StreamJsonRun, PermissionQuestionsAreRecordedAndACancelRemovesOne) {
    TempDir dir;
    const std::string staged = dir.path() + "/corvantile-" + kSession + "-settings.json";
    test_support::write_file(staged, "{}");
    LocalAgentState state;
    auto run =
        start_fake(state, kSession, stream_agent({"permissions"}), permission_options(staged));
    ASSERT_TRUE(run->channel->wait_for_exit());
    run->join();

    const auto texts = run->channel->texts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], line_event(R"({"type":"system","subtype":"init"})"));
    EXPECT_EQ(texts[4], R"({"kind":"exit","code":3})");
    // The fake holds its own copy of the run, which refers to the same permission record. The
    // questions can therefore still be read after the exit has taken the run out of the state.
    auto& permissions = *run->run.permissions;
    EXPECT_FALSE(take_pending_request(permissions, "p1")) << "cancelled by the agent";
    auto p2 = take_pending_request(permissions, "p2");
    ASSERT_TRUE(p2);
    EXPECT_EQ(p2->toolName, "Write");
    EXPECT_EQ(p2->input, Json::object()) << "an allow must not send a null input";
    EXPECT_FALSE(state.has_run(kSession));
    EXPECT_FALSE(std::filesystem::exists(staged));
    EXPECT_EQ(run->log.lines(),
              std::vector<std::string>{"local-agent: run " + kSession + " exited (code Some(3))"});
}

// One bad line ends the forwarding of standard output for good, but the reader goes on emptying
// the pipe. If it stopped, the agent could block on a full pipe or be killed by writing to a
// closed one. Standard error has its own thread and is not affected.
TEST(StreamJsonRun, OutputThatIsNotUtf8StopsForwardingButIsDrained) {
    LocalAgentState state;
    auto run = start_fake(state, kSession, stream_agent({"bad-utf8"}));
    ASSERT_TRUE(run->channel->wait_for_exit());
    run->join();
    std::vector<std::string> out, err;
    // Lines and errors come from different threads, so their order relative to each other is not
    // fixed. They are sorted by kind, and only the order within each kind is checked.
    for (const auto& t : run->channel->texts()) {
        auto v = Json::parse(t);
        if (v["kind"] == "line")
            out.push_back(v["line"]);
        if (v["kind"] == "stderr")
            err.push_back(v["line"]);
    }
    EXPECT_EQ(out, std::vector<std::string>{"before"});
    EXPECT_EQ(err, (std::vector<std::string>{"err before", "err after"}));
    EXPECT_EQ(run->channel->texts().back(), R"({"kind":"exit","code":0})")
        << "the agent wrote everything without meeting a closed pipe";
    // The message must appear exactly once, however many lines follow the bad one.
    const auto lines = run->log.lines();
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "local-agent: run " + kSession + " output is not UTF-8; no longer forwarded"),
        1);
}

TEST(StreamJsonRun, AnOverlongLineIsCutAndACarriageReturnStays) {
    LocalAgentState state;
    auto run = start_fake(state, kSession, stream_agent({"long"}));
    ASSERT_TRUE(run->channel->wait_for_exit());
    run->join();
    std::vector<std::string> out;
    std::string err;
    for (const auto& t : run->channel->texts()) {
        if (t.starts_with(R"({"kind":"stderr")"))
            err = t;
        else if (t.starts_with(R"({"kind":"line")"))
            out.push_back(t);
    }
    ASSERT_EQ(out.size(), 2u);
    // The cut is at 2 MiB, 2 × 1024 × 1024 = 2,097,152 bytes, and the event is marked as truncated
    // so that the page can tell a cut line from a whole one.
    EXPECT_EQ(out[0], line_event(std::string(2'097'152, 'a'), true));
    // Only the line feed ends a line and is removed; a carriage return before it is part of the
    // text.
    EXPECT_EQ(out[1], line_event("crlf\r"));
    // Byte 16,384 of the error line falls inside a character: the cut moves before it.
    std::string eacute;
    // The "x" takes one byte and 8,191 two-byte characters take 16,382, which makes 16,383. The
    // next character would need bytes 16,384 and 16,385, counted from one, so only half of it
    // would fit and it is left out whole.
    for (int i = 0; i < 8191; ++i)
        eacute += "é";
    EXPECT_EQ(err, run_event_json(RunStderrEvent{"x" + eacute}));
}

TEST(OpenClawRun, ItsPrettyPrintedAnswerReachesThePageAsOneLine) {
    // OpenClaw's "agent exec --json" prints its whole answer as one object indented over many
    // lines (JSON.stringify with two spaces); a line before it is passed on as it is.
    const std::string script = "echo 'openclaw: starting'\n"
                               "printf '{\\n  \"payloads\": [\\n    {\\n      \"text\": "
                               "\"Done.\"\\n    }\\n  ],\\n  \"meta\": {\\n    "
                               "\"durationMs\": 15\\n  }\\n}\\n'\n";
    LocalAgentState state;
    ChildCommand command("/bin/sh");
    command.args({"-c", script});
    FakeRunOptions options;
    options.harness = Harness::openclaw;
    auto run = start_fake(state, kSession, std::move(command), options);
    ASSERT_TRUE(run->channel->wait_for_exit());
    run->join();
    std::vector<std::string> lines;
    for (const auto& t : run->channel->texts()) {
        if (t.starts_with(R"({"kind":"line")"))
            lines.push_back(t);
    }
    // The lines of the object are joined without their indentation and with nothing between them:
    // "]," is followed directly by "meta", while the space after each colon, being inside a line,
    // stays.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  line_event("openclaw: starting"),
                  line_event(R"({"payloads": [{"text": "Done."}],"meta": {"durationMs": 15}})")}));
}

// The upper-case ".GIF" shows that the case of the extension does not matter. The second file has
// the right name but only five bytes, one short of the six-byte signature that starts a GIF file.
TEST(StreamJsonRun, APictureIsReadOnlyFromARegularGifFile) {
    TempDir dir;
    const std::string gif = dir.path() + "/shot.GIF";
    test_support::write_file(gif, "GIF89a-body");
    const std::string short_gif = dir.path() + "/short.gif";
    test_support::write_file(short_gif, "GIF87");
    const std::string fifo = dir.path() + "/pipe.gif";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool picture;
    };
    // Every case gets a fresh state, so the same session id is free again each time.
    for (const Case& c : {Case{gif, true}, Case{short_gif, false}, Case{fifo, false}}) {
        SCOPED_TRACE(c.path);
        LocalAgentState state;
        // A FIFO would block a reader that opened it to read: the exit event shows it did not.
        auto run = start_fake(state, kSession, stream_agent({"gif", c.path}));
        ASSERT_TRUE(run->channel->wait_for_exit());
        run->join();
        const auto texts = run->channel->texts();
        // A picture adds one event to the three that each case has. A refused file costs nothing
        // else: the line that named it is still forwarded and the run still exits.
        ASSERT_EQ(texts.size(), c.picture ? 4u : 3u);
        if (c.picture) {
            // The exit event waits only a bounded time for the reader, so on a loaded machine
            // it can come before the last lines: the picture is looked for, not counted to.
            const auto picture = std::find(
                texts.begin(), texts.end(),
                run_event_json(RunPictureEvent{"t1", gif, "image/gif", "R0lGODlhLWJvZHk="}));
            ASSERT_NE(picture, texts.end());
            ASSERT_NE(picture, texts.begin());
            // The picture comes directly after the line of the tool result it belongs to.
            EXPECT_NE(std::prev(picture)->find("tool_result"), std::string::npos);
        }
    }
}

// The written message reaches the agent with a line feed added. Closing the input is then enough
// for the agent to end by itself, with code 0 where a signal would give null.
TEST(StopRun, EndOfInputGivesTheAgentEndOfFileAndNoSignal) {
    TempDir dir;
    const std::string record = dir.path() + "/input.jsonl";
    LocalAgentState state;
    auto run = start_fake(state, kSession, stream_agent({"record", record}));
    ASSERT_TRUE(write_run_input(state, kSession, Json{{"type", "user"}}));
    TimerGate gate;
    auto watchdog = end_run_input(state, kSession, sleeping_with(gate.sleeper()));
    ASSERT_TRUE(watchdog);
    ASSERT_TRUE(run->channel->wait_for_exit());
    gate.open();
    watchdog->join();
    run->join();
    EXPECT_EQ(read_file(record), "{\"type\":\"user\"}\n");
    EXPECT_EQ(run->channel->texts().back(), R"({"kind":"exit","code":0})");
    // The watchdog asked for its first delay only. Once let go, it finds the run ended and does
    // not move on to signals and the second delay.
    EXPECT_EQ(gate.asked(), std::vector<std::chrono::milliseconds>{15s});
    EXPECT_EQ(write_run_input(state, kSession, Json{}).error(), "no active run for this session");
}

// A cancel sends its interrupt as a message and leaves the input open, unlike end_run_input. The
// test therefore closes the input itself, and the code 0 shows that the timer, held until then,
// had sent nothing.
TEST(StopRun, CancelWritesTheInterruptAndAnAgentThatEndsGetsNoSignal) {
    TempDir dir;
    const std::string record = dir.path() + "/input.jsonl";
    LocalAgentState state;
    auto run = start_fake(state, kSession, stream_agent({"record", record}));
    TimerGate gate;
    auto timer = cancel_run(state, kSession, sleeping_with(gate.sleeper()));
    ASSERT_TRUE(timer);
    run->run.stdin_holder->close(); // the agent records what it got at the end of its input
    ASSERT_TRUE(run->channel->wait_for_exit());
    gate.open();
    timer->join();
    run->join();
    EXPECT_EQ(read_file(record), R"({"request":{"subtype":"interrupt"},"request_id":"cancel-)" +
                                     kSession +
                                     R"(","type":"control_request"})"
                                     "\n");
    EXPECT_EQ(run->channel->texts().back(), R"({"kind":"exit","code":0})");
}

// An agent that does not end when asked, together with the process id of a helper it has started
// in its own group. The helper shows whether a stop reached the group or only the agent.
struct StubbornRun {
    std::unique_ptr<FakeRun> run;
    pid_t helper = 0;
};

StubbornRun start_stubborn(LocalAgentState& state, const std::string& session_id) {
    StubbornRun s;
    s.run = start_fake(state, session_id, stream_agent({"stubborn"}), no_drain_options());
    std::string pid_line;
    // The first event carries the helper's process id as its line. Waiting for it also makes sure
    // that the helper exists before a test stops anything. Should no event come, the text stays
    // empty and std::stoi throws.
    s.run->channel->wait_until([&](const auto& texts) {
        if (texts.empty())
            return false;
        // The parameter is `const auto&`, which makes the type of the parsed value depend on it;
        // `template` is needed for the compiler to read get<std::string> as a call with a type
        // argument.
        pid_line = Json::parse(texts[0])["line"].template get<std::string>();
        return true;
    });
    s.helper = std::stoi(pid_line);
    return s;
}

TEST(StopRun, CancelEscalatesToTheWholeGroupAfterTwoDelays) {
    LocalAgentState state;
    auto stubborn = start_stubborn(state, kSession);
    std::vector<std::chrono::milliseconds> asked;
    auto timer = cancel_run(
        state, kSession, sleeping_with([&](std::chrono::milliseconds d) { asked.push_back(d); }));
    // `asked` is filled on the timer's thread without a lock, so it may be read only after this
    // join.
    timer->join();
    ASSERT_TRUE(stubborn.run->channel->wait_for_exit());
    stubborn.run->join();
    EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>{5s, 5s}));
    EXPECT_EQ(stubborn.run->channel->texts().back(), R"({"kind":"exit","code":null})");
    EXPECT_TRUE(test_support::process_gone(stubborn.helper)) << "the agent's group goes with it";
}

TEST(StopRun, EndOfInputKillsTheAgentAloneAfterTwoDelays) {
    LocalAgentState state;
    auto stubborn = start_stubborn(state, kSession);
    std::vector<std::chrono::milliseconds> asked;
    end_run_input(state, kSession,
                  sleeping_with([&](std::chrono::milliseconds d) { asked.push_back(d); }))
        ->join();
    ASSERT_TRUE(stubborn.run->channel->wait_for_exit());
    EXPECT_EQ(asked, (std::vector<std::chrono::milliseconds>{15s, 5s}));
    EXPECT_EQ(stubborn.run->channel->texts().back(), R"({"kind":"exit","code":null})");
    EXPECT_FALSE(is_dead(stubborn.helper)) << "what the agent started is not signalled";
    ::kill(stubborn.helper, SIGKILL);
    // The helper kept the output pipes open, and the reader can meet their end only now that it
    // has been killed. Joining before that kill would wait for as long as the helper lived.
    stubborn.run->join();
}

TEST(StopRun, StoppingDoesNotWaitBehindAWriterTheAgentDoesNotRead) {
    LocalAgentState state;
    auto run = start_fake(state, kSession, stream_agent({"deaf-until-usr1"}));
    ASSERT_TRUE(run->channel->wait_for_text("ready"));
    // 4 MiB is far more than a pipe holds by default, so the writer is certain to be stuck
    // part-way while the agent reads nothing.
    const std::string big(4 << 20, 'x');
    Result<void> blocked;
    std::thread writer([&] { blocked = write_run_input(state, kSession, Json{{"text", big}}); });
    // Until the writer holds the input and the pipe holds what it wrote (the writer fills the
    // pipe, then waits there). The pipe is looked into through the agent's own end of it.
    auto& holder = *run->run.stdin_holder;
    // A successful try_lock means that the writer has not taken the input yet, so the lock is
    // given back and tried again. The loop ends at the first failure, when the writer holds it.
    while (holder.mutex().try_lock()) {
        holder.mutex().unlock();
        std::this_thread::yield();
    }
    UniqueFd agent_input(
        ::open(("/proc/" + std::to_string(run->run.child->pid()) + "/fd/0").c_str(),
               O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(agent_input.valid());
    // FIONREAD reports how many bytes wait in the pipe without taking them out, so the agent still
    // finds them all. The loop goes on while the count is zero and also ends if the call fails.
    for (int held = 0; ::ioctl(agent_input.get(), FIONREAD, &held) == 0 && held == 0;)
        std::this_thread::yield();
    // End of input closes at once: the writer gives up instead of holding the close for its
    // whole limit.
    TimerGate gate;
    // The gate keeps the watchdog from signalling, so the agent has as long as it needs to read
    // the rest and report the end of its input.
    auto watchdog = end_run_input(state, kSession, sleeping_with(gate.sleeper()));
    writer.join();
    EXPECT_EQ(blocked.error(), "stdin already closed");
    // The agent, reading at last, finds what the pipe held and then the end of its input,
    // before anything is killed.
    ASSERT_TRUE(run->run.child->signal(SIGUSR1));
    ASSERT_TRUE(run->channel->wait_for_text("eof"));
    const auto texts = run->channel->texts();
    const auto count = std::find_if(texts.begin(), texts.end(), [](const std::string& text) {
        return text.find("received ") != std::string::npos;
    });
    ASSERT_NE(count, texts.end());
    // Closing the input must not throw away what was already in the pipe, so the agent has to
    // report more than nothing.
    EXPECT_EQ(count->find("received 0 bytes"), std::string::npos) << *count;
    // The agent is still running here, so it is killed through the shutdown path, which explains
    // the null exit code below.
    stop_all_runs(state, run->log.sink());
    gate.open();
    watchdog->join();
    ASSERT_TRUE(run->channel->wait_for_exit());
    run->join();
    EXPECT_EQ(run->channel->texts().back(), R"({"kind":"exit","code":null})");
}

// The state letter of a process ("T" stopped, "Z" zombie, ...), empty once it is gone.
std::string process_state(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The bounds are checked as well, so a file cut short gives an empty state instead of an
    // exception from substr.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2, 1);
}

TEST(HostileOutput, ALineNestedAHundredThousandDeepIsForwardedAndNeverActedOn) {
    LocalAgentState state;
    FakeRunOptions options;
    // Permissions are on so that the question would be recorded if it could be read; without them,
    // its absence below would prove nothing.
    options.permissions = true;
    auto run = start_fake(state, kSession, stream_agent({"deep"}), options);
    ASSERT_TRUE(run->channel->wait_for_exit());
    run->join();
    const auto texts = run->channel->texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], line_event(R"({"type":"control_request","request_id":"d1","request":)"
                                   R"({"subtype":"can_use_tool","tool_name":"Bash","input":)" +
                                   std::string(100'000, '[') + std::string(100'000, ']') + "}}"));
    EXPECT_EQ(texts[1], line_event(R"({"type":"system","subtype":"after"})"));
    EXPECT_EQ(texts[2], R"({"kind":"exit","code":0})");
    EXPECT_FALSE(take_pending_request(*run->run.permissions, "d1"))
        << "a question nested past the limit is not one the page can be asked to allow";
}

TEST(HostileOutput, ALineWithoutEndIsCutAsItArrivesAndTheExitFollowsTheLastLine) {
    LocalAgentState state;
    // 64 MiB stands for any size: the reader keeps 2 MiB of it (bench/run_output measures the
    // memory a gigabyte costs).
    // The drain's bound is for a grandchild that keeps the pipe open; none does here, so a
    // generous one keeps a slow (sanitized) reader from being overtaken by the exit.
    FakeRunOptions options;
    options.timings.stream_drain = 120s;
    auto run =
        start_fake(state, kSession, stream_agent({"endless", std::to_string(64 << 20)}), options);
    ASSERT_TRUE(run->channel->wait_for_exit());
    run->join();
    const auto texts = run->channel->texts();
    ASSERT_EQ(texts.size(), 3u);
    // What comes after the cut is dropped up to the line feed, and the next line starts clean:
    // "last" arrives as an event of its own, without remains of the long line.
    EXPECT_EQ(texts[0], line_event(std::string(kLineEventBytes, 'a'), true));
    EXPECT_EQ(texts[1], line_event("last"));
    EXPECT_EQ(texts[2], R"({"kind":"exit","code":0})");
}

TEST(HostileOutput, AMessageTheAgentStopsReadingHalfwayEndsItsInputAndNothingIsGluedToIt) {
    TempDir dir;
    const std::string record = dir.path() + "/input";
    LocalAgentState state;
    auto run = start_fake(state, kSession, stream_agent({"stall", "1000", record}));
    const pid_t pid = run->run.child->pid();
    const Json message{{"text", std::string(4 << 20, 'x')}};
    // The short limit of 300ms takes the place of the default. The message is larger than the
    // pipe, so the write is cut off after part of it has gone out, and no later message could then
    // start on a line of its own.
    auto first = write_run_input(state, kSession, message, 300ms);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "failed to write to claude: timed out part-way through a message; "
                             "the run's input is closed");
    // The next message would have continued the fragment; it is refused instead.
    EXPECT_EQ(write_run_input(state, kSession, Json{{"text", "next"}}).error(),
              "stdin already closed");

    // Continued only once it has stopped itself, so the stop cannot come after the continue.
    for (int i = 0; i < 1000 && process_state(pid) != "T"; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(process_state(pid), "T");
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(run->channel->wait_for_exit());
    run->join();
    // The agent read part of the message, then the end of its input: no line feed, nothing
    // after it.
    const std::string got = read_file(record);
    const std::string sent = to_compact(message);
    EXPECT_GT(got.size(), 1000u);
    EXPECT_LT(got.size(), sent.size());
    // What arrived is an exact beginning of the message, so nothing was lost, repeated or added
    // before the input ended.
    EXPECT_EQ(got, sent.substr(0, got.size()));
    EXPECT_TRUE(run->channel->wait_for_text(line_event("eof")));
}

TEST(Shutdown, KillsEveryLiveRunAfterEmptyingTheMap) {
    LocalAgentState state;
    // Differs from kSession in its first character only, which is enough to make it a second run.
    const std::string other = "1b7c6a52-3f0e-4c1e-9d3a-6a1f2b3c4d5e";
    auto first = start_stubborn(state, kSession);
    auto second = start_stubborn(state, other);
    std::vector<std::string> logged;
    stop_all_runs(state, [&](std::string_view line) {
        logged.emplace_back(line);
        EXPECT_TRUE(state.runs.copy().empty()) << "the map is empty before any kill";
    });
    EXPECT_EQ(logged.size(), 2u);
    for (auto* s : {&first, &second}) {
        ASSERT_TRUE(s->run->channel->wait_for_exit());
        s->run->join();
        EXPECT_EQ(s->run->channel->texts().back(), R"({"kind":"exit","code":null})");
        // The helpers end too: a shutdown kills the group of each run and not only the agent,
        // unlike a watchdog after the end of input.
        EXPECT_TRUE(test_support::process_gone(s->helper));
    }
}

TEST(ExitWatcher, ANewRunUnderTheSameSessionIdKeepsItsEntryAndFiles) {
    TempDir dir;
    const std::string staged = dir.path() + "/corvantile-" + kSession + "-settings.json";
    test_support::write_file(staged, "old run");
    LocalAgentState state;
    auto old_run = start_fake(state, kSession, stream_agent({"deaf"}), file_options(staged));
    ASSERT_TRUE(old_run->channel->wait_for_text("ready"));
    // A shutdown takes the old run out; before its watcher sees it end, a new run takes the
    // id and stages its own file at the same path.
    auto taken = state.take_all_runs();
    // Written beside the staged file and renamed over it, so the path leads to a different file.
    // Writing into the old one would only change its contents, and it would still be the file the
    // old run had identified as its own.
    test_support::write_file(staged + ".new", "new run");
    ASSERT_EQ(::rename((staged + ".new").c_str(), staged.c_str()), 0);
    auto new_child = Child::spawn(ChildCommand("sleep").arg("300"));
    ASSERT_TRUE(new_child);
    LiveRun new_run;
    new_run.child = std::make_shared<Child>(std::move(new_child.value()));
    // This run has no input to close and no threads of its own; it only takes up the entry.
    new_run.stdin_holder = std::make_shared<StdinHolder>(-1);
    ASSERT_TRUE(state.insert_run_if_free(kSession, new_run));

    for (auto& [id, run] : taken)
        kill_run_group(*run.child, *run.stdin_holder);
    ASSERT_TRUE(old_run->channel->wait_for_exit());
    old_run->join();
    ASSERT_TRUE(state.clone_run(kSession));
    // The session id is the same for both runs, so the entry is recognised by its child: it must
    // still be the one entered last.
    EXPECT_EQ(state.clone_run(kSession)->child, new_run.child);
    EXPECT_EQ(read_file(staged), "new run");
    // No watcher looks after this run, so it is killed here instead of being left to sleep for
    // five minutes.
    kill_run_group(*new_run.child, *new_run.stdin_holder);
}

TEST(StopRun, RealTimeCancelOfAnAgentIgnoringTermEndsItsGroupInAboutTenSeconds) {
    LocalAgentState state;
    auto stubborn = start_stubborn(state, kSession);
    const auto started = std::chrono::steady_clock::now();
    // Uses the default timings and therefore the real clock: two delays of 5s give the lower bound
    // of 10s, and the 3s above it leave room for a slow machine.
    cancel_run(state, kSession)->join();
    ASSERT_TRUE(stubborn.run->channel->wait_for_exit());
    stubborn.run->join();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(test_support::process_gone(stubborn.helper));
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 13s);
}

} // namespace
} // namespace corvantile
