#include "local_agent/local_agent_state.hpp"

#include "base/write_deadline.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace corvantile {

StdinHolder::StdinHolder(int fd) : m_fd(fd), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StdinHolder::~StdinHolder() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_wake >= 0)
        ::close(m_wake);
}

void StdinHolder::close() {
    m_closing.store(true);
    if (m_wake >= 0) {
        std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Result<void> StdinHolder::write_all(std::string_view bytes, std::chrono::milliseconds limit) {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0)
        return make_error("stdin already closed");
    WriteDeadline wait{limit};
    wait.timed_out_text = "timed out";
    wait.cancelled = &m_closing;
    wait.wake_fd = m_wake;
    wait.cancelled_text = "stdin already closed";
    std::size_t written = 0;
    wait.written = &written;
    auto sent = write_all_fd(m_fd, bytes, wait);
    // A message the program got only part of would be continued by the next writer's line
    // and read as one broken message: once part of it is in the pipe, a write that cannot
    // finish ends the program's input here, under the lock, before anyone can add to it.
    if (!sent && written > 0 && !m_closing.load()) {
        ::close(m_fd);
        m_fd = -1;
        return make_error(sent.error() + " part-way through a message; the run's input is closed");
    }
    return sent;
}

bool LocalAgentState::has_run(const std::string& session_id) const {
    return runs.with([&](const auto& map) { return map.contains(session_id); });
}

std::optional<LiveRun> LocalAgentState::clone_run(const std::string& session_id) const {
    return runs.with([&](const auto& map) -> std::optional<LiveRun> {
        auto it = map.find(session_id);
        if (it == map.end())
            return std::nullopt;
        return it->second;
    });
}

bool LocalAgentState::insert_run_if_free(const std::string& session_id, LiveRun run) {
    // try_emplace leaves `run` alone when the id is taken, so its handles are dropped after the
    // lock is released.
    return runs.with([&](auto& map) { return map.try_emplace(session_id, std::move(run)).second; });
}

std::optional<LiveRun> LocalAgentState::remove_run(const std::string& session_id) {
    auto taken = runs.with([&](auto& map) -> std::optional<LiveRun> {
        auto node = map.extract(session_id);
        if (node.empty())
            return std::nullopt;
        return std::move(node.mapped());
    });
    // The handles are released here, outside the lock: dropping the last reference to a
    // standard-input holder closes a descriptor.
    return taken;
}

std::optional<LiveRun> LocalAgentState::remove_run_of(const std::string& session_id,
                                                      const Child* child) {
    return runs.with([&](auto& map) -> std::optional<LiveRun> {
        auto it = map.find(session_id);
        if (it == map.end() || it->second.child.get() != child)
            return std::nullopt;
        auto node = map.extract(it);
        return std::move(node.mapped());
    });
}

std::unordered_map<std::string, LiveRun> LocalAgentState::take_all_runs() {
    return runs.with([](auto& map) { return std::exchange(map, {}); });
}

void kill_run_group(Child& child, StdinHolder& stdin_holder) {
    expect_no_state_lock("stopping a run");
    (void)child.signal_group(SIGKILL);
    (void)child.signal(SIGKILL);
    stdin_holder.close();
    (void)child.wait();
}

} // namespace corvantile
