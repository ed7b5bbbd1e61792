#pragma once

#include <functional>
#include <string>

namespace corvantile {

// Starts `body` on a detached thread of its own: for a task that may block for long times
// (dialogs, logins, git) and is started too rarely for a thread start to matter; command
// tasks go to the elastic pool (spawn_pooled). A panic escaping `body` is reported and ends
// only that thread. Any thread.
void spawn_detached(std::string name, std::function<void()> body);

// Starts a named task that nothing waits for: spawn_pooled or spawn_detached in the application; a
// test passes one that runs the body in its own way or refuses like a system out of threads.
using TaskSpawner = std::function<void(std::string name, std::function<void()> body)>;

// Sets the thread's name as the system shows it (cut to 15 bytes).
void set_current_thread_name(const std::string& name);

using MainThreadPoster = std::function<void(std::function<void()>)>;

// The GUI layer installs the poster that runs closures on the main loop; tests install their
// own. Set once at start-up, before any other thread exists.
void set_main_thread_poster(MainThreadPoster poster);

// Runs `fn` on the main thread, later. Any thread. Panics when no poster was installed.
void post_to_main(std::function<void()> fn);

} // namespace corvantile
