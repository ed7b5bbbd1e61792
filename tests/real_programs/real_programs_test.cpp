// The published coding-agent programs, as pinned in tests/real_programs/package-lock.json and
// installed by scripts/install-real-programs, driven through the desktop's own detection and
// launcher against the mock model service of this folder (on loopback): each is detected, makes
// a change, asks a permission that the test answers, takes a follow-up and is cancelled, where
// the program can. What a program cannot do is named in its row and in the README.
#include "../integration/agent_runs/run_fixture.hpp"
#include "agent_runs/run_events.hpp"
#include "detection/detection.hpp"
#include "test_support/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using namespace run_fixture;

const std::string kInstall = CORVANTILE_REAL_PROGRAMS_DIR;
const std::string kBin = kInstall + "/node_modules/.bin/";
const std::string kMockService =
    std::string(CORVANTILE_SOURCE_DIR) + "/tests/real_programs/mock_model_service.py";
// A real program's start and a turn take seconds, and many times that on a loaded machine.
constexpr auto kTurnLimit = 240s;

// The mock model service on a free loopback port; it ends when this object closes its input.
class MockService {
public:
    explicit MockService(const std::string& folder) {
        const std::string port_file = folder + "/mock-port";
        log_path = folder + "/mock-requests.jsonl";
        ChildCommand command("python3");
        command.args({kMockService, "--port-file", port_file, "--log", log_path});
        command.stdin_mode(ChildStdio::kPipe).stdout_mode(ChildStdio::kNull);
        auto spawned = Child::spawn(command);
        if (!spawned)
            throw std::runtime_error("mock service: " + spawned.error());
        m_child = std::make_unique<Child>(std::move(spawned.value()));
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (!std::filesystem::exists(port_file) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        port = std::atoi(test_support::read_file(port_file).c_str());
        url = "http://127.0.0.1:" + std::to_string(port);
    }
    ~MockService() {
        if (m_child)
            m_child->kill_and_reap();
    }
    std::string requests() const { return test_support::read_file(log_path); }

    int port = 0;
    std::string url;
    std::string log_path;

private:
    std::unique_ptr<Child> m_child;
};

// What the mock model read from each request and what it answered with, for a failure report.
std::string model_turns(const MockService& mock) {
    std::string out;
    std::istringstream lines(mock.requests());
    for (std::string line; std::getline(lines, line);) {
        const auto end = line.find(", \"method\"");
        out += line.substr(0, std::min<std::size_t>(end, 1500)) + "\n";
    }
    return out;
}

void PrintTo(const struct ProgramSetup& setup, std::ostream* os);

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts)
        out += text + "\n";
    return out;
}

void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

// How each program is pointed at the mock service: its own settings files in the test's home,
// as a user who set up a provider would have them.
struct ProgramSetup {
    Harness harness;
    const char* bin;
    // The version its "--version" reads as.
    const char* version;
    std::function<void(const std::string& home, const MockService& mock)> configure;
    // The run's model ("" for the program's configured default).
    std::string model;
    // Ends by itself after its turn (its input is closed at the start), or takes follow-ups
    // until its input is ended.
    bool ends_by_itself = false;
};

void PrintTo(const ProgramSetup& setup, std::ostream* os) {
    *os << harness_id(setup.harness);
}

