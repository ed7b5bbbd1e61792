// The published coding-agent programs, as pinned in tests/real_programs/package-lock.json and
// installed by scripts/install-real-programs, driven through the desktop's own detection and
// launcher against the mock model service of this folder (on loopback): each is detected, makes
// a change, asks a permission that the test answers, takes a follow-up and is cancelled, where
// the program can. What a program cannot do is named in its row and in the README.
#include "../integration/agent_runs/run_fixture.hpp"
#include "agent_runs/run_events.hpp"
#include "detection/detection.hpp"
#include "test_support/git_repo.hpp"
#include "test_support/mock_model_service.hpp"
#include "test_support/process.hpp"
#include "test_support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using namespace run_fixture;

const std::string kInstall = CORVANTILE_REAL_PROGRAMS_DIR;
const std::string kBin = kInstall + "/node_modules/.bin/";
// A real program's start and a turn take seconds, and many times that on a loaded machine.
constexpr auto kTurnLimit = 240s;

using MockService = test_support::MockModelService;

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

// What a read-only run of the program does: changes nothing, or (OpenClaw, as its approval
// dialog says) approves its own tool use; Cline has no read-only form.
enum class ReadOnly { kNone, kChangesNothing, kApprovesItself };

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
    // Asks before it writes the file in a write run (the test allows).
    bool asks_to_write = false;
    ReadOnly read_only = ReadOnly::kChangesNothing;
    // Asks before it writes in a read-only run (the test denies, as the page does).
    bool asks_when_read_only = false;
    // Reaches its model only on a run of a local Ollama model ("ollama:<name>"), which the
    // launcher points at Ollama's own address: the mock service takes that address in a
    // network namespace of the test's own.
    bool on_ollama_address = false;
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

// A custom OpenAI-compatible provider in OpenCode's global settings, its default model.
void configure_opencode(const std::string& home, const MockService& mock) {
    write(home + "/.config/opencode/opencode.json",
          Json{{"provider",
                {{"mock",
                  {{"npm", "@ai-sdk/openai-compatible"},
                   {"name", "Mock"},
                   {"options", {{"baseURL", mock.url + "/v1"}, {"apiKey", "mock-key"}}},
                   {"models", {{"mock-model", {{"name", "Mock"}, {"tool_call", true}}}}}}}}},
               {"model", "mock/mock-model"}}
              .dump());
}

// Qwen Code's model providers: the key comes from the variable the entry names, set in the
// same settings (the launcher clears OPENAI_API_KEY and its kin from every run).
void configure_qwen(const std::string& home, const MockService& mock) {
    write(home + "/.qwen/settings.json",
          Json{{"modelProviders",
                {{"openai", Json::array({{{"id", "mock-model"},
                                          {"name", "Mock"},
                                          {"baseUrl", mock.url + "/v1"},
                                          {"envKey", "MOCK_PROVIDER_KEY"}}})}}},
               {"env", {{"MOCK_PROVIDER_KEY", "mock-key"}}},
               {"security", {{"auth", {{"selectedType", "openai"}}}}},
               {"model", {{"name", "mock-model"}}}}
              .dump());
}

// Oh My Pi's custom models (YAML, of which JSON is a part); its only model is its default.
void configure_omp(const std::string& home, const MockService& mock) {
    write(home + "/.omp/agent/models.yml",
          Json{{"providers",
                {{"mock",
                  {{"baseUrl", mock.url + "/v1"},
                   {"api", "openai-completions"},
                   {"apiKey", "mock-key"},
                   {"models", Json::array({{{"id", "mock-model"},
                                            {"name", "Mock"},
                                            {"reasoning", false},
                                            {"input", {"text"}},
                                            {"contextWindow", 32768},
                                            {"maxTokens", 4096}}})}}}}}}
              .dump());
}

// Droid's own-key models, chosen by the run as "custom:<model>".
void configure_droid(const std::string& home, const MockService& mock) {
    write(home + "/.factory/settings.json",
          Json{{"customModels", Json::array({{{"model", "mock-model"},
                                              {"displayName", "Mock"},
                                              {"baseUrl", mock.url + "/v1"},
                                              {"apiKey", "mock-key"},
                                              {"provider", "generic-chat-completion-api"},
                                              {"maxOutputTokens", 4096}}})}}
              .dump());
}

