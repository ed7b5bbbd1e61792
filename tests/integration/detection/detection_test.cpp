// Detection of the installed coding-agent programs over a fixture home whose programs are
// fake ones that answer the probes and list models.
#include "detection/detection.hpp"
#include "detection/detection_commands.hpp"
#include "shell/bridge.hpp"

#include "test_support/fixture_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>

namespace corvantile {
namespace {

using namespace std::chrono_literals;
using test_support::fixture;
using test_support::FixtureHome;

// The default target of install() and of the ollama link in install_all(), so a fixture home holds
// this one script under many names.
const std::string kAgent = fixture("agents/run_agent.sh");

// A detector that finds programs only in `home` (its look-up shells always fail) and
// collects its log lines.
class DetectionHome {
public:
    // The detector keeps two shell settings, one in lookup for the coding agents and one of its
    // own that the Ollama test swaps. Both get a script that exits 1, so a program installed on
    // the machine running the tests cannot be found through a login shell.
    DetectionHome() {
        std::filesystem::create_directories(home / ".local/bin");
        std::filesystem::create_directories(home / "bin");
        detector.lookup.home = home.path();
        const std::string failing = home.write("failing-shell", "#!/bin/sh\nexit 1\n", 0755);
        detector.lookup.shell = failing;
        detector.lookup.shell_timeout = 10s;
        detector.lookup.version_timeout = 10s;
        detector.probes.help_timeout = 10s;
        detector.probes.hermes_check_timeout = 10s;
        detector.probes.limits.output_after_exit = 200ms;
        detector.shell = failing;
        detector.ollama_candidates = {home / "bin/ollama"};
        // Every variable but HOME reads as unset here, whatever the test process has in its
        // environment. Both callbacks capture this, so the object must stay where it was built;
        // its mutex member already rules out copying and moving it.
        detector.env = [this](const char* name) -> std::optional<std::string> {
            if (std::string_view(name) == "HOME")
                return home.path();
            return std::nullopt;
        };
        // Programs are probed in parallel, so lines may come from several threads at once, hence
        // the lock. The view is stored as a string of its own because its text need not outlive
        // the call.
        detector.log = [this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_log.emplace_back(line);
        };
    }

    // create_symlink throws when the name is already there, so a test that swaps one program must
    // remove the old link first.
    void install(const std::string& name, const std::string& target = kAgent) {
        std::filesystem::create_symlink(target, home / (".local/bin/" + name));
    }
    void install_all() {
        for (Harness harness : kAllHarnesses)
            install(std::string(harness_id(harness)));
        // Ollama is not one of kAllHarnesses and is looked for by its own candidate list, so it
        // goes to the one path that list names.
        std::filesystem::create_symlink(kAgent, home / "bin/ollama");
        // The source of the default model expected for codex. The value is single-quoted and
        // follows a comment and a key that also begins with "model", so a reader that matched only
        // the prefix would yield "x" instead of gpt-5.
        home.write(".codex/config.toml", "# settings\nmodel_provider = \"x\"\nmodel = 'gpt-5'\n");
    }
    // Hands out a copy made under the lock, so a test can search it without holding the mutex.
    std::vector<std::string> log() {
        std::lock_guard lock(m_mutex);
        return m_log;
    }

