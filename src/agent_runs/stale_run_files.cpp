/*
 * Clears away what an earlier launch left behind, choosing files by name alone. The sweep first
 * ends the recorded process groups, then runs one deletion routine over the temporary folder and
 * over Codex's folder, each with its own name test. A class wraps this so that it happens once per
 * object: one thread sweeps while others block until the done flag is set. The two flags share a
 * mutex that is not held during the sweep itself, and a waiter blocks for good if the sweep is
 * never run.
 */
#include "agent_runs/stale_run_files.hpp"

#include "agent_programs/codex_folder.hpp"
#include "base/folder_entries.hpp"
#include "base/group_watchdog.hpp"
#include "base/log.hpp"
#include "base/private_temp_dir.hpp"
#include "base/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvantile {

namespace {

constexpr size_t kIdLength = 36;

// Dash positions are not checked, so 36 dashes in a row pass as well.
bool is_run_id(std::string_view text) {
    if (text.size() != kIdLength)
        return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-')
            return false;
    }
    return true;
}

// prefix + <id> + suffix, exactly.
bool matches_exactly(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // The length is compared first, so substr stays in range and prefix and suffix cannot overlap:
    // "corvantile-mcp-" and ".json" need 15 + 36 + 5 = 56 characters.
    return name.size() == prefix.size() + kIdLength + suffix.size() && name.starts_with(prefix) &&
           name.ends_with(suffix) && is_run_id(name.substr(prefix.size(), kIdLength));
}

} // namespace

bool is_stale_temp_run_file(std::string_view name) {
    constexpr std::string_view kMcp = "corvantile-mcp-";
    constexpr std::string_view kPrompt = "corvantile-prompt-";
    constexpr std::string_view kStaged = "corvantile-";
    if (name.starts_with(kMcp))
        return matches_exactly(name, kMcp, ".json");
    if (name.starts_with(kPrompt))
        return matches_exactly(name, kPrompt, ".txt");
    // The 2 stands for the dash after the id and at least one character of name: 11 + 36 + 2 = 49,
    // so a name that stops at that dash is refused.
    return name.size() >= kStaged.size() + kIdLength + 2 && name.starts_with(kStaged) &&
           is_run_id(name.substr(kStaged.size(), kIdLength)) &&
           name[kStaged.size() + kIdLength] == '-';
}

int sweep_run_files(const std::string& folder, bool (*test)(std::string_view name)) {
    int removed = 0;
    for_each_folder_entry(folder, [&](int folder_fd, std::string_view name) {
        if (!utf8::is_valid(name) || !test(name))
            return;
        // The system calls need a terminated string, which a string_view does not promise.
        const std::string entry(name);
        struct stat st {};
        if (::fstatat(folder_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return;
        if (::unlinkat(folder_fd, entry.c_str(), 0) == 0)
            ++removed;
    });
    return removed;
}

StaleSweepPlaces StaleSweepPlaces::from_process(LoginShellEnv& login_env) {
    StaleSweepPlaces places;
    places.temp_dir = []() -> std::optional<std::string> {
        auto folder = private_temp_dir();
        if (!folder)
            return std::nullopt;
        return folder.value();
    };
    // Qualified because the member codex_home hides the free function of that name in this scope.
    places.codex_home = [&login_env] { return corvantile::codex_home(login_env); };
    places.log = [](std::string_view line) { write_shell_log(line); };
    return places;
}

std::string run_groups_record(const std::string& temp_dir) {
    // Without the test an empty folder would give "/run-groups", a path at the file system's root.
    return temp_dir.empty() ? std::string() : temp_dir + "/run-groups";
}

int remove_stale_run_files(const StaleSweepPlaces& places) {
    int removed = 0;
    // An unset function counts as no folder, so this half is skipped and the Codex half still
    // runs.
    if (auto temp_dir = places.temp_dir ? places.temp_dir() : std::nullopt) {
        // The runs of an earlier launch that died with its watchdog: their programs would
        // still be working, unseen, on the user's folders.
        if (int ended = end_recorded_groups(run_groups_record(*temp_dir)); ended > 0 && places.log)
            places.log("local-agent: ended " + std::to_string(ended) +
                       " run(s) left by an earlier launch");
        removed += sweep_run_files(*temp_dir, is_stale_temp_run_file);
    }
    // Every profile, whatever its age: no run of this launch has staged one yet.
    if (auto codex = places.codex_home ? places.codex_home() : std::nullopt)
        removed += sweep_run_files(*codex, is_codex_profile_name);
    if (removed > 0 && places.log)
        places.log("local-agent: removed " + std::to_string(removed) +
                   " run file(s) left by an earlier launch");
    return removed;
}

void StaleRunSweep::run() {
    {
        // Held just long enough to claim the sweep, so done() can answer while files are being
        // removed. A second caller returns at once, possibly before the first has finished.
        std::lock_guard lock(m_mutex);
        if (m_started)
            return;
        m_started = true;
    }
    // However the sweep ends, the launcher's wait must end with it.
    struct Finish {
        StaleRunSweep& sweep;
        ~Finish() {
            // Notified under the lock: a waiter that returns may destroy the sweep at once.
            std::lock_guard lock(sweep.m_mutex);
            sweep.m_done = true;
            sweep.m_finished.notify_all();
        }
    } finish{*this};
    remove_stale_run_files(m_places);
}

void StaleRunSweep::wait() {
    std::unique_lock lock(m_mutex);
    // The predicate covers a sweep that finished before this call, and wake-ups without a
    // notification.
    m_finished.wait(lock, [this] { return m_done; });
}

bool StaleRunSweep::done() const {
    std::lock_guard lock(m_mutex);
    return m_done;
}

} // namespace corvantile
