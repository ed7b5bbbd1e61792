/*
 * Turns a run request into a CheckedRun, or into the first refusal that applies. check_run_start
 * fills the result piece by piece as the tests pass, so a caller gets a folder, rules and account
 * that went through them, or an error and nothing else. SessionReservations keeps the ids of
 * starting launches in a set behind its own mutex, and session_taken combines that set with the
 * live runs in the state. The checks only look an id up; holding it takes a separate call to
 * reserve.
 */
#include "agent_runs/run_checks.hpp"

#include "agent_programs/model_id.hpp"
#include "agent_runs/run_policy.hpp"
#include "base/utf8.hpp"
#include "workspaces/agent_config_names.hpp"
#include "workspaces/workspace_gate.hpp"

namespace corvantile {

namespace {

constexpr std::size_t kMaxPromptBytes = 524'288;
constexpr std::size_t kMaxSystemAppendBytes = 262'144;

// Tests length and alphabet: 36 characters, each a hexadecimal digit of either case or '-'.
// Neither '/' nor '.' gets through, which matters because the id later goes into the paths of
// staged files.
bool is_session_id(std::string_view id) {
    if (id.size() != 36)
        return false;
    for (char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-')
            return false;
    }
    return true;
}

bool is_blank(std::string_view text) {
    return utf8::trim(text).empty();
}

} // namespace

bool SessionReservations::reserve(const std::string& session_id) {
    std::lock_guard lock(m_mutex);
    // Looking and inserting are one step under the lock, so when two threads race for a free id
    // only one of them gets true.
    return m_ids.insert(session_id).second;
}

void SessionReservations::release(const std::string& session_id) {
    std::lock_guard lock(m_mutex);
    m_ids.erase(session_id);
}

bool SessionReservations::contains(const std::string& session_id) const {
    std::lock_guard lock(m_mutex);
    return m_ids.contains(session_id);
}

bool session_taken(const LocalAgentState& state, const SessionReservations& reserved,
                   const std::string& session_id) {
    return state.has_run(session_id) || reserved.contains(session_id);
}

Result<CheckedRun> check_run_start(const LocalAgentState& state,
                                   const SessionReservations& reserved, const StartRunInput& input,
                                   const SharedFolderLookup& shared_folder) {
    CheckedRun checked;
    auto folder = check_workspace_dir(state, input.repoPath);
    if (folder) {
        checked.folder = std::move(folder.value());
    } else {
        // A run sent from another device may work in a folder the user shares for remote
        // work, which was never validated as a repository; the refusal stays the gate's.
        std::optional<std::string> shared;
        // A path with a NUL byte names, for the system, only the part before it.
        if (input.remoteOrder && shared_folder && input.repoPath.find('\0') == std::string::npos)
            shared = shared_folder(input.repoPath);
        if (!shared)
            return make_error(folder.error());
        checked.folder = std::move(*shared);
    }
    // Comes before the test of the id's form, so a repeated start is told that its session is
    // active.
    if (session_taken(state, reserved, input.sessionId))
        return make_error(std::string(kRunActiveRefusal));
    if (!is_session_id(input.sessionId))
        return make_error("session id must be a uuid");
    // The limit counts bytes, not characters: a prompt of exactly 524,288 bytes passes and one
    // byte more is refused.
    if (is_blank(input.prompt) || input.prompt.size() > kMaxPromptBytes)
        return make_error("prompt is empty or too large");
    if (input.chrome) {
        if (input.harness != Harness::claude)
            return make_error("only Claude Code can drive the browser");
        if (!input.exec)
            return make_error("a read-only run cannot drive the browser");
    }
    if (input.systemAppend.size() > kMaxSystemAppendBytes)
        return make_error("system append too large");
    if (input.model && !is_usable_model_id(*input.model))
        return make_error("model id is not a usable model id");
    if (input.settingsJson.size() > kMaxSettingsBytes)
        return make_error("settings too large");
    // Parsed only after the size test, so text over the limit never reaches the parser.
    auto rules = parse_settings_json(input.settingsJson);
    if (!rules)
        return make_error(rules.error());
    if (auto allowed = check_allow_rules(rules.value(), input.exec); !allowed)
        return make_error(allowed.error());
    // Moved out only here, because check_allow_rules still has to read the rules.
    checked.rules = std::move(rules.value());
    checked.harness = input.harness;
    if (checked.harness == Harness::claude) {
        auto account = state.claude_accounts.account_dir(input.claudeAccount);
        if (!account)
            return make_error(account.error());
        checked.account_dir = std::move(account.value());
    }
    if (!input.exec) {
        // For Claude Code this is a list of what passes, so a mode not named here is refused; for
        // the other programs only bypassPermissions is refused.
        const bool mode_asks = checked.harness == Harness::claude
                                   ? (input.permissionMode == PermissionMode::manual ||
                                      input.permissionMode == PermissionMode::acceptEdits)
                                   : input.permissionMode != PermissionMode::bypassPermissions;
        if (!mode_asks)
            return make_error(
                "a read-only run must ask before it does anything (permission mode manual)");
        if (!is_prepared_app_dir(state, checked.folder))
            return make_error("a read-only run starts only in a folder this app prepared for it");
        // Being prepared is not enough: agent configuration found in the folder at this moment
        // refuses the run too.
        if (holds_agent_config(checked.folder))
            return make_error("this folder holds an agent's configuration - prepare it again "
                              "before a read-only run");
    }
    return checked;
}

} // namespace corvantile