// OpenClaw's providers and default model. Its prompt is some 80,000 tokens: a smaller
// context window makes it retry without end ("insufficient_output_budget").
void configure_openclaw(const std::string& home, const MockService& mock) {
    write(home + "/.openclaw/openclaw.json",
          Json{{"models",
                {{"providers",
                  {{"mock",
                    {{"baseUrl", mock.url + "/v1"},
                     {"apiKey", "mock-key"},
                     {"api", "openai-completions"},
                     {"models", Json::array({{{"id", "mock-model"},
                                              {"name", "Mock"},
                                              {"contextWindow", 400000},
                                              {"maxTokens", 4096}}})}}}}}}},
               {"agents", {{"defaults", {{"model", {{"primary", "mock/mock-model"}}}}}}}}
              .dump());
}

// Copilot CLI takes a provider of its own only from its environment, which the launcher
// sets on a run of a local Ollama model alone.
void configure_nothing(const std::string&, const MockService&) {}

// program | its release | how it meets the mock | the run's model | ends by itself | asks to
// write | read-only form | asks when read-only | on Ollama's address
const ProgramSetup kRunPrograms[] = {
    // A read-only Claude Code run's settings deny its writing tools: it does not ask.
    {Harness::claude, "claude", "2.1.349", configure_claude, "", false, true,
     ReadOnly::kChangesNothing, false},
    {Harness::codex, "codex", "0.177.3", configure_codex, "", true, false,
     ReadOnly::kChangesNothing, false},
    {Harness::pi, "pi", "0.73.1", configure_pi, "mock/mock-model", true, false,
     ReadOnly::kChangesNothing, false},
    {Harness::cline, "cline", "3.0.76", configure_cline, "", false, true, ReadOnly::kNone, false},
    {Harness::opencode, "opencode", "1.19.5", configure_opencode, "", false, false,
     ReadOnly::kChangesNothing, true},
    {Harness::qwen, "qwen", "0.24.4", configure_qwen, "", false, true, ReadOnly::kChangesNothing,
     false},
    {Harness::omp, "omp", "18.2.3", configure_omp, "", false, false, ReadOnly::kChangesNothing,
     false},
    {Harness::droid, "droid", "0.215.0", configure_droid, "custom:mock-model", true, false,
     ReadOnly::kChangesNothing, false},
    {Harness::copilot, "copilot", "1.0.102", configure_nothing, "ollama:mock-model", false, true,
     ReadOnly::kChangesNothing, true, true},
    {Harness::openclaw, "openclaw", "2026.9.6", configure_openclaw, "", true, false,
     ReadOnly::kApprovesItself, false},
};

// Moves this process, before it starts any thread, and every child it starts afterwards into a
// network namespace of its own with only its loopback up, where a fixed port is this test's
// alone.
std::string enter_own_network() {
    if (::unshare(CLONE_NEWNET) != 0) {
        // Without the right to, as a user namespace's root (a single-threaded process may).
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    request.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const int set = ::ioctl(fd, SIOCSIFFLAGS, &request);
    const int error = errno;
    ::close(fd);
    return set == 0 ? "" : std::string("bringing loopback up: ") + std::strerror(error);
}

// The entry right under /tmp that holds `path` ("x" for /tmp/x/build), or "" when the path
// lies elsewhere.
std::string entry_under_tmp(const std::filesystem::path& path, const std::filesystem::path& tmp) {
    std::error_code error;
    const auto real = std::filesystem::weakly_canonical(path, error);
    if (error)
        return "";
    const auto relative = real.lexically_relative(tmp);
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".")
        return "";
    return relative.begin()->string();
}

// Some programs write to /tmp whatever TMPDIR says (Codex's daemon folder, OpenClaw's log and
// locks, the libraries Bun-built programs unpack) and leave it there. This process, and every
// child it starts afterwards, gets a mount namespace of its own with an empty /tmp that goes
// when the last of them ends; the checkout, the build and the install cache stay where they
// are when they lie in /tmp. Where the right to is missing, the test runs as before and only
// TMPDIR keeps the programs' files in its folder.
std::string enter_own_temp_folder() {
    const auto tmp = std::filesystem::canonical("/tmp");
    std::set<std::string> kept;
    for (const std::filesystem::path& path :
         {std::filesystem::path(CORVANTILE_SOURCE_DIR),
          std::filesystem::read_symlink("/proc/self/exe"), std::filesystem::path(kInstall)})
        if (auto entry = entry_under_tmp(path, tmp); !entry.empty())
            kept.insert(entry);
    // Nothing mounted here may reach the machine's own mount table.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "";
    // The /tmp of this namespace, still reachable through this once the new one covers it.
    const int old_tmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (old_tmp < 0)
        return std::string("/tmp: ") + std::strerror(errno);
    std::string failed;
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        failed = std::string("mounting /tmp: ") + std::strerror(errno);
    for (auto entry = kept.begin(); failed.empty() && entry != kept.end(); ++entry) {
        const std::string target = "/tmp/" + *entry;
        const std::string source = "/proc/self/fd/" + std::to_string(old_tmp) + "/" + *entry;
        std::error_code error;
        if (std::filesystem::is_directory(source, error))
            std::filesystem::create_directory(target, error);
        else
            std::ofstream{target};
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            failed = "keeping " + target + ": " + std::strerror(errno);
    }
    ::close(old_tmp);
    return failed;
}