void configure_claude(const std::string& home, const MockService& mock) {
    write(home + "/.claude/settings.json",
          Json{{"env",
                {{"ANTHROPIC_BASE_URL", mock.url},
                 {"ANTHROPIC_API_KEY", "sk-ant-mock"},
                 {"DISABLE_AUTOUPDATER", "1"},
                 {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"}}}}
              .dump());
}

void configure_codex(const std::string& home, const MockService& mock) {
    write(home + "/.codex/config.toml", "model = \"mock-model\"\n"
                                        "model_provider = \"mock\"\n"
                                        "[model_providers.mock]\n"
                                        "name = \"mock\"\n"
                                        "base_url = \"" +
                                            mock.url +
                                            "/v1\"\n"
                                            "wire_api = \"responses\"\n");
}

void configure_pi(const std::string& home, const MockService& mock) {
    const Json model = {
        {"id", "mock-model"},
        {"name", "Mock"},
        {"reasoning", false},
        {"input", {"text"}},
        {"contextWindow", 32768},
        {"maxTokens", 4096},
        {"cost", {{"input", 0}, {"output", 0}, {"cacheRead", 0}, {"cacheWrite", 0}}}};
    write(home + "/.pi/agent/models.json", Json{{"providers",
                                                 {{"mock",
                                                   {{"baseUrl", mock.url + "/v1"},
                                                    {"api", "openai-completions"},
                                                    {"apiKey", "mock-key"},
                                                    {"models", Json::array({model})}}}}}}
                                               .dump());
}

// What `cline auth -p openai -k mock-key -m mock-model -b <url>` writes (Cline reads only a
// file of this exact shape).
void configure_cline(const std::string& home, const MockService& mock) {
    write(home + "/.cline/data/settings/providers.json",
          Json{{"version", 1},
               {"lastUsedProvider", "openai-compatible"},
               {"modes", Json::object()},
               {"providers",
                {{"openai-compatible",
                  {{"settings",
                    {{"provider", "openai-compatible"},
                     {"apiKey", "mock-key"},
                     {"model", "mock-model"},
                     {"baseUrl", mock.url + "/v1"}}},
                   {"updatedAt", "2026-12-17T04:30:15.811Z"},
                   {"tokenSource", "manual"}}}}}}
              .dump(2));
}

void configure_nothing(const std::string&, const MockService&) {}

const ProgramSetup kRunPrograms[] = {
    {Harness::claude, "claude", "2.1.349", configure_claude, "", false},
    {Harness::codex, "codex", "0.177.3", configure_codex, "", true},
    {Harness::pi, "pi", "0.73.1", configure_pi, "mock/mock-model", true},
    {Harness::cline, "cline", "3.0.76", configure_cline, "", false},
};

// Detected only: their runs need more than this suite gives them (see the README).
const ProgramSetup kDetectedPrograms[] = {
    {Harness::opencode, "opencode", "1.19.5", configure_nothing, "", false},
    {Harness::qwen, "qwen", "0.24.4", configure_nothing, "", false},
    {Harness::omp, "omp", "18.2.3", configure_nothing, "", false},
    {Harness::droid, "droid", "0.215.0", configure_nothing, "", false},
    {Harness::copilot, "copilot", "1.0.102", configure_nothing, "", false},
    {Harness::openclaw, "openclaw", "2026.9.6", configure_nothing, "", false},
};

class RealProgram : public testing::TestWithParam<ProgramSetup> {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kBin + GetParam().bin))
            << "run scripts/install-real-programs";
        launch = std::make_unique<Launch>(std::vector<std::string>{});
        launch->link(GetParam().bin, kBin + GetParam().bin);
        mock = std::make_unique<MockService>(launch->root.path());
        // The programs read their settings from HOME and find the pinned Node on PATH.
        ::setenv("HOME", launch->home.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME", "CODEX_HOME", "CLAUDE_CONFIG_DIR"})
            ::unsetenv(name);
        const char* path = std::getenv("PATH");
        ::setenv("PATH", (kBin.substr(0, kBin.size() - 1) + ":" + (path ? path : "")).c_str(), 1);
        if (GetParam().harness == Harness::codex) {
            // Codex puts helper programs beside its settings and refuses to under the system's
            // temporary folder ("Cannot create Codex helper binaries because CODEX_HOME
            // resolves to ... under the system temporary directory"), where its shell tool
            // then fails: its settings go in a folder of the install cache, removed after.
            std::string pattern = kInstall + "/codex-home-XXXXXX";
            ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
            codex_home = pattern;
            ::setenv("CODEX_HOME", codex_home.c_str(), 1);
        }
        GetParam().configure(launch->home, *mock);
        if (!codex_home.empty())
            std::filesystem::rename(launch->home + "/.codex/config.toml",
                                    codex_home + "/config.toml");
    }

    void TearDown() override {
        if (!codex_home.empty())
            std::filesystem::remove_all(codex_home);
    }

    Json request(const std::string& prompt, bool exec = true) const {
        Json r = launch->request(std::string(harness_id(GetParam().harness)));
        r["prompt"] = prompt;
        r["exec"] = exec;
        if (!GetParam().model.empty())
            r["model"] = GetParam().model;
        return r;
    }

    // Waits for `part` in the run's messages, answering every permission the program asks
    // with its "allow" (counted in `asked`).
    bool drive_until(RecordingChannel& channel, const std::string& part) {
        const auto end = std::chrono::steady_clock::now() + kTurnLimit;
        while (std::chrono::steady_clock::now() < end) {
            const auto texts = channel.texts();
            for (; m_looked_at < texts.size(); ++m_looked_at)
                answer_permission(texts[m_looked_at]);
            for (const auto& text : texts) {
                if (text.find(part) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void answer_permission(const std::string& text) {
        const Json event = Json::parse(text, nullptr, false);
        if (!event.is_object() || event.value("kind", "") != "line")
            return;
        const Json line = Json::parse(event.value("line", ""), nullptr, false);
        if (!line.is_object())
            return;
        Json decision;
        if (line.value("type", "") == "control_request" &&
            line["request"].value("subtype", "") == "can_use_tool") {
            decision = {
                {"requestId", line["request_id"]},
                {"response",
                 allow ? Json{{"behavior", "allow"}, {"updatedInput", line["request"]["input"]}}
                       : Json{{"behavior", "deny"}, {"message", "This run is read-only."}}}};
        } else if (line.value("method", "") == "session/request_permission") {
            std::string option;
            for (const auto& o : line["params"]["options"]) {
                if (o.value("kind", "").starts_with("allow") && option.empty())
                    option = o.value("optionId", "");
            }
            // The page answers with the request's id written as text.
            const Json& id = line["id"];
            decision = {
                {"requestId", id.is_string() ? id.get<std::string>() : id.dump()},
                {"response", {{"outcome", {{"outcome", "selected"}, {"optionId", option}}}}}};
        } else {
            return;
        }
        ++asked;
        auto answered =
            launch->call("respond_permission", Json{{"sessionId", kId}, {"decision", decision}});
        EXPECT_TRUE(answered) << answered.error();
    }

    // The line that says a turn is over: Claude Code's result, the protocol's answer to a
    // prompt, or the end of a program that ends by itself.
    std::string turn_end(int prompt_id = 3) const {
        switch (GetParam().harness) {
        case Harness::claude:
            return "\\\"type\\\":\\\"result\\\"";
        case Harness::cline:
            return "\\\"id\\\":" + std::to_string(prompt_id) + ",\\\"result\\\"";
        default:
            return "\"kind\":\"exit\"";
        }
    }

    void end_and_expect_exit(RecordingChannel& channel) {
        if (!GetParam().ends_by_itself) {
            auto ended = launch->call("end_claude_input", Json{{"sessionId", kId}});
            ASSERT_TRUE(ended) << ended.error();
        }
        ASSERT_TRUE(drive_until(channel, "\"kind\":\"exit\"")) << joined(channel.texts());
    }

    std::unique_ptr<Launch> launch;
    std::unique_ptr<MockService> mock;
    int asked = 0;
    // How the test answers the questions: allow, or deny as the page does on a read-only run.
    bool allow = true;
    std::string codex_home;

private:
    // The run's messages already looked at for permission questions.
    std::size_t m_looked_at = 0;
};

TEST_P(RealProgram, IsDetectedWithItsVersion) {
    Detector detector;
    detector.lookup.home = launch->home;
    detector.lookup.shell = "/bin/false";
    detector.shell = "/bin/false";
    detector.log = [](std::string_view) {};
    const HarnessInfo info = detector.detect_harness(GetParam().harness);
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.path, launch->home + "/.local/bin/" + GetParam().bin);
    EXPECT_EQ(info.version, GetParam().version);
    EXPECT_TRUE(info.usable);
}

TEST_P(RealProgram, WritesAFileAfterAskingAndTakesAFollowUp) {
    const std::string target = launch->repo + "/hello.txt";
    launch->fake.script_message(0); // "Run"
    auto channel = std::make_shared<RecordingChannel>();
    auto answer =
        launch->start(request("Create the file " + target + " containing hello."), channel);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(drive_until(*channel, turn_end())) << joined(channel->texts());
    EXPECT_EQ(test_support::read_file(target), "hello\n")
        << joined(channel->texts()) << "\nthe model saw:\n"
        << model_turns(*mock);
    // Claude Code and Cline ask before they write in the default mode.
    if (GetParam().harness == Harness::claude || GetParam().harness == Harness::cline) {
        EXPECT_GE(asked, 1);
    }

    if (!GetParam().ends_by_itself) {
        auto sent = launch->call("send_user_message",
                                 Json{{"sessionId", kId}, {"text", "Say hello again."}});
        ASSERT_TRUE(sent) << sent.error();
        EXPECT_TRUE(drive_until(*channel, "Turn 2.")) << joined(channel->texts());
    }
    end_and_expect_exit(*channel);
    EXPECT_TRUE(drive_until(*channel, run_event_json(RunExitEvent{0}))) << joined(channel->texts());
}

TEST_P(RealProgram, AReadOnlyRunChangesNothing) {
    // Read-only runs are the Claude Code ones that ask (and are denied), Codex's read-only
    // sandbox and Pi's read-only tools; Cline has no read-only form.
    if (GetParam().harness == Harness::cline)
        GTEST_SKIP() << "Cline has no read-only form";
    allow = false;
    // Read-only runs start only in a folder the application prepared.
    launch->state.app_dirs.with([&](PathSet& dirs) { path_set_insert(dirs, launch->repo); });
    const std::string target = launch->repo + "/hello.txt";
    launch->fake.script_message(0);
    auto channel = std::make_shared<RecordingChannel>();
    auto answer = launch->start(
        request("Create the file " + target + " containing hello.", /*exec=*/false), channel);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(drive_until(*channel, turn_end())) << joined(channel->texts());
    end_and_expect_exit(*channel);
    // Ended well: a program that refused its read-only options would end with an error.
    EXPECT_TRUE(drive_until(*channel, run_event_json(RunExitEvent{0}))) << joined(channel->texts());
    EXPECT_FALSE(std::filesystem::exists(target))
        << joined(channel->texts()) << "\nthe model saw:\n"
        << model_turns(*mock);
}

TEST_P(RealProgram, IsCancelledMidTurn) {
    // The mock talks for ten minutes, longer than the suite lets a test run: only the cancel
    // ends this turn.
    launch->fake.script_message(0);
    auto channel = std::make_shared<RecordingChannel>();
    auto answer = launch->start(request("Keep talking."), channel);
    ASSERT_TRUE(answer) << answer.error();
    // Claude Code and Codex print a message only once it is whole: the turn is under way when
    // the model has been asked.
    const auto end = std::chrono::steady_clock::now() + kTurnLimit;
    while (mock->requests().find("Keep talking.") == std::string::npos &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    ASSERT_NE(mock->requests().find("Keep talking."), std::string::npos)
        << joined(channel->texts());
    auto cancelled = launch->call("cancel_claude_run", Json{{"sessionId", kId}});
    ASSERT_TRUE(cancelled) << cancelled.error();
    // A program that keeps its input ends the turn (Claude Code's result, the answer to the
    // prompt); one whose input is closed is stopped.
    ASSERT_TRUE(drive_until(*channel, turn_end())) << joined(channel->texts());
    end_and_expect_exit(*channel);
    EXPECT_FALSE(launch->state.has_run(kId));
}

std::string name_of(const testing::TestParamInfo<ProgramSetup>& info) {
    return std::string(harness_id(info.param.harness));
}

INSTANTIATE_TEST_SUITE_P(Published, RealProgram, testing::ValuesIn(kRunPrograms), name_of);

class DetectedProgram : public RealProgram {};

TEST_P(DetectedProgram, IsDetectedWithItsVersion) {
    Detector detector;
    detector.lookup.home = launch->home;
    detector.lookup.shell = "/bin/false";
    detector.shell = "/bin/false";
    detector.log = [](std::string_view) {};
    const HarnessInfo info = detector.detect_harness(GetParam().harness);
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.version, GetParam().version);
    EXPECT_TRUE(info.usable);
}

INSTANTIATE_TEST_SUITE_P(Published, DetectedProgram, testing::ValuesIn(kDetectedPrograms), name_of);

} // namespace
} // namespace corvantile