    // Declared before the detector and so destroyed after it, since the detector's env callback
    // reads this member.
    FixtureHome home;
    Detector detector;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

// The path of the link and not of its target. As the links share one script, a detector that
// resolved them would report the same path for every program.
std::string expected_path(const DetectionHome& d, Harness harness) {
    return d.home / (".local/bin/" + std::string(harness_id(harness)));
}

TEST(Detection, FourteenInstalledProgramsAreReportedInOrderWithVersionsAndModels) {
    DetectionHome d;
    d.install_all();
    const std::vector<HarnessInfo> infos = d.detector.detect_harnesses();
    ASSERT_EQ(infos.size(), 14u);

    const std::vector<HarnessModel> ollama = {{"ollama:llama3.1:8b", "llama3.1:8b"}};
    // Codex is the one program expected to offer the Ollama models, placed after its own. The
    // entry gpt-late has its id as its label, unlike the two before it.
    std::vector<HarnessModel> codex = {
        {"gpt-first", "First"}, {"gpt-second", "Second"}, {"gpt-late", "gpt-late"}};
    codex.insert(codex.end(), ollama.begin(), ollama.end());
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const Harness harness = kAllHarnesses[i];
        const HarnessInfo& info = infos[i];
        SCOPED_TRACE(harness_id(harness));
        EXPECT_EQ(info.harness, harness);
        EXPECT_TRUE(info.found);
        EXPECT_EQ(info.path, expected_path(d, harness));
        EXPECT_TRUE(info.usable);
        // Only Claude meets a minimum version and has the two feature flags. The others are usable
        // with meetsMin false, so the one does not imply the other.
        const bool claude = harness == Harness::claude;
        EXPECT_EQ(info.version, claude ? "2.1.223" : "1.2.3");
        EXPECT_EQ(info.meetsMin, claude);
        EXPECT_EQ(info.supportsEffort, claude);
        EXPECT_EQ(info.supportsChrome, claude);
        std::vector<HarnessModel> models;
        std::optional<std::string> default_model;
        // Programs without a case must report no models and no default. For opencode and omp a
        // list of models still comes without a default.
        switch (harness) {
        case Harness::codex:
            models = codex;
            default_model = "gpt-5";
            break;
        case Harness::grok:
            models = {{"grok-4", "grok-4"}, {"grok-code-fast", "grok-code-fast"}};
            default_model = "grok-4";
            break;
        case Harness::opencode:
            models = {{"anthropic/claude-sonnet-4", "anthropic/claude-sonnet-4"},
                      {"openai/gpt-5", "openai/gpt-5"}};
            break;
        case Harness::omp:
            models = {{"anthropic/opus", "Opus"}, {"google/flash", "google/flash"}};
            break;
        default:
            break;
        }
        EXPECT_EQ(info.models, models);
        EXPECT_EQ(info.defaultModel, default_model);
    }
    // Lines are searched for by their full text and not by position, because parallel probes may
    // log in any order.
    const auto log = d.log();
    EXPECT_NE(
        std::find(log.begin(), log.end(),
                  "local-agent: detect_harnesses grok path=" + expected_path(d, Harness::grok) +
                      " version=1.2.3 usable=true models=2 default=grok-4"),
        log.end());
    // Only detect_harnesses was called, so this line shows that it runs the Claude detection too.
    // The log keeps the full version text, while the record above holds just 2.1.223.
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "local-agent: detect_claude path=" + expected_path(d, Harness::claude) +
                            " version=2.1.223 (Claude Code) meets_min=true effort=true "
                            "chrome=true"),
              log.end());
}

TEST(Detection, WithNothingInstalledEveryEntryIsNotFound) {
    DetectionHome d;
    const std::vector<HarnessInfo> infos = d.detector.detect_harnesses();
    ASSERT_EQ(infos.size(), 14u);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        SCOPED_TRACE(i);
        // Comparing the JSON text covers all the serialised members at once, so a stray value in
        // any of them fails the test.
        EXPECT_EQ(to_compact(infos[i].to_json()),
                  to_compact(HarnessInfo::not_found(kAllHarnesses[i]).to_json()));
    }
    EXPECT_EQ(infos[0].to_json()["harness"], "claude");
    const auto log = d.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "local-agent: detect_harnesses pi found no binary"),
              log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "local-agent: detect_claude found no binary"),
              log.end());
}

TEST(Detection, AHangingProgramIsCutOffAtItsLimits) {
    DetectionHome d;
    d.install_all();
    std::filesystem::remove(d.home / ".local/bin/droid");
    d.install("droid", fixture("agents/hanging_agent.sh"));
    // This limit is separate from lookup.version_timeout, which stays at 10 seconds.
    d.detector.version_timeout = 1s;
    d.detector.probes.help_timeout = 2s;

    // The steady clock is not moved by changes of the system time. The bound checked below leaves
    // wide room above the limits of 1 and 2 seconds, yet stays under the 30 seconds the program
    // would take by itself.
    const auto start = std::chrono::steady_clock::now();
    const std::vector<HarnessInfo> infos = d.detector.detect_harnesses();
    const auto took = std::chrono::steady_clock::now() - start;

    // Indexing by the enum value works because the results follow kAllHarnesses and its order
    // matches the enum's.
    const HarnessInfo& droid = infos[static_cast<std::size_t>(Harness::droid)];
    // Being found depends on the file alone. A program that never answers is still reported, but
    // without a version and as not usable.
    EXPECT_TRUE(droid.found);
    EXPECT_FALSE(droid.version);
    EXPECT_FALSE(droid.usable);
    EXPECT_TRUE(droid.models.empty());
    EXPECT_TRUE(infos[static_cast<std::size_t>(Harness::grok)].usable);
    // The version probe and the help probe, each ended at its limit, and not the program's
    // own 30 seconds.
    EXPECT_LT(took, 25s);
}

