#include "base/group_watchdog.hpp"

#include "base/state_file.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace corvantile {

namespace {

// The watchdog: "add <id> <start>" and "del <id> <start>" lines change the list; at the end of
// its input it kills each listed group unless its id now names a process with another start
// time. A group whose leader is gone can still be signalled safely: the kernel gives no new
// process an id that a living group still uses, so such a group is the listed one or none.
constexpr const char* kWatchdogScript = R"(trap '' INT HUP TERM PIPE
groups=
while read -r verb id start; do
  case $verb in
  add) groups="$groups $id:$start" ;;
  del) kept=
    for g in $groups; do [ "$g" = "$id:$start" ] || kept="$kept $g"; done
    groups=$kept ;;
  esac
done
for g in $groups; do
  id=${g%%:*}
  if { read -r stat </proc/$id/stat; } 2>/dev/null; then
    set -- ${stat##*) }
    shift 19
    [ "$1" = "${g#*:}" ] || continue
  fi
  kill -9 -$id 2>/dev/null
done
)";

// Whether the group may be signalled: its leader runs with the recorded start time, or no
// process has its id any more.
bool still_ours(const WatchedGroup& group) {
    auto start = process_start_time(group.id);
    return !start || *start == group.start_time;
}

} // namespace

std::optional<std::uint64_t> process_start_time(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!in || !std::getline(in, stat))
        return std::nullopt;
    // The command name (field 2) may hold spaces and parentheses; the fields after it do not.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Field 3 (the state) is the first after the name; the start time is field 22.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field))
            return std::nullopt;
    try {
        return std::stoull(field);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Result<std::unique_ptr<GroupWatchdog>> GroupWatchdog::start(std::string record) {
    // A session of its own: a terminal's interrupt or hang-up to the application's group does
    // not reach it before it has done its work.
    auto shell = Child::spawn(ChildCommand("/bin/sh")
                                  .args({"-c", kWatchdogScript})
                                  .stdin_mode(ChildStdio::kPipe)
                                  .session(ChildSession::kNewSession));
    if (!shell)
        return make_error(shell.error());
    UniqueFd changes = shell->take_stdin();
    // Blocking writes: the watchdog reads every line at once, and a line is far below the
    // pipe's atomic size.
    ::fcntl(changes.get(), F_SETFL, ::fcntl(changes.get(), F_GETFL) & ~O_NONBLOCK);
    return std::unique_ptr<GroupWatchdog>(
        new GroupWatchdog(std::move(shell.value()), std::move(changes), std::move(record)));
}

GroupWatchdog::GroupWatchdog(Child shell, UniqueFd changes, std::string record)
    : m_shell(std::move(shell)), m_changes(std::move(changes)), m_record(std::move(record)) {
    save_record();
}

GroupWatchdog::~GroupWatchdog() {
    m_changes.reset();
    (void)m_shell.wait();
    if (!m_record.empty())
        ::unlink(m_record.c_str());
}

void GroupWatchdog::tell(const std::string& line) {
    std::string_view rest(line);
    while (!rest.empty()) {
        ssize_t n = ::write(m_changes.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void GroupWatchdog::save_record() {
    if (m_record.empty())
        return;
    if (m_groups.empty()) {
        ::unlink(m_record.c_str());
        return;
    }
    std::string text;
    for (const auto& group : m_groups)
        text += std::to_string(group.id) + " " + std::to_string(group.start_time) + "\n";
    (void)write_state_file(m_record, text);
}

std::optional<WatchedGroup> GroupWatchdog::add(pid_t leader) {
    auto start = process_start_time(leader);
    if (!start)
        return std::nullopt;
    WatchedGroup group{leader, *start};
    std::lock_guard lock(m_mutex);
    m_groups.push_back(group);
    tell("add " + std::to_string(group.id) + " " + std::to_string(group.start_time) + "\n");
    save_record();
    return group;
}

void GroupWatchdog::remove(const WatchedGroup& group) {
    std::lock_guard lock(m_mutex);
    auto it = std::find(m_groups.begin(), m_groups.end(), group);
    if (it == m_groups.end())
        return;
    m_groups.erase(it);
    tell("del " + std::to_string(group.id) + " " + std::to_string(group.start_time) + "\n");
    save_record();
}

int end_recorded_groups(const std::string& record) {
    std::ifstream in(record);
    if (!in)
        return 0;
    int ended = 0;
    WatchedGroup group;
    while (in >> group.id >> group.start_time) {
        if (group.id > 1 && still_ours(group) && ::kill(-group.id, SIGKILL) == 0)
            ++ended;
    }
    ::unlink(record.c_str());
    return ended;
}

} // namespace corvantile
