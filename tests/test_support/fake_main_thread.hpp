#pragma once

// A stand-in for the GUI's main loop in tests without one: one thread, for the whole test
// process, that runs the closures posted with post_to_main in order.
#include "base/task.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace corvantile::test_support {

class FakeMainThread {
public:
    // Installs the process's poster on first use. Never destroyed: closures may be posted by
    // threads still running when the tests end.
    static FakeMainThread& install() {
        static FakeMainThread* const loop = [] {
            auto* made = new FakeMainThread;
            set_main_thread_poster([made](std::function<void()> fn) { made->post(std::move(fn)); });
            return made;
        }();
        return *loop;
    }

    // Runs `fn` on the loop and waits for it: everything posted before it has run.
    void drain() {
        std::mutex done_mutex;
        std::condition_variable done_cv;
        bool done = false;
        post([&] {
            std::lock_guard lock(done_mutex);
            done = true;
            done_cv.notify_all();
        });
        std::unique_lock lock(done_mutex);
        done_cv.wait(lock, [&] { return done; });
    }

private:
    FakeMainThread() {
        std::thread([this] { loop(); }).detach();
    }

    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(m_mutex);
            m_closures.push_back(std::move(fn));
        }
        m_wake.notify_one();
    }

    [[noreturn]] void loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_closures.empty(); });
                fn = std::move(m_closures.front());
                m_closures.pop_front();
            }
            fn();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_closures;
};

} // namespace corvantile::test_support
