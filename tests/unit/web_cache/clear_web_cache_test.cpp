/*
 * Checks what clear_web_cache answers and logs when the clear is confirmed, when the confirmation
 * comes too late and when no application is attached. The test body is the calling thread, while
 * TestMainThread supplies a second one that runs the closures posted to main. After a clear, the
 * fake application's state is read through run(), on that second thread.
 */
#include "base/task.hpp"
#include "test_support/fake_platform.hpp"
#include "web_cache/web_cache.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace corvantile {
namespace {

using namespace std::chrono_literals;

// A main thread of the test's own: closures posted to it run there in order.
class TestMainThread {
public:
    TestMainThread() {
        set_main_thread_poster([this](std::function<void()> fn) {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(fn));
            m_ready.notify_one();
        });
        // Started in the body, when the mutex, queue and stop flag already exist for loop() to
        // use.
        m_thread = std::thread([this] { loop(); });
    }
    ~TestMainThread() {
        {
            // Setting the flag under the mutex keeps it from falling between the loop's check and
            // its sleep, where the wake-up would be lost.
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_ready.notify_one();
        }
        m_thread.join();
        // Comes after the join, so closures still being drained can post more. The poster captures
        // this object and must not outlive it.
        set_main_thread_poster({});
    }
    // Runs `fn` on the main thread and waits for it.
    void run(std::function<void()> fn) {
        std::promise<void> done;
        // Capturing locals by reference works because the caller waits below until the closure has
        // run. Calling run() from the main thread itself would wait forever.
        post_to_main([&] {
            fn();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                // Awake with an empty queue means stop was requested; closures queued before that
                // are run first.
                if (m_queue.empty())
                    return;
                fn = std::move(m_queue.front());
                m_queue.pop_front();
            }
            // Called without the lock, so a closure may itself post to this queue.
            fn();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::function<void()>> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

class ClearWebCache : public ::testing::Test {
protected:
    std::vector<std::string> lines;
    LogSink log = [this](std::string_view line) { lines.emplace_back(line); };
    test_support::FakeApp app;
    AppOnMain on_main;
    // Declared last and so destroyed first: its thread is joined while the application and the log
    // lines still exist.
    TestMainThread main_thread;
};

TEST_F(ClearWebCache, AConfirmedClearAnswersNull) {
    on_main.attach(&app);
    auto answer = clear_web_cache(on_main, log);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, Json(nullptr));
    EXPECT_EQ(lines, std::vector<std::string>{"web cache: emptied on log-out (T-3831)"});
    main_thread.run([&] { EXPECT_EQ(app.fake_website_data.clears, 1); });
}

TEST_F(ClearWebCache, AConfirmationAfterTheWaitIsTooLateAndHarmless) {
    on_main.attach(&app);
    app.fake_website_data.confirm_at_once = false;
    // No confirmation will come, so the short wait keeps the test quick.
    auto answer = clear_web_cache(on_main, log, 20ms);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the web cache did not finish clearing in time");
    EXPECT_EQ(lines, std::vector<std::string>{"web cache: WebKit did not finish in time (T-3831)"});
    main_thread.run([&] {
        ASSERT_EQ(app.fake_website_data.pending.size(), 1u);
        // Delivers the held confirmation after clear_web_cache has already returned.
        app.fake_website_data.pending[0]();
    });
    // run() has waited for the late confirmation, so a second log line would be here by now.
    EXPECT_EQ(lines.size(), 1u);
}

TEST_F(ClearWebCache, WithoutARunningApplicationTheWebViewCannotBeReached) {
    auto answer = clear_web_cache(on_main, log);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "could not reach the webview (the application is not running)");
    EXPECT_TRUE(lines.empty());
}

} // namespace
} // namespace corvantile
