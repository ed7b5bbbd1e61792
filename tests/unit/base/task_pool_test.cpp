#include "base/task_pool.hpp"

#include "base/panic.hpp"
#include "test_support/log_lines.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

using namespace corvantile;
using namespace std::chrono_literals;

namespace {
// A bound on every wait, so a broken pool fails the test instead of hanging it.
constexpr auto patience = 60s;

// Waits, yielding, until the pool's idle workers number `n`.
bool wait_for_idle(const TaskPool& pool, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (pool.idle_workers() != n) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
} // namespace

TEST(TaskPool, ABlockedTaskHoldsUpNoOtherAndAnIdleWorkerIsReused) {
    TaskPool pool;
    // Several tasks block until the last one has run: only a pool that gives each its own
    // worker while the others are blocked finishes.
    constexpr int blocked = 8;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> timed_out{0};
    std::latch all_blocked(blocked);
    for (int i = 0; i < blocked; ++i)
        pool.spawn("blocked", [&, released] {
            all_blocked.count_down();
            if (released.wait_for(patience) != std::future_status::ready)
                ++timed_out;
        });
    all_blocked.wait();
    std::promise<void> last_ran;
    pool.spawn("last", [&] { last_ran.set_value(); });
    ASSERT_EQ(last_ran.get_future().wait_for(patience), std::future_status::ready);
    release.set_value();
    ASSERT_TRUE(wait_for_idle(pool, blocked + 1));
    EXPECT_EQ(timed_out.load(), 0);
    EXPECT_EQ(pool.workers(), std::size_t(blocked + 1));

    // With workers idle, new tasks start no thread.
    std::latch ran(blocked + 1);
    for (int i = 0; i < blocked + 1; ++i)
        pool.spawn("again", [&] { ran.count_down(); });
    ran.wait();
    EXPECT_EQ(pool.workers(), std::size_t(blocked + 1));
}

// Tasks handed to workers that have just finished, while they still watch for work, together
// with more tasks than there are such workers: each task still gets a worker of its own. Every
// task of a round waits until all of the round have started, so a task handed to no worker
// holds its round (and the test) up.
TEST(TaskPool, TasksHandedAsWorkersFinishEachGetAWorker) {
    TaskPool pool;
    struct Round {
        std::mutex mutex;
        std::condition_variable changed;
        int started = 0;
        int finished = 0;
    };
    bool all_started = true;
    // Blocks until `tasks` tasks of `round` have started, then ends; true if they all did.
    auto run_round = [&](Round& round, int tasks) {
        for (int i = 0; i < tasks; ++i)
            pool.spawn("round", [&round, tasks] {
                std::unique_lock lock(round.mutex);
                ++round.started;
                round.changed.notify_all();
                round.changed.wait_for(lock, patience, [&] { return round.started >= tasks; });
                ++round.finished;
                round.changed.notify_all();
            });
        std::unique_lock lock(round.mutex);
        return round.changed.wait_for(lock, patience, [&] { return round.finished == tasks; }) &&
               round.started == tasks;
    };
    for (int turn = 0; turn < 100 && all_started; ++turn) {
        Round first, second;
        // The second round is handed the moment the first has ended, to workers still awake.
        all_started = run_round(first, 4) && run_round(second, 4 + turn % 8);
    }
    EXPECT_TRUE(all_started);
}

TEST(TaskPool, APanickingTaskIsReportedAndItsWorkerGoesOn) {
    test_support::LogLines log;
    TaskPool pool(60s, log.sink());
    pool.spawn("breaks", [] { panic("broken"); });
    ASSERT_TRUE(wait_for_idle(pool, 1));
    pool.spawn("throws", [] { throw 42; });
    ASSERT_TRUE(wait_for_idle(pool, 1));
    std::promise<std::thread::id> ran_on;
    pool.spawn("runs", [&] { ran_on.set_value(std::this_thread::get_id()); });
    auto ran = ran_on.get_future();
    ASSERT_EQ(ran.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(pool.workers(), 1u);
}

TEST(TaskPool, IdleWorkersLeaveAndManySpawnersEachRunOnce) {
    // A short idle life: workers leave between bursts, so hand-offs race with leaving workers
    // all through the run.
    TaskPool pool(1ms);
    constexpr int spawners = 8, per_spawner = 250;
    std::vector<std::atomic<int>> runs(spawners * per_spawner);
    std::latch done(spawners * per_spawner);
    std::vector<std::thread> threads;
    for (int s = 0; s < spawners; ++s)
        threads.emplace_back([&, s] {
            for (int i = 0; i < per_spawner; ++i)
                pool.spawn("call", [&, n = s * per_spawner + i] {
                    ++runs[n];
                    done.count_down();
                });
        });
    for (auto& t : threads)
        t.join();
    done.wait();
    for (std::size_t n = 0; n < runs.size(); ++n)
        ASSERT_EQ(runs[n].load(), 1) << "task " << n;
    const auto until = std::chrono::steady_clock::now() + patience;
    while (pool.workers() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pool.workers(), 0u);
}

TEST(TaskPool, DestructionWaitsForTheRunningTask) {
    std::atomic<bool> finished{false};
    std::promise<void> started;
    {
        TaskPool pool;
        pool.spawn("slow", [&] {
            started.set_value();
            std::this_thread::sleep_for(20ms);
            finished = true;
        });
        started.get_future().wait();
    }
    EXPECT_TRUE(finished.load());
}
