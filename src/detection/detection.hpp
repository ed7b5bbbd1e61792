#pragma once

#include "agent_programs/harness.hpp"
#include "agent_programs/login_shell_env.hpp"
#include "agent_programs/program_lookup.hpp"
#include "agent_programs/program_probes.hpp"
#include "agent_programs/version.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/run_with_timeout.hpp"
#include "commands/dispatcher.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvantile {

// A model offered to the page: the id a run passes as its model, and what the user sees.
struct HarnessModel {
    std::string id;
    std::string label;
    bool operator==(const HarnessModel&) const = default;
};

// What the page learns of one coding-agent program before it offers a run.
struct HarnessInfo {
    Harness harness = Harness::claude;
    bool found = false;
    std::optional<std::string> path;
    std::optional<std::string> version;
    bool usable = false;
    bool meetsMin = false;
    bool supportsEffort = false;
    bool supportsChrome = false;
    std::vector<HarnessModel> models;
    std::optional<std::string> defaultModel;

    // The entry of a program that is not installed (or whose detection failed).
    static HarnessInfo not_found(Harness harness);
    OrderedJson to_json() const;
};

struct ClaudeInfo {
    bool found = false;
    std::optional<std::string> path;
    // The text its --version printed, trimmed, as read.
    std::optional<std::string> version;
    bool meetsMin = false;
    bool supportsEffort = false;
    bool supportsChrome = false;

    OrderedJson to_json() const;
};

struct OllamaInfo {
    bool found = false;
    std::optional<std::string> path;
    bool running = false;
    std::vector<HarnessModel> models;

    OrderedJson to_json() const;
};

inline constexpr std::size_t kMaxListedModels = 24;
// The oldest Claude Code the desktop drives.
inline constexpr Version kClaudeMinimum{2, 1, 223};

// Whether a Claude Code version text names at least the minimum.
bool claude_meets_min(const std::optional<std::string>& version_text);

// Model listings, read from the program's standard output (valid UTF-8). Each keeps only
// usable ids, never one twice, at most 24.
// Codex's catalogue (`codex debug models`): the listed models by priority, none when the
// catalogue does not read.
std::vector<HarnessModel> codex_catalog_models(std::string_view text);
struct GrokModels {
    std::vector<HarnessModel> models;
    std::optional<std::string> defaultModel;
};
GrokModels grok_models(std::string_view text);
std::vector<HarnessModel> opencode_models(std::string_view text);
std::vector<HarnessModel> omp_models(std::string_view text);
// `ollama list`: "ollama:<name>" ids labelled with the name.
std::vector<HarnessModel> ollama_list_models(std::string_view text);

// Where an ollama program is looked for first: the system's program folders, then
// ~/.local/bin when there is a home folder.
std::vector<std::string> ollama_candidates(const std::optional<std::string>& home);

// The detection of the installed programs. Every probe is a child started with a time limit;
// every failure turns into a false flag, a null text or an empty list. The application's comes
// from Detector::from_process; tests point it at fixture programs and shorter limits.
struct Detector {
    ProgramLookup lookup;
    ProgramProbes probes;
    // The desktop's environment, where Codex's settings folder is found (its default model).
    EnvLookup env = process_env;
    std::vector<std::string> ollama_candidates;
    // The shell that looks ollama up when no candidate is there.
    std::string shell;
    // How many programs are probed at once. The programs are mostly Node scripts whose start
    // alone takes seconds of processor time: fourteen started together on a busy machine ran
    // past their limits and were reported without a version or unusable. A program's limits
    // count from when its own probes start. 0: one per processor, at least two.
    std::size_t parallel_programs = 0;
    std::chrono::milliseconds version_timeout{30'000};
    std::chrono::milliseconds listing_timeout{15'000};
    std::chrono::milliseconds ollama_shell_timeout{3000};
    std::chrono::milliseconds ollama_list_timeout{10'000};
    LogSink log;

    // The application's: programs found in and probed with `login_env`, which lives as long
    // as the detector.
    static Detector from_process(LoginShellEnv& login_env);

    // Blocking; each on the calling thread. Any thread but the main thread.
    ClaudeInfo detect_claude_info() const;
    OllamaInfo detect_ollama_info() const;
    HarnessInfo detect_harness(Harness harness) const;
    // The fourteen programs, each on a thread of its own (at most `parallel_programs` probing
    // at once), answered in `Harness` order once the slowest is done. A detection that fails
    // fatally gives its program's not-found entry.
    std::vector<HarnessInfo> detect_harnesses() const;

private:
    std::optional<ChildOutput> list(const std::string& program, std::optional<Harness> harness,
                                    const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit) const;
    void write_log(std::string_view line) const;
};

// The answer of detect_harnesses: the entries in order, each with its members in declared
// order.
OrderedJson harness_infos_json(const std::vector<HarnessInfo>& infos);

} // namespace corvantile
