#include "base/task_pool.hpp"

#include "base/immortal.hpp"
#include "base/panic.hpp"
#include "base/task.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace corvantile {

namespace {
constexpr const char* idle_name = "cv idle worker";
// How long a worker that has just finished watches for the next task before it sleeps. A burst
// of short calls then goes from the caller to workers that are awake, without a wake-up of a
// sleeping thread (a system call for the caller and a switch for the kernel) for every call.
constexpr auto kSpin = std::chrono::microseconds(50);

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
} // namespace

// Shared with the workers, which are detached: the last one may still be leaving when the
// pool is gone.
struct TaskPool::State {
    std::chrono::steady_clock::duration idle_life;
    LogSink log;

    mutable std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_left;
    // Tasks handed to idle workers. Each was claimed by decrementing `unclaimed_idle`, so
    // every task here has a waiting worker of its own.
    std::deque<std::pair<std::string, std::function<void()>>> handed;
    // Workers waiting for a task that no queued task has claimed yet.
    std::size_t unclaimed_idle = 0;
    // Idle workers still watching for a task, awake: a task handed while one watches needs no
    // wake-up. `handed_count` mirrors handed.size() for them to watch without the lock.
    std::size_t spinning = 0;
    std::atomic<std::size_t> handed_count = 0;
    std::size_t alive = 0;
    bool stopping = false;

    void run(const std::string& name, const std::function<void()>& body) const {
        set_current_thread_name(name);
        run_catching_panics(body, log);
        set_current_thread_name(idle_name);
    }

    static void work(const std::shared_ptr<State>& self, std::string name,
                     std::function<void()> body) {
        for (;;) {
            self->run(name, body);
            body = nullptr; // the task's captures end with the task, not with the next wait
            std::unique_lock lock(self->mutex);
            ++self->unclaimed_idle;
            if (!self->stopping) {
                ++self->spinning;
                lock.unlock();
                const auto until = std::chrono::steady_clock::now() + kSpin;
                while (self->handed_count.load(std::memory_order_relaxed) == 0 &&
                       std::chrono::steady_clock::now() < until)
                    cpu_relax();
                lock.lock();
                --self->spinning;
            }
            self->work_ready.wait_for(lock, self->idle_life,
                                      [&] { return !self->handed.empty() || self->stopping; });
            if (self->handed.empty()) {
                // Timed out or told to stop with nothing claimed for this worker: leave.
                --self->unclaimed_idle;
                if (--self->alive == 0)
                    self->all_left.notify_all();
                return;
            }
            name = std::move(self->handed.front().first);
            body = std::move(self->handed.front().second);
            self->handed.pop_front();
            self->handed_count.store(self->handed.size(), std::memory_order_relaxed);
        }
    }
};

TaskPool::TaskPool(std::chrono::steady_clock::duration idle_life, LogSink log)
    : m_state(std::make_shared<State>()) {
    m_state->idle_life = idle_life;
    m_state->log = std::move(log);
}

TaskPool::~TaskPool() {
    std::unique_lock lock(m_state->mutex);
    m_state->stopping = true;
    m_state->work_ready.notify_all();
    m_state->all_left.wait(lock, [&] { return m_state->alive == 0; });
}

void TaskPool::spawn(std::string name, std::function<void()> body) {
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->unclaimed_idle > 0) {
            --m_state->unclaimed_idle;
            m_state->handed.emplace_back(std::move(name), std::move(body));
            m_state->handed_count.store(m_state->handed.size(), std::memory_order_relaxed);
            // The workers still watching take the tasks up to their number themselves; each
            // one beyond them wakes a sleeper.
            if (m_state->handed.size() > m_state->spinning)
                m_state->work_ready.notify_one();
            return;
        }
        ++m_state->alive;
    }
    try {
        std::thread(State::work, m_state, std::move(name), std::move(body)).detach();
    } catch (...) {
        std::lock_guard lock(m_state->mutex);
        if (--m_state->alive == 0)
            m_state->all_left.notify_all();
        throw;
    }
}

std::size_t TaskPool::workers() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->alive;
}

std::size_t TaskPool::idle_workers() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->unclaimed_idle;
}

void spawn_pooled(std::string name, std::function<void()> body) {
    static TaskPool& pool = make_immortal<TaskPool>();
    pool.spawn(std::move(name), std::move(body));
}

} // namespace corvantile
