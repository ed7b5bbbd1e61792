/*
 * Starts named threads whose bodies run under a panic catcher, and passes closures to the main
 * thread through one process-wide poster that must be installed before the first post.
 */
#include "base/task.hpp"

#include "base/panic.hpp"
#include "base/thread.hpp"

#include <pthread.h>
#include <thread>

namespace corvantile {

namespace {
MainThreadPoster& main_poster() {
    // Never destroyed: threads still running at exit post through it.
    static MainThreadPoster& poster = *new MainThreadPoster;
    return poster;
}
} // namespace

// The system refuses a name longer than 15 bytes plus its terminator, so an uncut one would not be
// set at all.
void set_current_thread_name(const std::string& name) {
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

void spawn_detached(std::string name, std::function<void()> body) {
    std::thread([name = std::move(name), body = std::move(body)] {
        set_current_thread_name(name);
        run_catching_panics(body);
    }).detach();
}

// The caller must join or detach the returned thread: destroying it while joinable ends the
// program.
std::thread start_thread(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)] {
        set_current_thread_name(name);
        run_catching_panics(body);
    });
}

void set_main_thread_poster(MainThreadPoster poster) {
    main_poster() = std::move(poster);
}

void post_to_main(std::function<void()> fn) {
    auto& poster = main_poster();
    if (!poster)
        panic("no main-thread poster installed");
    poster(std::move(fn));
}

} // namespace corvantile