TEST(Detection, ProgramsAreProbedAFewAtATime) {
    // Every probe of every program counts itself in and out of a shared tally; fourteen
    // programs started together on a busy machine ran past their limits.
    DetectionHome d;
    const std::string tally = d.home / "tally";
    std::filesystem::create_directories(tally);
    // Both files need a number before the first agent starts, because the script reads them before
    // it writes.
    d.home.write("tally/now", "0\n");
    d.home.write("tally/most", "0\n");
    // flock holds the lock on "now" while an inner shell, given the tally directory as $0, updates
    // the numbers, so two agents cannot both read 1 and write 2. Two overlapping runs take "now"
    // from 0 to 1 to 2, set "most" to 2, then count back to 0. The sleep lies between the two
    // locked steps, so runs started together do overlap. The help answer carries the flags of all
    // programs at once, which lets one script pass for each of them.
    const std::string counted = d.home.write(
        "counted-agent",
        "#!/bin/sh\n"
        "t='" +
            tally +
            "'\n"
            "flock \"$t/now\" sh -c 'n=$(($(cat \"$0/now\") + 1)); echo $n > \"$0/now\";"
            " [ $n -gt $(cat \"$0/most\") ] && echo $n > \"$0/most\"; exit 0' \"$t\"\n"
            "sleep 0.2\n"
            "flock \"$t/now\" sh -c 'echo $(($(cat \"$0/now\") - 1)) > \"$0/now\"' \"$t\"\n"
            "case \"$*\" in --version) echo 'agent 1.2.3' ;;\n"
            "*--help) echo '--acp acp --json stream-json --mode --session --message-file --patch "
            "streaming-messages-json' ;; esac\n",
        0755);
    for (Harness harness : kAllHarnesses)
        d.install(std::string(harness_id(harness)), counted);
    d.detector.parallel_programs = 2;
    const std::vector<HarnessInfo> infos = d.detector.detect_harnesses();
    for (const auto& info : infos) {
        EXPECT_TRUE(info.found) << harness_id(info.harness);
        // Claude Code needs a newer version than this one answers.
        EXPECT_EQ(info.usable, info.harness != Harness::claude) << harness_id(info.harness);
    }
    // atoi gives 0 for text that is no number, so the lower bound also proves that the agents did
    // count themselves.
    const int most = std::atoi(test_support::read_file(tally + "/most").c_str());
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 2);
    // An agent killed between counting in and counting out would leave this above 0, so it also
    // shows that no probe was cut off midway.
    EXPECT_EQ(std::atoi(test_support::read_file(tally + "/now").c_str()), 0);
}

TEST(Detection, OllamaReportsAStoppedServerAndAShellFoundProgram) {
    DetectionHome d;
    // Installed, but its server does not answer: the listing fails.
    d.home.write("bin/ollama", "#!/bin/sh\necho 'Error: could not connect' >&2\nexit 1\n", 0755);
    // The candidate file is enough for found and path; running depends on whether the model
    // listing succeeds.
    const OllamaInfo stopped = d.detector.detect_ollama_info();
    EXPECT_TRUE(stopped.found);
    EXPECT_EQ(stopped.path, d.home / "bin/ollama");
    EXPECT_FALSE(stopped.running);
    EXPECT_TRUE(stopped.models.empty());

    // No candidate: the login shell's `command -v` finds it, and only a program counts.
    d.detector.ollama_candidates = {};
    // This directory is on no candidate list, so only the shell's answer can lead to it. The
    // failing bin/ollama from above still exists, and emptying the list is what keeps it from
    // being picked first.
    std::filesystem::create_directories(d.home / "elsewhere");
    std::filesystem::create_symlink(kAgent, d.home / "elsewhere/ollama");
    d.detector.shell = d.home.program("answer.sh", d.home / "elsewhere/ollama");
    const OllamaInfo found = d.detector.detect_ollama_info();
    EXPECT_EQ(found.path, d.home / "elsewhere/ollama");
    EXPECT_TRUE(found.running);
    EXPECT_EQ(found.models, (std::vector<HarnessModel>{{"ollama:llama3.1:8b", "llama3.1:8b"}}));

    // For an alias, `command -v` prints its definition instead of a path, and that text must not
    // be taken for a program.
    d.detector.shell = d.home.program("alias.sh", "alias ollama='docker run ollama'");
    EXPECT_FALSE(d.detector.detect_ollama_info().found);
    // The failing shell again: with no candidates and no answer there is nothing left to find.
    d.detector.shell = d.detector.lookup.shell;
    EXPECT_FALSE(d.detector.detect_ollama_info().found);
}

