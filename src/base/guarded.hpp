#pragma once

#include "base/panic.hpp"

#include <mutex>
#include <string>
#include <utility>

namespace corvantile {

namespace detail {
// How many Guarded locks the calling thread holds (debug builds count them).
inline int& guarded_locks_held() {
    static thread_local int count = 0;
    return count;
}
} // namespace detail

// For the code that spawns, kills or waits for a process: a debug build panics when the calling
// thread holds a Guarded lock, which such work must never be done under.
inline void expect_no_state_lock([[maybe_unused]] const char* what) {
#ifndef NDEBUG
    if (detail::guarded_locks_held() > 0)
        panic(std::string(what) + " while a state lock is held");
#endif
}

// A value behind a mutex of its own. The lock is held exactly while `with`'s function runs,
// which keeps each lock as short as the code that needs it. Code takes one Guarded lock at a
// time: a debug build panics when a thread takes a second one while it holds the first, so a
// lock order never has to be kept and no deadlock can form. std::mutex is never poisoned:
// a value whose holder panicked is still taken and used.
template <class T> class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Runs `fn(value)` under the lock and returns what it returns. `fn` must not spawn, kill
    // or wait for a process, show a dialog, probe a program or write a file. Any thread.
    template <class F> decltype(auto) with(F&& fn) {
        [[maybe_unused]] HeldMark mark;
        std::lock_guard lock(m_mutex);
        return std::forward<F>(fn)(m_value);
    }
    template <class F> decltype(auto) with(F&& fn) const {
        [[maybe_unused]] HeldMark mark;
        std::lock_guard lock(m_mutex);
        return std::forward<F>(fn)(std::as_const(m_value));
    }

    // A copy of the value, taken under the lock.
    T copy() const {
        return with([](const T& value) { return value; });
    }

private:
    struct HeldMark {
#ifndef NDEBUG
        HeldMark() {
            if (detail::guarded_locks_held() > 0)
                panic("a second state lock was taken while one is held");
            ++detail::guarded_locks_held();
        }
        ~HeldMark() {
            --detail::guarded_locks_held();
        }
        HeldMark(const HeldMark&) = delete;
        HeldMark& operator=(const HeldMark&) = delete;
#endif
    };

    mutable std::mutex m_mutex;
    T m_value{};
};

} // namespace corvantile
