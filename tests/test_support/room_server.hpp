#pragma once

// The stand-in room server of tests/room_server (node, its packages installed by
// scripts/install-room-server) as a child of the test: it listens on a free loopback port, takes
// commands on its standard input and reports what happened as JSON lines, which a reader thread
// collects for the test to wait on.
#include "base/child_process.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvantile::test_support {

class StandInRoomServer {
public:
    using Event = nlohmann::json;

    StandInRoomServer() {
        const std::string source = CORVANTILE_SOURCE_DIR;
        ChildCommand command("node");
        command.arg(source + "/tests/room_server/room_server.js")
            .set_env("NODE_PATH", source + "/.deps/room-server/node_modules")
            .stdin_mode(ChildStdio::kPipe)
            .stdout_mode(ChildStdio::kPipe)
            .stderr_mode(ChildStdio::kInherit);
        auto child = Child::spawn(command);
        if (!child) {
            m_error = child.error();
            return;
        }
        m_child.emplace(std::move(*child));
        m_stdin = m_child->take_stdin();
        m_reader = std::thread([this, out = m_child->take_stdout()] { read(out.get()); });
        if (auto listening = wait_for("listening", std::chrono::seconds(60)))
            port = (*listening)["port"].get<int>();
        else
            m_error = "the room server did not start";
    }
    ~StandInRoomServer() {
        // Its standard input ending is its signal to go; the kill is for one that hangs.
        m_stdin = UniqueFd();
        if (m_child) {
            const auto ended = m_child->wait_for(std::chrono::seconds(5));
            if (!ended || !*ended)
                m_child->kill_and_reap();
        }
        if (m_reader.joinable())
            m_reader.join();
    }
    StandInRoomServer(const StandInRoomServer&) = delete;
    StandInRoomServer& operator=(const StandInRoomServer&) = delete;

    bool ok() const { return port != 0; }
    const std::string& error() const { return m_error; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port); }
    int port = 0;

    // The server ends at once, as a crash or a killed server does.
    void kill() {
        if (m_child)
            m_child->kill_and_reap();
    }

    // One line of the commands its header lists ("publish alice", "leave 3", "drop", ...).
    void command(const std::string& line) {
        (void)write_all_fd(m_stdin.get(), line + "\n", std::chrono::seconds(5));
    }

    // The first event (counting from `from`, an index into all events so far) that matches,
    // waiting at most `limit` for it; its index goes to `at`.
    std::optional<Event> wait_for(const std::function<bool(const Event&)>& matches,
                                  std::chrono::milliseconds limit, std::size_t from = 0,
                                  std::size_t* at = nullptr) {
        std::unique_lock lock(m_mutex);
        std::optional<Event> found;
        m_changed.wait_for(lock, limit, [&] {
            for (std::size_t i = from; i < m_events.size(); ++i)
                if (matches(m_events[i])) {
                    found = m_events[i];
                    if (at)
                        *at = i;
                    return true;
                }
            return m_ended;
        });
        return found;
    }
    std::optional<Event> wait_for(const std::string& name, std::chrono::milliseconds limit,
                                  std::size_t from = 0) {
        return wait_for([&](const Event& e) { return e.value("event", "") == name; }, limit, from);
    }
    // How many events came so far: a starting point for a later wait.
    std::size_t mark() {
        std::lock_guard lock(m_mutex);
        return m_events.size();
    }
    std::vector<Event> events() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    void read(int fd) {
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got <= 0)
                break;
            buffer.append(chunk, static_cast<std::size_t>(got));
            std::size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                auto event = Event::parse(buffer.substr(0, end), nullptr, false);
                buffer.erase(0, end + 1);
                if (event.is_discarded())
                    continue;
                std::lock_guard lock(m_mutex);
                m_events.push_back(std::move(event));
                m_changed.notify_all();
            }
        }
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }

    std::string m_error;
    std::optional<Child> m_child;
    UniqueFd m_stdin;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    bool m_ended = false;
};

} // namespace corvantile::test_support
