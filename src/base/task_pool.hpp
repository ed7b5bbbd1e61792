#pragma once

#include "base/log.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace corvantile {

// An elastic pool of threads for tasks that may block for minutes (dialogs, logins, git). A
// task goes to a worker that is idle; when every worker is busy, blocked or not, a new worker
// is started for it, so a task never waits behind another. A worker idle for `idle_life`
// leaves. What the pool saves over a thread per task is the thread start of every short call.
class TaskPool {
public:
    // `log` takes the panic line of a task whose body fails fatally.
    explicit TaskPool(std::chrono::steady_clock::duration idle_life = std::chrono::seconds(60),
                      LogSink log = app_log_sink());
    // Idle workers leave at once; waits for the running tasks to end.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Starts `body` on a worker named `name` while it runs. A panic escaping `body` is reported
    // and the worker goes on. Throws std::system_error when no idle worker is free and no new
    // thread can be had. Any thread.
    void spawn(std::string name, std::function<void()> body);

    // The workers alive, busy or idle, and those idle. For tests and the benchmark.
    std::size_t workers() const;
    std::size_t idle_workers() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// Starts `body` on the process's one task pool, which is never destroyed (tasks may still run
// at exit). The application's TaskSpawner for command tasks. Any thread.
void spawn_pooled(std::string name, std::function<void()> body);

} // namespace corvantile
