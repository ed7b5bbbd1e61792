#include "platform/gtk/main_loop.hpp"

#include "base/panic.hpp"
#include "base/task.hpp"

#include <cstdlib>
#include <glib.h>
#include <mutex>
#include <vector>

namespace corvantile::platform::gtk {

namespace {

// The closures posted to the main loop and not yet run, in the order they came. One idle source
// runs all that are waiting when it fires: a burst of answers from the command tasks (a page
// that makes a thousand calls at once) wakes the main loop once, not once per answer, and
// allocates no source of its own for each.
struct PostedClosures {
    std::mutex mutex;
    std::vector<std::function<void()>> waiting;
    bool scheduled = false; // an idle source is attached and has not yet taken the waiting ones
};

PostedClosures& posted_closures() {
    // Never destroyed: threads still running at exit post here.
    static PostedClosures& posted = *new PostedClosures;
    return posted;
}

gboolean run_posted_closures(gpointer) {
    auto& posted = posted_closures();
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(posted.mutex);
        batch.swap(posted.waiting);
        posted.scheduled = false;
    }
    // What these closures post comes after them, at a later turn of the loop.
    for (const auto& fn : batch)
        guard_main(fn);
    return G_SOURCE_REMOVE;
}

} // namespace

void guard_main(const std::function<void()>& body) noexcept {
    if (!run_catching_panics(body))
        std::_Exit(101);
}

void install_main_thread_poster() {
    set_main_thread_poster([](std::function<void()> fn) {
        auto& posted = posted_closures();
        bool schedule = false;
        {
            std::lock_guard lock(posted.mutex);
            posted.waiting.push_back(std::move(fn));
            schedule = !posted.scheduled;
            posted.scheduled = true;
        }
        // An idle source rather than g_main_context_invoke_full: that one runs the closure at
        // once when called on the main thread, and callers rely on "later" (they may hold a
        // lock the closure takes).
        if (schedule)
            g_idle_add_full(G_PRIORITY_DEFAULT, run_posted_closures, nullptr, nullptr);
    });
}

} // namespace corvantile::platform::gtk
