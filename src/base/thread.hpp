#pragma once

#include <functional>
#include <string>
#include <thread>

namespace corvantile {

// Starts `body` on a named thread that the caller joins (spawn_detached, in task.hpp, is the
// one nothing waits for). A panic escaping `body` is reported (the PANIC line) and ends only
// that thread, never the process. Throws std::system_error when no thread can be had, like
// std::thread. Any thread.
std::thread start_thread(std::string name, std::function<void()> body);

} // namespace corvantile