std::string made_folder(const std::string& folder) {
    std::filesystem::create_directories(folder);
    return folder;
}

// Where the programs keep their scratch files while the test runs. Their sockets, caches and
// scratch files go in the test's own folder, removed with it, not in the system's temporary
// folder, where they would stay. Node programs that keep a compile cache put it in the
// temporary folder unless told where: one in the install cache serves every test, so each start
// after the first is warm.
struct ProgramScratch {
    explicit ProgramScratch(const Launch& launch)
        : temp("TMPDIR", made_folder(launch.root.path() + "/program-tmp")),
          compile_cache("NODE_COMPILE_CACHE", kInstall + "/node-compile-cache") {}
    test_support::ScopedEnv temp;
    test_support::ScopedEnv compile_cache;
};

class RealProgram : public testing::TestWithParam<ProgramSetup> {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kBin + GetParam().bin))
            << "run scripts/install-real-programs";
        int port = 0;
        if (GetParam().on_ollama_address) {
            const std::string entered = enter_own_network();
            ASSERT_EQ(entered, "");
            port = 11434; // the address the launcher gives such a run
        }
        ASSERT_EQ(enter_own_temp_folder(), "");
        launch = std::make_unique<Launch>(std::vector<std::string>{});
        launch->link(GetParam().bin, kBin + GetParam().bin);
        mock = std::make_unique<MockService>(launch->root.path(), port);
        // The programs read their settings from HOME and find the pinned Node on PATH.
        ::setenv("HOME", launch->home.c_str(), 1);
        scratch.emplace(*launch);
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
        if (!codex_home.empty()) {
            // The home is on the test's own /tmp, the install cache elsewhere: no rename.
            std::filesystem::copy_file(launch->home + "/.codex/config.toml",
                                       codex_home + "/config.toml");
            std::filesystem::remove(launch->home + "/.codex/config.toml");
        }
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
            // The first option of the answer's kind: "allow_..." or "reject_...".
            std::string option;
            for (const auto& o : line["params"]["options"]) {
                if (o.value("kind", "").starts_with(allow ? "allow" : "reject") && option.empty())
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
        if (GetParam().harness == Harness::claude)
            return "\\\"type\\\":\\\"result\\\"";
        if (GetParam().ends_by_itself)
            return "\"kind\":\"exit\"";
        return "\\\"id\\\":" + std::to_string(prompt_id) + ",\\\"result\\\"";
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
    std::optional<ProgramScratch> scratch;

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
    // What is checked here is the version the program states, not how fast it states it: the
    // first start of a freshly installed Node program, among seven others starting, took
    // longer than the application's limits (5 s for Claude Code, 30 s for the rest).
    detector.lookup.version_timeout = std::chrono::minutes(2);
    detector.version_timeout = std::chrono::minutes(2);
    detector.probes.help_timeout = std::chrono::minutes(2);
    detector.listing_timeout = std::chrono::minutes(2);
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
    EXPECT_EQ(asked > 0, GetParam().asks_to_write) << joined(channel->texts());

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
    // Read-only runs are the ones that ask (and are denied), or the programs' own read-only
    // forms (Codex's sandbox, Pi's tools, Qwen Code's plan mode, Droid's autonomy).
    if (GetParam().read_only == ReadOnly::kNone)
        GTEST_SKIP() << harness_id(GetParam().harness) << " has no read-only form";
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
    EXPECT_EQ(asked > 0, GetParam().asks_when_read_only) << joined(channel->texts());
    // OpenClaw approves its own tool use, as the run's approval dialog says.
    EXPECT_EQ(std::filesystem::exists(target), GetParam().read_only == ReadOnly::kApprovesItself)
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

// The entries of `folder` that are empty files, with every other entry's name.
std::set<std::string> empty_files_in(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.file_size() == 0)
            found.insert(entry.path().filename().string());
    }
    return found;
}

