/*
 * Makes the launcher's refusal and error sentences, the Codex version gate, home-shortened paths
 * and the shared stdin holder. Nothing here keeps state; the one-argument tilde_path only supplies
 * HOME to the other, which does the comparing.
 */
#include "agent_runs/launch_helpers.hpp"

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"

namespace corvantile {

std::string headless_refusal(Harness harness) {
    return "this " + std::string(harness_id(harness)) +
           " install cannot be run headlessly - update it and retry";
}

std::string other_program_refusal(Harness harness, std::string_view path) {
    return "the " + std::string(harness_id(harness)) + " at " + utf8::lossy(path) +
           " is another program of that name, not the coding agent - install the coding agent "
           "and retry";
}

std::string write_prompt_error(std::string_view error) {
    return "failed to write prompt: " + std::string(error);
}

std::string stage_prompt_error(std::string_view error) {
    return "failed to stage the prompt: " + std::string(error);
}

bool codex_takes_mcp_profile(const std::optional<Version>& version) {
    // A major above 0 passes whatever its minor, so 1.0 is accepted, as is 0.134, while 0.133 and
    // an absent version give false.
    return version && (version->major > 0 || version->minor >= 134);
}

std::string tilde_path(std::string_view path, const std::optional<std::string>& home) {
    if (home && !home->empty()) {
        const std::string home_key = path_key(*home);
        const std::string key = path_key(path);
        if (key == home_key)
            return "~";
        // Whole components only: /home/al is not inside /home/a.
        const std::string prefix = home_key == "/" ? home_key : home_key + "/";
        // Keys /home/a and /home/a/src give the prefix /home/a/ and the result ~/src. An empty
        // home key would make the prefix "/", which every absolute path starts with, hence the
        // first test.
        if (!home_key.empty() && key.size() > prefix.size() && key.starts_with(prefix))
            return "~/" + utf8::lossy(std::string_view(key).substr(prefix.size()));
    }
    return utf8::lossy(path);
}

std::string tilde_path(std::string_view path) {
    return tilde_path(path, process_env("HOME"));
}

std::shared_ptr<StdinHolder> new_stdin_holder(int fd) {
    return std::make_shared<StdinHolder>(fd);
}

} // namespace corvantile
