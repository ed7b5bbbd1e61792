#pragma once

#include "agent_runs/start_run_input.hpp"
#include "base/result.hpp"
#include "local_agent/local_agent_state.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace corvantile {

inline constexpr std::string_view kRunActiveRefusal = "a run for this session is already active";

// The session ids of launches that have begun staging and are not yet registered or given
// up. The launcher keeps it beside the state, behind a mutex of its own: a second start with
// the same id must not stage over (and, failing, delete) the files of the first. Any thread.
class SessionReservations {
public:
    // Reserves the id; false when it is reserved already.
    bool reserve(const std::string& session_id);
    void release(const std::string& session_id);
    bool contains(const std::string& session_id) const;

private:
    mutable std::mutex m_mutex;
    std::unordered_set<std::string> m_ids;
};

// Whether a live run or a launch under way holds the session id. Takes the two locks one
// after the other. Any thread.
bool session_taken(const LocalAgentState& state, const SessionReservations& reserved,
                   const std::string& session_id);

// The canonical folder of `repo_path` when remote access is on and shares exactly that
// folder; none otherwise, and in a build without remote access.
using SharedFolderLookup = std::function<std::optional<std::string>(std::string_view repo_path)>;

// What the checks hand on to the rest of the launch.
struct CheckedRun {
    // The canonical run folder.
    std::string folder;
    Harness harness = Harness::claude;
    std::vector<std::string> rules;
    // The linked Claude Code account's settings folder (claude runs only); none for the main
    // account.
    std::optional<std::string> account_dir;
};

// The checks on a run request, in their order, before anything is asked, probed or written:
// the workspace, the session free, the id's form, the prompt, the browser, the standing
// instructions, the model, the settings and their rules, the Claude Code account, and a
// read-only run's mode and folder. The first that fails gives its sentence. Each lock is
// taken alone and released at once; nothing is changed or written. Any thread.
Result<CheckedRun> check_run_start(const LocalAgentState& state,
                                   const SessionReservations& reserved, const StartRunInput& input,
                                   const SharedFolderLookup& shared_folder = {});

} // namespace corvantile