// What the page receives: each call posted through the bridge to the dispatcher that the
// detection's own registration fills, and its answer written as the page bridge writes it for
// the page script. Every record keeps its declared member order there.
TEST(Detection, RecordsKeepTheirDeclaredMemberOrder) {
    DetectionHome d;
    d.install_all();
    Dispatcher dispatcher;
    register_detection_commands(dispatcher, d.detector);
    const CapabilityTable table = CapabilityTable::build("https://app.example.com");
    // A posted call must carry this same key, and its url lies under the origin the capability
    // table was built for.
    const BridgeCore bridge("k3y", &table, &dispatcher);
    // Posts one command and blocks until its callback has run, which makes the bridge's callback
    // style usable as a plain call. A promise cannot be copied, so the callback holds it through a
    // shared pointer.
    auto page_text = [&](const std::string& command) -> Result<std::string> {
        auto answer = std::make_shared<std::promise<Result<std::string>>>();
        auto future = answer->get_future();
        // The arguments travel as a string that itself holds JSON, not as a nested object.
        const Json posted = {
            {"key", "k3y"}, {"url", "https://app.example.com/"}, {"cmd", command}, {"args", "{}"}};
        bridge.handle_posted(to_compact(posted), "main", {}, [answer](Result<OrderedJson> result) {
            answer->set_value(result ? Result<std::string>(to_compact(*result))
                                     : Result<std::string>(make_error(result.error())));
        });
        return future.get();
    };
    // Quotes and escapes a path the way it appears inside the JSON answer.
    auto text = [](const std::string& value) { return to_compact(Json(value)); };

    const auto claude = page_text("detect_claude");
    ASSERT_TRUE(claude) << claude.error();
    // Comparing whole text pins the member order, which comparing parsed objects could miss. The x
    // delimiter is needed because the version ends in a parenthesis followed by a quote, which
    // would close a plain raw string early.
    EXPECT_EQ(*claude, R"({"found":true,"path":)" + text(expected_path(d, Harness::claude)) +
                           R"x(,"version":"2.1.223 (Claude Code)","meetsMin":true,)x"
                           R"("supportsEffort":true,"supportsChrome":true})");

    const auto ollama = page_text("detect_ollama");
    ASSERT_TRUE(ollama) << ollama.error();
    EXPECT_EQ(*ollama, R"({"found":true,"path":)" + text(d.home / "bin/ollama") +
                           R"(,"running":true,"models":[{"id":"ollama:llama3.1:8b",)"
                           R"("label":"llama3.1:8b"}]})");

    const auto harnesses = page_text("detect_harnesses");
    ASSERT_TRUE(harnesses) << harnesses.error();
    // The opening bracket and the closing comma belong to the match, so Claude must be the first
    // entry and another must follow. A missing default model is written as null and not left out.
    const std::string first =
        R"([{"harness":"claude","found":true,"path":)" + text(expected_path(d, Harness::claude)) +
        R"(,"version":"2.1.223","usable":true,"meetsMin":true,"supportsEffort":true,)"
        R"("supportsChrome":true,"models":[],"defaultModel":null},)";
    EXPECT_EQ(harnesses->substr(0, first.size()), first);
    const std::string grok =
        R"({"harness":"grok","found":true,"path":)" + text(expected_path(d, Harness::grok)) +
        R"(,"version":"1.2.3","usable":true,"meetsMin":false,"supportsEffort":false,)"
        R"("supportsChrome":false,"models":[{"id":"grok-4","label":"grok-4"},)"
        R"({"id":"grok-code-fast","label":"grok-code-fast"}],"defaultModel":"grok-4"})";
    EXPECT_NE(harnesses->find(grok), std::string::npos) << *harnesses;
    // Fourteen entries, in program order.
    std::size_t at = 0;
    // Each search starts at the previous match, so an entry placed before its predecessor is not
    // found and the test stops there.
    for (Harness harness : kAllHarnesses) {
        at = harnesses->find(R"({"harness":")" + std::string(harness_id(harness)) + "\"", at);
        ASSERT_NE(at, std::string::npos) << harness_id(harness);
    }
}

} // namespace
} // namespace corvantile