// Claude Code's sandbox (the run's CLAUDE_CODE_SUBPROCESS_ENV_SCRUB=1) makes some 17 empty
// files and folders in the run folder (`.env*`, `package.json`, `node_modules/.bin` ...), more
// in the git folder and the home folder (`.bash_profile`, `.netrc` ...) and appends their names
// to `.git/info/exclude`: gone after the run, while the user's own empty `.env`, their own
// exclude line and their home's files stay.
TEST(PublishedClaudeCode, LeavesNothingOfItsSandboxBehind) {
    const ProgramSetup& setup = kRunPrograms[0];
    ASSERT_EQ(setup.harness, Harness::claude);
    ASSERT_EQ(enter_own_temp_folder(), "");
    Launch launch(std::vector<std::string>{});
    launch.link(setup.bin, kBin + setup.bin);
    MockService mock(launch.root.path());
    ::setenv("HOME", launch.home.c_str(), 1);
    ProgramScratch scratch(launch);
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (kBin.substr(0, kBin.size() - 1) + ":" + (path ? path : "")).c_str(), 1);
    setup.configure(launch.home, mock);
    test_support::make_repo(launch.repo);
    write(launch.repo + "/.env", "");
    const std::string exclude = launch.repo + "/.git/info/exclude";
    write(exclude, test_support::read_file(exclude) + "/scratch\n");
    write(launch.home + "/.profile", "export PATH=\"$HOME/.local/bin:$PATH\"\n");
    const std::string exclude_before = test_support::read_file(exclude);
    const auto repo_before = entries(launch.repo);
    const auto git_before = entries(launch.repo + "/.git");
    const auto home_empty_before = empty_files_in(launch.home);

    launch.fake.script_message(0);
    auto channel = std::make_shared<RecordingChannel>();
    std::set<std::string> asked_ids;
    Json request = launch.request("claude");
    request["prompt"] = "Create the file " + launch.repo + "/hello.txt containing hello.";
    ASSERT_TRUE(launch.start(request, channel));
    const auto end = std::chrono::steady_clock::now() + kTurnLimit;
    auto seen = [&](const std::string& part) {
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& text : channel->texts()) {
                const Json event = Json::parse(text, nullptr, false);
                const Json line = Json::parse(event.value("line", ""), nullptr, false);
                // Its question before the write is answered "allow".
                if (line.is_object() && line.value("type", "") == "control_request" &&
                    !line["request_id"].is_null() &&
                    asked_ids.insert(line["request_id"].dump()).second)
                    (void)launch.call("respond_permission",
                                      Json{{"sessionId", kId},
                                           {"decision",
                                            {{"requestId", line["request_id"]},
                                             {"response",
                                              {{"behavior", "allow"},
                                               {"updatedInput", line["request"]["input"]}}}}}});
                if (text.find(part) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    ASSERT_TRUE(seen("\\\"type\\\":\\\"result\\\"")) << joined(channel->texts());
    // While it runs, its stubs are there (what this test is about is real).
    EXPECT_TRUE(std::filesystem::exists(launch.repo + "/package.json"));
    ASSERT_TRUE(launch.call("end_claude_input", Json{{"sessionId", kId}}));
    ASSERT_TRUE(seen("\"kind\":\"exit\"")) << joined(channel->texts());

    EXPECT_EQ(test_support::read_file(launch.repo + "/hello.txt"), "hello\n");
    auto repo_after = entries(launch.repo);
    repo_after.erase("hello.txt");
    EXPECT_EQ(repo_after, repo_before);
    EXPECT_TRUE(std::filesystem::exists(launch.repo + "/.env"));
    EXPECT_EQ(test_support::read_file(exclude), exclude_before);
    // Its own, non-empty, settings stay; what it stubbed goes.
    EXPECT_EQ(empty_files_in(launch.home), home_empty_before);
    EXPECT_EQ(test_support::read_file(launch.home + "/.profile"),
              "export PATH=\"$HOME/.local/bin:$PATH\"\n");
    auto git_after = entries(launch.repo + "/.git");
    // The one stub that is not empty (it holds "."), which is left as it is (git reads it as
    // naming the folder it is in).
    git_after.erase("commondir");
    EXPECT_EQ(git_after, git_before);
}

std::string name_of(const testing::TestParamInfo<ProgramSetup>& info) {
    return std::string(harness_id(info.param.harness));
}

INSTANTIATE_TEST_SUITE_P(Published, RealProgram, testing::ValuesIn(kRunPrograms), name_of);

} // namespace
} // namespace corvantile
